// The metadata chunks of a PNG save: the EXIF block built from the values as eXIf, XMP as an iTXt
// chunk with the XMP keyword, the ICC profile as iCCP (left out with a warning when libpng refuses
// it), IPTC as a "Raw profile type iptc" text, and no second copy of a block that the texts of a
// read file also list.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/pxbytes.h"
#include "imaging/formats/png/pngchunks.h"
#include "io/pixio.h"
#include "meta/adobergb.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

TPxBitmap Colours(int w, int h) {
  TPxBitmap bmp;
  bmp.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.Pixels_px24RGB(x, y) = CreateRGB(uint8_t(x * 40), uint8_t(y * 50), 7);
  return bmp;
}

// EXIF values as a reader leaves them, the block read in the given byte order.
void SetExif(TIOParams& p, bool be) {
  p.EXIF_HasEXIFData = true;
  p.EXIF_MakerNoteLittleEndian = !be;
  p.EXIF_Make = "PngCam";
  p.SetEXIF_FNumber(2.8);
  p.EXIF_ExifVersion = "0232";
  p.EXIF_GPSVersionID = "2.2.0.0";
  p.EXIF_GPSLatitudeRef = "N";
  p.EXIF_GPSLatitudeDegrees = 48;
  p.EXIF_GPSLatitudeMinutes = 51;
  p.EXIF_GPSLatitudeSeconds = 30;
}

struct Saved {
  bool ok = false;
  Bytes file;
  std::vector<std::string> warnings;
};

Saved Save(TPxBitmap& bmp, const TIOParams& params) {
  Saved s;
  TPixIO io(bmp);
  io.Params().Assign(params);
  TPxMemoryStream out;
  io.SaveToStreamPNG(out);
  s.ok = !io.Aborting();
  s.file = out.Bytes();
  s.warnings = io.LastWarnings();
  return s;
}

struct Loaded {
  bool ok = false;
  TPxBitmap bmp;
  TIOParams params;
};

Loaded Load(const Bytes& png) {
  Loaded r;
  TPixIO io(r.bmp);
  r.ok = io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG);
  r.params = io.Params();
  return r;
}

std::vector<qbtest::PngChunk> ChunksOfType(const Bytes& png, const std::string& type) {
  std::vector<qbtest::PngChunk> out;
  for (auto& c : qbtest::SplitPngChunks(png))
    if (c.type == type) out.push_back(c);
  return out;
}

// The keyword of a text chunk (up to its first 0 byte).
std::string Keyword(const qbtest::PngChunk& c) {
  return std::string(c.data.begin(), std::find(c.data.begin(), c.data.end(), uint8_t(0)));
}

TEST(PngMetaSave, ExifXmpAndIccAreWrittenAndReadBack) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    TPxBitmap bmp = Colours(6, 4);
    TIOParams p;
    SetExif(p, be);
    p.XMP_Info = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\xC3\xA9t\xC3\xA9</x:xmpmeta>";
    p.InputICCProfile = PxAdobeRgb1998Profile();
    const Saved s = Save(bmp, p);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(s.warnings.empty());

    const auto exif = ChunksOfType(s.file, "eXIf");
    ASSERT_EQ(exif.size(), 1u);
    // TIFF form in the order the block was read in, no "Exif" prefix.
    const Bytes header = be ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    EXPECT_EQ(Bytes(exif[0].data.begin(), exif[0].data.begin() + 4), header);
    const auto itxt = ChunksOfType(s.file, "iTXt");
    ASSERT_EQ(itxt.size(), 1u);
    EXPECT_EQ(Keyword(itxt[0]), "XML:com.adobe.xmp");
    EXPECT_EQ(itxt[0].data[18], 0); // uncompressed
    EXPECT_EQ(ChunksOfType(s.file, "iCCP").size(), 1u);

    const Loaded r = Load(s.file);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.params.EXIF_HasEXIFData);
    EXPECT_EQ(r.params.EXIF_Make, "PngCam");
    EXPECT_DOUBLE_EQ(r.params.EXIF_FNumber(), 2.8);
    EXPECT_EQ(r.params.EXIF_GPSLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(r.params.EXIF_GPSLatitudeSeconds, 30.0);
    EXPECT_EQ(r.params.XMP_Info, p.XMP_Info);
    EXPECT_EQ(r.params.InputICCProfile, PxAdobeRgb1998Profile());
    // Saving what was read writes each block once again.
    TPxBitmap again = r.bmp;
    const Saved s2 = Save(again, r.params);
    EXPECT_EQ(ChunksOfType(s2.file, "iTXt").size(), 1u);
    EXPECT_EQ(ChunksOfType(s2.file, "eXIf").size(), 1u);
  }
}

// A text chunk cannot hold a 0 byte: an XMP packet padded with them (as some JPEG writers do)
// ends before the first one.
TEST(PngMetaSave, XmpEndsBeforeItsFirstZeroByte) {
  TPxBitmap bmp = Colours(4, 4);
  TIOParams p;
  p.XMP_Info = std::string("<x:xmpmeta/>\0\0", 14);
  const Saved s = Save(bmp, p);
  ASSERT_TRUE(s.ok);
  const auto itxt = ChunksOfType(s.file, "iTXt");
  ASSERT_EQ(itxt.size(), 1u);
  // Keyword, compression flag and method, language and translated keyword: the separators only.
  EXPECT_EQ(std::count(itxt[0].data.begin(), itxt[0].data.end(), 0), 5);
  EXPECT_EQ(Load(s.file).params.XMP_Info, "<x:xmpmeta/>");
}

// Inserts a chunk right after IHDR.
Bytes WithChunk(Bytes png, const char* type, const Bytes& data) {
  Bytes chunk;
  Append32(chunk, uint32_t(data.size()), true);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  Append32(chunk, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))), true);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

Bytes RawProfileChunk(const Bytes& bytes) {
  std::string text = "Raw profile type iptc";
  text.push_back(0);
  text += "\niptc\n" + std::to_string(bytes.size()) + "\n";
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof(hex), "%02x", b);
    text += hex;
  }
  text += "\n";
  return Bytes(text.begin(), text.end());
}

TEST(PngMetaRead, IptcFromEitherFormOfTheRawProfile) {
  const Bytes records = {0x1C, 2, 5, 0, 2, 'h', 'i'};
  Bytes list = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 7};
  list.insert(list.end(), records.begin(), records.end());
  Bytes app13 = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  app13.insert(app13.end(), list.begin(), list.end());
  struct Case {
    const char* name;
    Bytes profile, iptc;
  } cases[] = {
      {"records", records, records},
      {"resource list", list, records},
      {"resource list with the APP13 signature", app13, records},
      {"other bytes are kept as they are", {0x55, 0, 1}, {0x55, 0, 1}},
  };
  TPxBitmap bmp = Colours(4, 4);
  const Bytes plain = Save(bmp, TIOParams{}).file;
  for (const Case& c : cases) {
    const Loaded r = Load(WithChunk(plain, "tEXt", RawProfileChunk(c.profile)));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.params.IPTC_Info, c.iptc) << c.name;
    // And through our writer again.
    TPxBitmap copy = r.bmp;
    EXPECT_EQ(Load(Save(copy, r.params).file).params.IPTC_Info, c.iptc) << c.name;
  }
}

// Whatever IPTC_Info holds comes back, also bytes that look like a resource list themselves
// (found by fuzzing).
TEST(PngMetaSave, IptcBytesComeBackAsTheyWere) {
  const Bytes cases[] = {
      {0x1C, 2, 5, 0, 1, 'x'}, {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0}, {0}};
  for (const Bytes& iptc : cases) {
    TPxBitmap bmp = Colours(4, 4);
    TIOParams p;
    p.IPTC_Info = iptc;
    EXPECT_EQ(Load(Save(bmp, p).file).params.IPTC_Info, iptc);
  }
}

TEST(PngMetaSave, AnExifBlockTooLargeForJpegFitsPng) {
  TPxBitmap bmp = Colours(4, 4);
  TIOParams p;
  SetExif(p, false);
  p.EXIF_ImageDescription.assign(70000, 'd');
  const Saved s = Save(bmp, p);
  ASSERT_TRUE(s.ok);
  EXPECT_TRUE(s.warnings.empty());
  const Loaded r = Load(s.file);
  EXPECT_EQ(r.params.EXIF_ImageDescription.size(), 70000u);
  EXPECT_EQ(r.params.EXIF_Make, "PngCam");
}

TEST(PngMetaSave, TextCopiesOfWrittenBlocksAreDropped) {
  TPxBitmap bmp = Colours(4, 4);
  TIOParams p;
  SetExif(p, false);
  p.XMP_Info = "<new/>";
  p.PNG_TextKeys = {"XML:com.adobe.xmp", "Raw profile type exif", "Raw profile type xmp",
                    "Comment"};
  p.PNG_TextValues = {"<old/>", "\nexif\n 2\n4949\n", "\nxmp\n 1\n41\n", "hello"};
  const Saved s = Save(bmp, p);
  ASSERT_TRUE(s.ok);
  std::vector<std::string> keys;
  for (const char* type : {"tEXt", "iTXt", "zTXt"})
    for (auto& c : ChunksOfType(s.file, type)) keys.push_back(Keyword(c));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Comment", "XML:com.adobe.xmp"}));
  EXPECT_EQ(Load(s.file).params.XMP_Info, "<new/>");

  // Without blocks of their own the texts are written as they are.
  TIOParams plain;
  plain.PNG_TextKeys = p.PNG_TextKeys;
  plain.PNG_TextValues = p.PNG_TextValues;
  EXPECT_EQ(ChunksOfType(Save(bmp, plain).file, "tEXt").size(), 4u);
}

TEST(PngMetaSave, ProfileLibpngRefusesIsLeftOutWithAWarning) {
  Bytes garbage(300, 0x5A);
  struct Case {
    const char* name;
    int samples; // 1: the grey image is stored as grey
    Bytes profile;
  } cases[] = {
      {"rgb profile on a grey image", 1, PxAdobeRgb1998Profile()},
      {"not a profile", 3, garbage},
  };
  for (const Case& c : cases) {
    TPxBitmap bmp(5, 5, px24RGB, 0x808080);
    TIOParams p;
    p.SamplesPerPixel = c.samples;
    p.InputICCProfile = c.profile;
    const Saved s = Save(bmp, p);
    ASSERT_TRUE(s.ok) << c.name;
    EXPECT_TRUE(ChunksOfType(s.file, "iCCP").empty()) << c.name;
    ASSERT_EQ(s.warnings.size(), 1u) << c.name;
    EXPECT_NE(s.warnings[0].find("PNG: the ICC profile"), std::string::npos) << s.warnings[0];
    const Loaded r = Load(s.file);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.bmp.Pixels_px24RGB(2, 2), CreateRGB(0x80, 0x80, 0x80)) << c.name;
  }
}

} // namespace
} // namespace pixkit
