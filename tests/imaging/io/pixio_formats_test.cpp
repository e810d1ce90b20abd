// Format registry, extension tables and content detection.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the string's length, so no terminating zero is added and the byte counts in the cases
// below are exact.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Together with operator+ this lets a file be written as a sum of its fields in file order. The
// two operands must be different vectors, because inserting a vector's own range into itself is
// undefined.
Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes operator+(Bytes a, const Bytes& b) {
  return a += b;
}
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}
// Low byte first, with anything above 16 bits dropped: Le16(0x1234) gives 34 12, where Be16 gives
// 12 34.
Bytes Le16(unsigned v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes Be16(unsigned v) {
  return {uint8_t(v >> 8), uint8_t(v)};
}
Bytes Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The members follow the order of a TIFF directory entry, which takes 2 + 2 + 4 + 4 = 12 bytes in
// the file.
struct TTag {
  uint16_t tag, type;
  uint32_t count, value;
};

// A little-endian TIFF whose first directory holds the given tags, padded to 64 bytes.
Bytes Tiff(const std::vector<TTag>& tags) {
  // The 8-byte header is the byte-order mark, the number 42 and the offset 8, so the directory
  // starts directly after it.
  Bytes b = Text("II");
  b += Le16(42);
  b += Le32(8);
  b += Le16(unsigned(tags.size()));
  for (const TTag& t : tags) {
    b += Le16(t.tag);
    b += Le16(t.type);
    b += Le32(t.count);
    // Type 3 is a 16-bit value and is left-justified in the 4-byte field, so its padding follows
    // it. A little-endian file would look the same either way, but the big-endian case below
    // depends on this order.
    b += t.type == 3 ? Le16(t.value) + Le16(0) : Le32(t.value);
  }
  // A next-directory offset of 0 ends the chain. With two tags the file is 8 + 2 + 24 + 4 = 38
  // bytes before the padding.
  b += Le32(0);
  b.resize(std::max<size_t>(b.size(), 64), 0);
  return b;
}

// BigTIFF uses the number 43, an offset size of 8 and 64-bit fields. The directory is at offset
// 16, right after the header, and each entry takes 2 + 2 + 8 + 8 = 20 bytes. The 64-bit numbers
// are written as a low and a high Le32.
Bytes BigTiff() {
  Bytes b = Text("II");
  b += Le16(43) + Le16(8) + Le16(0) + Le32(16) + Le32(0);
  b += Le32(2) + Le32(0); // 64-bit entry count
  for (uint16_t tag : {256, 257}) b += Le16(tag) + Le16(3) + Le32(1) + Le32(0) + Le32(7) + Le32(0);
  b += Zeros(16);
  return b;
}

// Icon or cursor file: one 16 x 16 entry whose data follow the directory.
Bytes IconDir(int type) {
  // The directory is 6 bytes of header plus one entry of 16, so the image data begin at offset 22,
  // the last number of the entry. Type 1 is an icon and type 2 a cursor.
  Bytes b = Le16(0) + Le16(unsigned(type)) + Le16(1);
  b += Bytes{16, 16, 0, 0} + Le16(1) + Le16(24) + Le32(40) + Le32(22);
  b += Le32(40) + Zeros(60);
  return b;
}

// The header is 18 bytes: 3 + 9 zeros, then width and height of 1, the depth 24 and the descriptor
// byte. One 3-byte pixel follows. Targa has no signature at its start, so detection has to rest on
// these fields being plausible.
Bytes Tga() {
  Bytes b = {0, 0, 2};
  b += Zeros(9) + Le16(1) + Le16(1) + Bytes{24, 0x20};
  b += Bytes{1, 2, 3};
  return b;
}

// The filler 0x55 cannot be taken for part of a marker, so the first FF D8 is exactly at offset.
// The cases with 149 and 150 use this to pin how far detection searches.
Bytes JpegAt(size_t offset) {
  Bytes b(offset, 0x55);
  b += Bytes{0xFF, 0xD8, 0xFF, 0xE0};
  b += Zeros(20);
  return b;
}

// The name is printed when a case fails, since the bytes alone would not tell which one it was.
struct TDetectCase {
  const char* name;
  Bytes data;
  TIOFileType expected;
};

// Near misses stand beside the valid files and fix the limits: 14 bytes are enough for GIF but 13
// are not, and 15 are enough for BMP but 14 are not. The rejected icon entry has offset 10, which
// lies inside its own 22-byte directory.
std::vector<TDetectCase> DetectCases() {
  return {
      {"JFIF stream header", Text("JFIF") + Zeros(9), ioJPEG},
      {"GIF", Text("GIF89a") + Zeros(8), ioGIF},
      {"GIF too short", Text("GIF89a") + Zeros(7), ioUnknown},
      {"PCX2 stream header", Text("PCX2") + Zeros(9), ioPCX},
      {"PCX stream header", Text("PCX") + Zeros(2), ioPCX},
      {"PCX file header", Bytes{0x0A, 5} + Zeros(127), ioPCX},
      {"PCX version 6 is not PCX", Bytes{0x0A, 6} + Zeros(127), ioUnknown},
      {"TIFF stream header", Text("TIFF") + Zeros(9), ioTIFF},
      {"TIFF", Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}}), ioTIFF},
      {"TIFF without tag 257", Tiff({{256, 3, 1, 4}, {258, 3, 1, 8}}), ioUnknown},
      {"big-endian TIFF",
       Text("MM") + Be16(42) + Be32(8) + Be16(2) + Be16(256) + Be16(3) + Be32(1) + Be16(9) +
           Be16(0) + Be16(257) + Be16(4) + Be32(1) + Be32(9) + Zeros(16),
       ioTIFF},
      {"BigTIFF", BigTiff(), ioTIFF},
      {"TIFF directory outside the file", Text("II") + Le16(42) + Le32(4000) + Zeros(20),
       ioUnknown},
      {"camera raw TIFF", Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {262, 3, 1, 32803}}), ioRAW},
      {"HD Photo",
       Tiff({{48129, 4, 1, 0},
             {48256, 4, 1, 0},
             {48257, 4, 1, 0},
             {48320, 4, 1, 0},
             {48321, 4, 1, 0}}),
       ioHDP},
      {"PNG", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} + Zeros(8), ioPNG},
      {"DICOM", Zeros(128) + Text("DICM") + Zeros(8), ioDICOM},
      {"icon", IconDir(1), ioICO},
      {"cursor", IconDir(2), ioCUR},
      {"icon entry pointing into its directory",
       Le16(0) + Le16(1) + Le16(1) + Bytes{16, 16, 0, 0} + Le16(1) + Le16(24) + Le32(40) +
           Le32(10) + Zeros(60),
       ioUnknown},
      {"Targa", Tga(), ioTGA},
      {"Targa with a bad depth",
       Bytes{0, 0, 2} + Zeros(9) + Le16(1) + Le16(1) + Bytes{15, 0} + Zeros(3), ioUnknown},
      {"portable pixmap", Text("P6\n# note\n2 3\n255\n") + Zeros(18), ioPXM},
      {"P7 is not a pixmap", Text("P7\n2 3\n255\n") + Zeros(18), ioUnknown},
      {"JPEG 2000", Be32(12) + Be32(0x6A502020) + Be32(0x0D0A870A) + Zeros(8), ioJP2},
      {"JPEG 2000 code stream", Bytes{0xFF, 0x4F, 0xFF, 0x51} + Zeros(8), ioJ2K},
      {"AVI", Text("RIFF") + Le32(100) + Text("AVI ") + Zeros(8), ioAVI},
      {"DCX", Le32(0x3ADE68B1) + Zeros(12), ioDCX},
      {"placeable metafile", Le32(0x9AC6CDD7) + Zeros(20), ioWMF},
      {"EMF", Le32(1) + Zeros(36) + Text(" EMF") + Zeros(8), ioEMF},
      {"Photoshop",
       Text("8BPS") + Be16(1) + Zeros(6) + Be16(3) + Be32(1) + Be32(1) + Be16(8) + Be16(3) +
           Zeros(8),
       ioPSD},
      {"JPEG at 0", JpegAt(0), ioJPEG},
      {"JPEG after 149 bytes", JpegAt(149), ioJPEG},
      {"JPEG after 150 bytes", JpegAt(150), ioUnknown},
      {"BMP", Text("BM") + Zeros(13), ioBMP},
      {"BMP too short", Text("BM") + Zeros(12), ioUnknown},
      {"SVG", Text("<?xml version=\"1.0\"?>\n<svg width=\"1\"/>"), ioSVG},
      {"ten zero bytes", Zeros(10), ioUnknown},
      {"empty", Bytes{}, ioUnknown},
  };
}

TEST(DetectStreamFormat, RecognisesEachSignature) {
  for (const TDetectCase& c : DetectCases()) {
    TPxMemoryStream stream(c.data.data(), c.data.size());
    EXPECT_EQ(DetectStreamFormat(stream), c.expected) << c.name;
    // Detection must leave the stream where it found it, also when nothing was recognised, so that
    // a reader can start from the same place.
    EXPECT_EQ(stream.Position(), 0) << c.name << ": position restored";
  }
}

TEST(DetectStreamFormat, WorksFromTheCurrentPosition) {
  // Signatures count from the current position, not from the start of the stream, and the position
  // to restore is 4 rather than 0.
  Bytes data = Text("junk") + Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} + Zeros(8);
  TPxMemoryStream stream(data.data(), data.size());
  stream.Seek(4);
  EXPECT_EQ(DetectStreamFormat(stream), ioPNG);
  EXPECT_EQ(stream.Position(), 4);
}

TEST(DetectStreamFormat, HugeIconCountDoesNotReadPastTheEnd) {
  // The count of 65535 entries would need 6 + 65535 * 16 = 1048566 bytes, while the stream has 46.
  // The count must therefore be checked against the data before entries are read.
  Bytes data = Le16(0) + Le16(1) + Le16(0xFFFF) + Zeros(40);
  TPxMemoryStream stream(data.data(), data.size());
  EXPECT_EQ(DetectStreamFormat(stream), ioUnknown);
}

class DetectFileFormatTest : public ::testing::Test {
protected:
  // Binary mode keeps line-end bytes unchanged on platforms that translate them. The temporary
  // stream is closed at the end of its statement, so the file is complete before the path is
  // returned.
  std::filesystem::path Write(const std::string& name, const Bytes& data) {
    std::filesystem::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
  }
  qbtest::ScratchDir dir;
};

TEST_F(DetectFileFormatTest, ModesCombineContentAndExtension) {
  Bytes gif = Text("GIF89a") + Zeros(20);
  // The name matters even in mode 0 for l.dng: the same bytes give ioTIFF as a bare stream, but
  // ioRAW under this extension. In mode 1 the icon and cursor types count as agreeing with each
  // other, and the extension picks the result.
  struct {
    const char* name;
    Bytes data;
    int mode;
    TIOFileType expected;
  } cases[] = {
      {"a.xyz", gif, 0, ioGIF},     // mode 0: content alone, whatever the extension
      {"b.xyz", gif, 1, ioUnknown}, // mode 1: an unregistered extension gives 0
      {"c.xyz", gif, 2, ioGIF},
      {"d.gif", gif, 1, ioGIF},
      {"e.png", gif, 1, ioUnknown}, // mode 1: content and extension disagree
      {"f.png", gif, 0, ioGIF},
      {"g.ico", IconDir(2), 1, ioICO}, // the extension decides between icon and cursor
      {"h.cur", IconDir(1), 1, ioCUR},
      {"i.cur", IconDir(1), 0, ioICO},
      {"j.png", Zeros(10), 2, ioPNG}, // mode 2: the extension when the content says nothing
      {"k.png", Zeros(10), 0, ioUnknown},
      {"l.dng", Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}}), 0, ioRAW},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectFileFormat(Write(c.name, c.data), c.mode), c.expected)
        << c.name << " mode " << c.mode;
}

// All three return ioUnknown rather than throwing. In mode 2 even a known extension does not help
// when the file does not exist.
TEST_F(DetectFileFormatTest, MissingOrEmptyNameGivesZero) {
  EXPECT_EQ(DetectFileFormat("", 0), ioUnknown);
  EXPECT_EQ(DetectFileFormat(dir / "missing.gif", 2), ioUnknown);
  EXPECT_EQ(DetectFileFormat(dir.path(), 0), ioUnknown) << "a folder";
}

TEST(FormatRegistry, TableOrderNamesAndCapabilities) {
  const TIOFileType order[] = {ioTIFF, ioGIF, ioJPEG,  ioPCX, ioBMP, ioBMPRAW, ioICO,
                               ioCUR,  ioPNG, ioDICOM, ioWMF, ioEMF, ioTGA,    ioPXM,
                               ioWBMP, ioJP2, ioJ2K,   ioPS,  ioPDF, ioDCX,    ioRAW,
                               ioPSD,  ioPXV, ioALL,   ioPXN, ioSVG, ioWEBP};
  std::vector<TPxFileFormatInfo> list = FileFormatList();
  // The list may be longer than the table, since formats can be registered at run time, so just
  // the leading entries are compared. The assertion also keeps the indexing below in range.
  ASSERT_GE(list.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(list[i].FileType, order[i]) << i;
  for (TIOFileType platformOnly : {ioHDP, ioDDS, ioHEIF, ioOTHERWIC})
    EXPECT_EQ(FileFormatInfo(platformOnly), nullptr) << platformOnly;

  const TPxFileFormatInfo* cur = FileFormatInfo(ioCUR);
  // Stops the test before the pointer is dereferenced; FileFormatInfo returns null for a type that
  // is not registered.
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(cur->FullName, "Windows Cursor");
  EXPECT_TRUE(cur->CanRead());
  EXPECT_FALSE(cur->CanWrite());
  EXPECT_TRUE(cur->InternalFormat);
  EXPECT_FALSE(FileFormatInfo(ioPS)->CanRead());
  EXPECT_TRUE(FileFormatInfo(ioWEBP)->CanWrite()) << "no platform codecs: WebP is read-write";
  EXPECT_EQ(FileFormatInfo(ioPNG)->FullName, "Portable Network Graphics");
}

// The lookup takes a bare extension, one with its dot, or a whole file name. "heic" finds nothing
// because ioHEIF is not in the registry here.
TEST(FormatRegistry, ExtensionsLookUpCaseInsensitively) {
  struct {
    const char* ext;
    TIOFileType expected;
  } cases[] = {{"jpg", ioJPEG},      {".JPG", ioJPEG},   {"Tif", ioTIFF},  {"g3n", ioTIFF},
               {"photo.Png", ioPNG}, {"rle", ioBMP},     {"vst", ioTGA},   {"pgm", ioPXM},
               {"nef", ioRAW},       {"v2", ioDICOM},    {"webp", ioWEBP}, {"xyz", ioUnknown},
               {"", ioUnknown},      {"heic", ioUnknown}};
  for (const auto& c : cases) {
    const TPxFileFormatInfo* info = FileFormatInfoOf(c.ext);
    EXPECT_EQ(info ? info->FileType : ioUnknown, c.expected) << c.ext;
  }
  EXPECT_EQ(FileFormatExtensionCount(ioJPEG), 5);
  // Indexes run from 0 to count - 1. Index 5 of 5 and index -1 both give an empty string instead
  // of an error.
  EXPECT_EQ(FileFormatExtension(ioJPEG, 1), "JPG");
  EXPECT_EQ(FileFormatExtension(ioJPEG, 5), "");
  EXPECT_EQ(FileFormatExtension(ioJPEG, -1), "");
  EXPECT_EQ(FileFormatExtensionCount(ioRAW), 36);
  // The preferred extension for saving can be empty: ioBMPRAW is registered but offers none.
  EXPECT_EQ(SuitableExtension(ioTIFF), "tiff");
  EXPECT_EQ(SuitableExtension(ioBMPRAW), "");
  EXPECT_EQ(FileFormatExtensionCount(12345), 0);
}

// Loading and saving use separate mappings, so a name may have a type for one and not the other:
// "a.mp4" has just a load type and "a.heic" just a save type. In "a.b/c" the dot belongs to the
// folder, so the file counts as having no extension.
TEST(FormatRegistry, LoadAndSaveTypesOfNames) {
  struct {
    const char* name;
    TIOFileType load, save;
  } cases[] = {
      {"a.jpg", ioJPEG, ioJPEG},       {"a.JFIF", ioJPEG, ioJPEG},
      {"a.cur", ioCUR, ioCUR},         {"a.tif", ioTIFF, ioTIFF},
      {"a.dib", ioBMP, ioBMP},         {"a.eps", ioPS, ioPS},
      {"a.mp4", ioMPEG, ioUnknown},    {"a.wmv", ioWMV, ioUnknown},
      {"a.pdf", ioPDF, ioUnknown},     {"a.heic", ioUnknown, ioHEIF},
      {"a.zip", ioUnknown, ioUnknown}, {"noext", ioUnknown, ioUnknown},
      {"a.avi", ioUnknown, ioUnknown}, {"a.b/c", ioUnknown, ioUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadFileTypeOf(c.name), c.load) << c.name;
    EXPECT_EQ(SaveFileTypeOf(c.name), c.save) << c.name;
  }
}

TEST(FormatRegistry, DialogListKeepsItsOrderAndLeavesPdfOut) {
  std::vector<TPxPictureFormat> list = PictureFormats();
  // The exact size is pinned, so adding a dialog entry means changing this number and perhaps the
  // positions below. The assertion also guards the fixed indexes.
  ASSERT_EQ(list.size(), 29u);
  EXPECT_EQ(list[0].Extension, "TIF");
  EXPECT_EQ(list[0].Description, "TIFF Image");
  EXPECT_EQ(list[9].Extension, "PCX");
  EXPECT_EQ(list[10].Extension, "DIB");
  EXPECT_EQ(list[10].Description, "Windows Bitmap");
  EXPECT_EQ(list[18].Extension, "PIX");
  EXPECT_EQ(list[19].Description, "Portable Pixmap, Greymap, Bitmap");
  EXPECT_EQ(list.back().Extension, "PXN");
  EXPECT_EQ(list.back().Description, "Pixkit Image");
  for (const auto& f : list) EXPECT_NE(f.Extension, "PDF");
}

// A plug-in format "QBX": "QBX1", width and height bytes, then grey bytes.
constexpr TIOFileType kPluginType = 5000;

// Supplies all four callbacks, so a test can tell from the results that the registry called the
// plug-in and not a built-in reader.
TPxFileFormatInfo PluginFormat() {
  TPxFileFormatInfo info;
  info.FileType = kPluginType;
  info.FullName = "Test Grey";
  info.Extensions = "qbx;qbx2";
  info.ReadFunction = [](TPxStream& s, TPxBitmap& bitmap, TIOParams& params, bool,
                         TProgressRec& progress) {
    uint8_t h[6];
    if (s.Read(h, 6) != 6 || std::memcmp(h, "QBX1", 4) != 0) {
      // The callback returns nothing, so it reports failure through the progress record. It does
      // so before allocating, which leaves the bitmap as it was.
      progress.Aborting = true;
      return;
    }
    bitmap.Allocate(h[4], h[5], px24RGB);
    for (int y = 0; y < h[5]; ++y)
      for (int x = 0; x < h[4]; ++x) {
        uint8_t v = 0;
        s.Read(&v, 1);
        bitmap.SetPixels(x, y, TRGB{v, v, v});
      }
    // The reader itself has to put the size into the parameters as well as into the bitmap.
    params.SetWidth(h[4]);
    params.SetHeight(h[5]);
  };
  info.WriteFunction = [](TPxStream& s, TPxBitmap& bitmap, TIOParams&, TProgressRec&) {
    // Width and height take one byte each, so the format holds images of up to 255 pixels a side.
    uint8_t h[6] = {'Q', 'B', 'X', '1', uint8_t(bitmap.Width()), uint8_t(bitmap.Height())};
    s.Write(h, 6);
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) {
        // Green alone is stored and is read back into all three channels, so just grey pixels
        // survive a round trip.
        uint8_t v = bitmap.GetPixels(x, y).g;
        s.Write(&v, 1);
      }
  };
  info.TryFunction = [](TPxStream& s, TIOFileType) {
    uint8_t h[4];
    // The length is tested first, so a stream shorter than 4 bytes is refused without comparing
    // unread bytes.
    return s.Read(h, 4) == 4 && std::memcmp(h, "QBX1", 4) == 0;
  };
  // A fixed count of 7 cannot be confused with the single image that the file really holds.
  info.CountFunction = [](TPxStream&) { return 7; };
  return info;
}

class PluginFormatTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterFileFormat(PluginFormat()); }
  // The registry is global, so the format must go after each test or it would show up in the
  // others. It may already be gone, in which case the call returns false and does nothing more.
  void TearDown() override { UnregisterFileFormat(kPluginType); }
  qbtest::ScratchDir dir;
};

TEST_F(PluginFormatTest, RoundTripDetectionAndCount) {
  // Uses the second extension of the list in the other case, so both the splitting at ";" and the
  // case folding are covered.
  const TPxFileFormatInfo* info = FileFormatInfoOf("QBX2");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->FileType, kPluginType);
  EXPECT_FALSE(info->InternalFormat);

  TPxBitmap image(3, 2, px24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.SetPixels(x, y, TRGB{uint8_t(x * 40 + y), 0, 0});
  // The loop's pixels have green 0 and would come back black, whereas this one is grey and must
  // return as 90.
  image.SetPixels(1, 1, TRGB{90, 90, 90});
  TPixIO writer(image);
  writer.SaveToFile(dir / "grey.qbx");
  ASSERT_FALSE(writer.Aborting());
  EXPECT_EQ(writer.Params().FileType, kPluginType);

  TPixIO reader;
  ASSERT_TRUE(reader.LoadFromFile(dir / "grey.qbx", true));
  EXPECT_EQ(reader.PxBitmap()->Width(), 3);
  EXPECT_EQ(reader.PxBitmap()->GetPixels(1, 1).r, 90);
  EXPECT_EQ(reader.Params().FileType, kPluginType);

  // Detection falls back to the plug-in's content test.
  std::filesystem::copy_file(dir / "grey.qbx", dir / "grey.bin");
  EXPECT_EQ(DetectFileFormat(dir / "grey.bin", 0), kPluginType);
  EXPECT_EQ(CountFileFrames(dir / "grey.qbx"), 7);

  EXPECT_TRUE(UnregisterFileFormat(kPluginType));
  // A second removal reports false, so the first one really took the entry out of the registry.
  EXPECT_FALSE(UnregisterFileFormat(kPluginType));
  EXPECT_EQ(FileFormatInfoOf("qbx"), nullptr);
}

TEST_F(PluginFormatTest, ReaderFailureAborts) {
  // Eight bytes are enough for the 6-byte header, so the reader fails on the fourth signature byte
  // and not on a short read.
  std::ofstream(dir / "bad.qbx") << "QBX0....";
  TPixIO io;
  EXPECT_FALSE(io.LoadFromFile(dir / "bad.qbx", false));
  EXPECT_TRUE(io.Aborting());
}

} // namespace
