// TIFF writer: rationals, the directory writer, the stored layout, strips, page insertion and
// replacement (and GIF frame insertion and replacement) with their failure behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/pxbytes.h"
#include "formats/gif/gifcodec.h"
#include "formats/gif/gifpages.h"
#include "formats/tiff/tiffwrite.h"
#include "imaging/formats/tiff/tiffbuild.h"
#include "io/pixio.h"
#include "meta/tiffdir.h"
#include "meta/tiffdirwriter.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

// Fills the three formats the tests use; any other format stays as Allocate left it. Colour values
// wrap at 256, so x = 40 gives red 280 - 256 = 24. The bilevel pattern is made of blocks three
// pixels wide and two high.
std::unique_ptr<TPxBitmap> Image(int w, int h, TPxPixelFormat f = px24RGB) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (f == px24RGB) b->SetPixels(x, y, CreateRGB(uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y)));
      else if (f == px1g) b->SetPixels_px1g(x, y, ((x / 3 + y / 2) & 1) != 0);
      else if (f == px8g) b->Pixels_px8(x, y) = uint8_t(x + 3 * y);
    }
  return b;
}

// A page written by WriteTIFFPage and its directory read back with the directory reader.
struct Written {
  // The directory reader is attached to this stream and goes on reading from it when Tag or Count
  // is called, so both live in one object that must not be moved. That is why Write returns it by
  // pointer.
  TPxMemoryStream stream;
  TPxTIFFIFDReader ifd;
  int pages = 0;
  bool aborted = false;

  // A missing tag gives def. The tables below rely on the default of -1 to state that a tag must
  // not be present.
  int64_t Tag(int id, int idx = 0, int64_t def = -1) const { return ifd.ReadInteger(id, uint64_t(idx), def); }
  // Number of values in the entry, not bytes; a missing tag counts as 0.
  uint64_t Count(int id) const {
    const int i = ifd.FindTAG(id);
    return i < 0 ? 0 : ifd.GetDataNum(i);
  }
};

std::unique_ptr<Written> Write(TPxBitmap* b, TIOParams& p, int page = 0) {
  auto w = std::make_unique<Written>();
  TProgressRec progress(w->aborted);
  w->pages = WriteTIFFPage(w->stream, false, b, progress, p);
  TPxTIFFFileHeader h;
  // If the writer failed and left no readable header, the directory reader stays unattached.
  // Callers therefore check pages before they look at tags.
  if (ReadTIFFHeader(w->stream, 0, nullptr, h)) {
    w->ifd.Attach(w->stream, 0, h);
    int count = 0;
    w->ifd.ReadIFD(page, h.FirstIFD, count);
  }
  return w;
}

// The pages are 5, 6 and 7 pixels wide, so a page can be recognised by its width after any edit.
// The tests below depend on these numbers.
std::vector<uint8_t> ThreePageTiff() {
  TPxMemoryStream s;
  for (int i = 0; i < 3; ++i) {
    auto b = Image(5 + i, 4);
    TIOParams p;
    bool aborted = false;
    TProgressRec progress(aborted);
    p.SetImageIndex(i);
    // The writer works on the TIFF that starts at the stream's position, so each round has to go
    // back to the start.
    s.Seek(0);
    // The first round creates the file and the later ones insert into it; index i equals the
    // number of pages so far, which puts each page at the end.
    WriteTIFFPage(s, i > 0, b.get(), progress, p);
  }
  return std::vector<uint8_t>(s.Data(), s.Data() + s.Size());
}

// Gives -1 when the header is unreadable, when the page cannot be reached or when the page has no
// width tag, so a damaged result never matches an expected width.
int PageWidth(TPxStream& s, int page) {
  TPxTIFFFileHeader h;
  if (!ReadTIFFHeader(s, 0, nullptr, h)) return -1;
  TPxTIFFIFDReader r;
  r.Attach(s, 0, h);
  int count = 0;
  if (!r.ReadIFD(page, h.FirstIFD, count)) return -1;
  return int(r.ReadInteger(256, 0, -1));
}

// Follows the chain of directories from the header and counts them; -1 means that there is no
// readable header.
int Pages(TPxStream& s) {
  TPxTIFFFileHeader h;
  if (!ReadTIFFHeader(s, 0, nullptr, h)) return -1;
  TPxTIFFIFDReader r;
  r.Attach(s, 0, h);
  return r.CountIFDs(h.FirstIFD);
}

} // namespace

TEST(TiffRational, ApproximationTable) {
  struct Case {
    double v;
    int64_t num;
    uint32_t den;
  } cases[] = {
      {96, 96, 1},         {72.5, 145, 2},          {0.1, 1, 10},
      {0.5, 1, 2},         {-0.5, -1, 2},           {0, 0, 1},
      {1e-20, 1, 999999999}, {1e20, 999999999, 1},  {5e9, 4294967295, 1},
      {4294967296.5, 4294967295, 1}, {-3e9, -2147483647, 1}, {1.0 / 3, 1, 3},
  };
  // Simple fractions come out exactly: 72.5 is 145/2. Values out of range are limited and not
  // wrapped: 5e9 becomes 4294967295/1 and -3e9 becomes -2147483647/1. The tiny 1e-20 becomes
  // 1/999999999, so it does not collapse to zero.
  for (const Case& c : cases) {
    const TPxRational r = PxRationalApprox(c.v);
    EXPECT_EQ(r.Num, c.num) << c.v;
    EXPECT_EQ(r.Den, c.den) << c.v;
  }
  // Pi has no exact fraction, so only the closeness is fixed, together with a numerator that also
  // fits a signed 32-bit field.
  const TPxRational pi = PxRationalApprox(M_PI);
  EXPECT_NEAR(double(pi.Num) / pi.Den, M_PI, 5e-9);
  EXPECT_LE(pi.Num, 0x7FFFFFFF);
}

TEST(TiffIfdWriter, InlineAndOutOfLineValues) {
  TPxMemoryStream s;
  s.WriteExact("x", 1); // odd position: out-of-line values start one byte later
  TPxTIFFIFDWriter w;
  bool aborting = false;
  w.WriteString(s, 270, "abc", aborting);
  w.WriteString(s, 271, "abcde", aborting);
  w.WriteMultiShort(s, 258, {8, 9}, aborting);
  w.WriteMultiShort(s, 259, {1, 2, 3}, aborting);
  w.WriteArrayOfByte(s, 700, ttByte, {1, 2}, aborting);
  w.WriteString(s, 272, "", aborting);
  // A null list means no filter. With a list, a tag is written only if it is named there, so 302
  // is dropped below because the list holds 301 alone.
  w.WriteSingleShort(300, 5, nullptr);
  const std::vector<uint16_t> only = {301};
  w.WriteSingleShort(302, 5, &only);
  w.WriteSingleLong(300, 7); // replaces the first 300
  ASSERT_FALSE(aborting);
  // The six are 258, 259, 270, 271, 300 and 700. The empty string for 272 makes no entry, 302 was
  // filtered out, and the second 300 took the place of the first.
  ASSERT_EQ(w.GetCount(), 6);
  const TTIFFTAG* t270 = w.Find(270);
  // Three characters fit into the entry's four-byte value field and are counted without a
  // terminator. DataPos then holds the characters themselves and not an offset.
  EXPECT_EQ(t270->DataNum, 3u);
  EXPECT_EQ(t270->DataPos, GetLE32(reinterpret_cast<const uint8_t*>("abc\0")));
  const TTIFFTAG* t271 = w.Find(271);
  // Five characters and the null make six bytes, too many for the entry. They go to the stream at
  // offset 2, the first even position after the single byte written above.
  EXPECT_EQ(t271->DataNum, 6u);
  EXPECT_EQ(t271->DataPos, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()) + 2), "abcde");
  // Two 16-bit values share the four-byte field with the first in the low half: 8 and 9 give
  // 0x00090008.
  EXPECT_EQ(w.Find(258)->DataPos, 8u | 9u << 16);
  EXPECT_EQ(w.Find(259)->DataPos % 2, 0u);
  EXPECT_EQ(w.Find(700)->DataPos % 2, 0u); // two bytes, still out of line
  EXPECT_EQ(w.Find(300)->DataType, ttLong);
  EXPECT_EQ(w.Find(302), nullptr);
  uint32_t at = 0;
  ASSERT_TRUE(w.WriteIFD(s, 0, at));
  EXPECT_EQ(at % 2, 0u);
  // The two bytes skipped are the entry count. Tag 258 was added third but must come first, since
  // TIFF requires the entries in ascending order.
  EXPECT_EQ(GetLE16(s.Data() + at + 2), 258); // sorted
}

TEST(TiffWrite, StripLayout) {
  struct Case {
    int w, h, stripCount;
    int64_t rowsPerStrip;
    uint64_t strips;
  } cases[] = {
      {640, 480, 0, 480, 1},     // 921,600 bytes: one strip
      {1000, 1000, 0, 200, 5},   // 3,000,000 div 524,288 = 5
      {10, 1000, 3, 333, 4},     // 333 rows each and a strip for the remainder
      {10, 7, 2000, 1, 7},       // more strips than rows: one row each
  };
  // Without a requested strip count the writer aims at about 512 KB per strip: 1000 rows in 5
  // strips make 200 rows each. With 3 strips requested for 1000 rows, each gets 333, which covers
  // 999, and the last row needs a fourth strip.
  for (const Case& c : cases) {
    auto b = Image(c.w, c.h);
    TIOParams p;
    p.TIFF_StripCount = c.stripCount;
    auto out = Write(b.get(), p);
    ASSERT_EQ(out->pages, 1);
    EXPECT_EQ(out->Tag(278), c.rowsPerStrip) << c.w << "x" << c.h;
    EXPECT_EQ(out->Count(273), c.strips);
    EXPECT_EQ(out->Count(279), c.strips);
    // Rows per strip must not exceed the image height, even when one strip holds everything.
    EXPECT_LE(out->Tag(278), c.h);
  }
}

TEST(TiffWrite, StoredLayoutTable) {
  struct Case {
    const char* name;
    TPxPixelFormat format;
    TIOTIFFCompression compression;
    int bps, spp;
    bool alpha;
    // In these columns -1 means that the tag must be absent.
    int64_t compressionTag, photometric, samples, predictor, extra;
    uint64_t bitsCount;
  } cases[] = {
      {"rgb lzw predictor", px24RGB, ioTIFF_LZW, 8, 3, false, 5, 2, 3, 2, -1, 3},
      {"rgba none", px24RGB, ioTIFF_UNCOMPRESSED, 8, 3, true, 1, 2, 4, -1, 2, 4},
      {"rgba lzw", px24RGB, ioTIFF_LZW, 8, 3, true, 5, 2, 4, -1, 2, 4},
      {"rgba zip drops alpha", px24RGB, ioTIFF_ZIP, 8, 3, true, 32946, 2, 3, -1, -1, 3},
      {"grey lzw no predictor", px8g, ioTIFF_LZW, 8, 1, false, 5, 1, 1, -1, -1, 1},
      {"palette lzw", px24RGB, ioTIFF_LZW, 8, 1, false, 5, 3, 1, -1, -1, 1},
      {"g4 on colour falls back", px24RGB, ioTIFF_G4FAX, 8, 3, false, 1, 2, 3, -1, -1, 3},
      {"bilevel uncompressed", px1g, ioTIFF_UNCOMPRESSED, 1, 1, false, 1, 1, 1, -1, -1, 1},
      {"rgb jpeg", px24RGB, ioTIFF_JPEG, 8, 3, false, 7, 6, 3, -1, -1, 3},
      {"grey packbits", px8g, ioTIFF_PACKBITS, 8, 1, false, 32773, 1, 1, -1, -1, 1},
      {"grey default layout", px8g, ioTIFF_UNCOMPRESSED, 8, 3, false, 1, 2, 3, -1, -1, 3},
  };
  // The stored layout follows BitsPerSample and SamplesPerPixel, not the bitmap's own format: the
  // last row stores a grey bitmap as RGB because 8 and 3 are asked for. Alpha adds a fourth sample
  // and, with LZW, turns the predictor off. ZIP leaves the alpha out, and G4 on a colour page
  // falls back to no compression.
  for (const Case& c : cases) {
    auto b = Image(12, 9, c.format);
    // Asking for the alpha channel is what gives the bitmap one here, so the rows without alpha
    // must not touch it.
    if (c.alpha) b->AlphaChannel()->Pixels_px8(1, 1) = 10;
    TIOParams p;
    p.TIFF_Compression = c.compression;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    auto out = Write(b.get(), p);
    ASSERT_EQ(out->pages, 1) << c.name;
    EXPECT_EQ(out->Tag(259), c.compressionTag) << c.name;
    EXPECT_EQ(out->Tag(262), c.photometric) << c.name;
    EXPECT_EQ(out->Tag(277), c.samples) << c.name;
    EXPECT_EQ(out->Tag(317), c.predictor) << c.name;
    EXPECT_EQ(out->Tag(338), c.extra) << c.name;
    // BitsPerSample holds one value per stored sample, so its count has to agree with the samples
    // column.
    EXPECT_EQ(out->Count(258), c.bitsCount) << c.name;
  }
}

TEST(TiffWrite, OrientationOfPagesTurnedAtLoad) {
  struct Case {
    bool adjusted;
    int orientation;
    int64_t written;
  } cases[] = {{true, 6, -1}, {false, 6, 6}, {false, 1, -1}};
  for (const Case& c : cases) {
    auto b = Image(4, 4);
    TIOParams p;
    p.SetTIFF_Orientation(c.orientation);
    p.EXIF_OrientationApplied = c.adjusted; // as after a read that turned the page
    EXPECT_EQ(Write(b.get(), p)->Tag(274), c.written);
  }
}

TEST(TiffWrite, ResolutionAndStrings) {
  auto b = Image(4, 4);
  TIOParams p;
  p.DpiX = 96;
  p.DpiY = 72;
  p.TIFF_ImageDescription = "abcde";
  p.TIFF_PageName = "abc";
  auto out = Write(b.get(), p);
  EXPECT_DOUBLE_EQ(out->ifd.ReadURational(282, 0, 0), 96);
  EXPECT_DOUBLE_EQ(out->ifd.ReadURational(283, 0, 0), 72);
  // Five characters are stored with their null and count 6, while three characters sit inside the
  // entry and count 3. ReadString returns the plain text for both.
  EXPECT_EQ(out->Count(270), 6u);
  EXPECT_EQ(out->Count(285), 3u);
  EXPECT_EQ(out->ifd.ReadString(270), "abcde");
  EXPECT_EQ(out->ifd.ReadString(285), "abc");
}

TEST(TiffWrite, InsertPlacesThePage) {
  struct Case {
    int index;
    int widthAt;     // page that gets the new width
    // An index past the end is not an error for an insertion: index 10 in a three-page file adds
    // the page at the end, as page 3. The new width 31 cannot be confused with 5, 6 or 7.
    int pagesAfter;
  } cases[] = {{0, 0, 4}, {1, 1, 4}, {3, 3, 4}, {10, 3, 4}};
  for (const Case& c : cases) {
    TPxMemoryStream s(ThreePageTiff());
    auto b = Image(31, 3);
    TIOParams p;
    p.SetImageIndex(c.index);
    bool aborted = false;
    TProgressRec progress(aborted);
    EXPECT_EQ(WriteTIFFPage(s, true, b.get(), progress, p), c.pagesAfter);
    EXPECT_EQ(Pages(s), c.pagesAfter);
    EXPECT_EQ(PageWidth(s, c.widthAt), 31) << c.index;
  }
}

// Every cut and every flipped byte of a small 3-page file: an insertion or a replacement either
// succeeds or leaves the stream exactly as it was.
TEST(TiffWrite, DamagedFilesAreLeftAlone) {
  const std::vector<uint8_t> good = ThreePageTiff();
  auto page = Image(3, 2);
  std::vector<std::vector<uint8_t>> inputs;
  // The cuts run from an empty file to one that lacks only its last byte; the complete file is not
  // among them.
  for (size_t cut = 0; cut < good.size(); ++cut) inputs.emplace_back(good.begin(), good.begin() + int64_t(cut));
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> f = good;
    // Inverts all eight bits, so the byte is sure to change whatever its value was.
    f[i] ^= 0xFF;
    inputs.push_back(f);
  }
  int refused = 0;
  for (const auto& input : inputs) {
    for (bool replace : {false, true}) {
      TPixIO io;
      io.PxBitmap()->Assign(*page);
      io.Params().SetImageIndex(1);
      // The stream gets its own copy, because the input is still needed for the second mode and
      // for the comparison after a refusal.
      TPxMemoryStream s{std::vector<uint8_t>(input)};
      const int pages = replace ? io.ReplaceStreamTIFF(s) : io.InsertToStreamTIFF(s);
      if (pages > 0) {
        // A changed byte may lie in pixel data and do no harm, so success is allowed. It must then
        // be free of an abort and leave at least one reachable page.
        EXPECT_FALSE(io.Aborting());
        EXPECT_GE(Pages(s), 1);
      } else {
        ++refused;
        EXPECT_TRUE(io.Aborting());
        // A refusal must not leave even a partly written page behind, so the whole stream is
        // compared and not just its page count.
        ASSERT_EQ(std::vector<uint8_t>(s.Data(), s.Data() + s.Size()), input);
      }
    }
  }
  // Without this the test would also pass if no input had ever reached the refusal branch.
  EXPECT_GT(refused, 0);
}

TEST(TiffWrite, RefusedInsertions) {
  const std::vector<uint8_t> good = ThreePageTiff();
  qbtest::TiffPage loopPage;
  loopPage.Image(2, 2, 1, 8, 1).Long(278, {2});
  loopPage.Blocks = {std::vector<uint8_t>(4, 1)};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"big-endian", qbtest::BuildTiff({loopPage}, true)},
      {"BigTIFF", qbtest::BuildTiff({loopPage}, false, true)},
      {"loop", qbtest::BuildTiff({loopPage, loopPage}, false, false, {-1, 8})},
      {"not a TIFF", std::vector<uint8_t>(64, 'x')},
  };
  // The loop case points the second page back at the first directory.
  {
    // The index is fixed, so the loop case must stay third in the table. The header holds the
    // first directory's offset at byte 4.
    std::vector<uint8_t>& f = cases[2].file;
    const uint32_t first = GetLE32(f.data() + 4);
    // A directory is a two-byte entry count, 12 bytes per entry and then the offset of the next
    // directory. With 10 entries, that link lies 122 bytes after the directory's start.
    const size_t at = first + 2 + 12 * GetLE16(f.data() + first);
    const uint32_t second = GetLE32(f.data() + at);
    const size_t at2 = second + 2 + 12 * GetLE16(f.data() + second);
    // The second directory now leads back to the first, so following the chain would never reach
    // an end.
    PutLE32(f.data() + at2, first);
  }
  for (const Case& c : cases) {
    TPixIO io;
    io.PxBitmap()->Assign(*Image(3, 3));
    TPxMemoryStream s{std::vector<uint8_t>(c.file)};
    EXPECT_EQ(io.InsertToStreamTIFF(s), 0) << c.name;
    EXPECT_TRUE(io.Aborting()) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(s.Data(), s.Data() + s.Size()), c.file) << c.name;
  }
}

// The blocks in this test close each file stream before the next edit or comparison opens the file
// again.
TEST(TiffWrite, FileEditsGoThroughTheSafeWriter) {
  qbtest::ScratchDir dir;
  const auto path = dir / "pages.tif";
  {
    const std::vector<uint8_t> good = ThreePageTiff();
    TPxFileStream f(path, fmCreate);
    f.WriteExact(good.data(), good.size());
  }
  TPixIO io;
  io.PxBitmap()->Assign(*Image(17, 2));
  io.Params().SetImageIndex(0);
  EXPECT_EQ(io.InsertToFileTIFF(path), 4);
  EXPECT_FALSE(io.Aborting());
  {
    TPxFileStream f(path, fmOpenRead);
    EXPECT_EQ(Pages(f), 4);
    EXPECT_EQ(PageWidth(f, 0), 17);
  }
  // After the insertion the widths are 17, 5, 6, 7. Replacing index 2 turns them into 17, 5, 19,
  // 7, and the count stays at 4.
  io.Params().SetImageIndex(2);
  io.PxBitmap()->Assign(*Image(19, 2));
  EXPECT_EQ(io.ReplaceFileTIFF(path), 4);
  {
    TPxFileStream f(path, fmOpenRead);
    EXPECT_EQ(Pages(f), 4);
    EXPECT_EQ(PageWidth(f, 2), 19);
    EXPECT_EQ(PageWidth(f, 1), 5);
  }
  // Refused edits leave the file byte for byte.
  const qbtest::Bytes before = qbtest::ReadFileBytes(path);
  io.Params().TIFF_ByteOrder = ioBigEndian;
  // An unsupported byte order in the parameters gives -1, whereas a file that cannot be followed
  // gives 0 below. Both set Aborting.
  EXPECT_EQ(io.ReplaceFileTIFF(path), -1);
  EXPECT_TRUE(io.Aborting());
  io.Params().TIFF_ByteOrder = ioLittleEndian;
  const auto broken = dir / "broken.tif";
  {
    std::vector<uint8_t> bad = before;
    bad[4] = 0xF0; // the first directory offset points past the end
    TPxFileStream f(broken, fmCreate);
    f.WriteExact(bad.data(), bad.size());
  }
  const qbtest::Bytes brokenBefore = qbtest::ReadFileBytes(broken);
  EXPECT_EQ(io.InsertToFileTIFF(broken), 0);
  EXPECT_EQ(io.ReplaceFileTIFF(broken), 0);
  EXPECT_EQ(qbtest::ReadFileBytes(broken), brokenBefore);
  EXPECT_EQ(qbtest::ReadFileBytes(path), before);
}

TEST(TiffWrite, StreamHeaderAndRelativeOffsets) {
  TPixIO io;
  io.PxBitmap()->Assign(*Image(6, 5));
  io.StreamHeaders = true;
  TPxMemoryStream s;
  // The prefix makes the TIFF start at a position other than zero, so offsets counted from the
  // start of the stream would be wrong.
  s.WriteExact("prefix", 6);
  io.SaveToStreamTIFF(s);
  ASSERT_FALSE(io.Aborting());
  const uint8_t* d = s.Data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 6), 4), "TIFF");
  // The stream header begins at 6 and the TIFF data at 18, so it takes 12 bytes. Its length field
  // at 14 counts the TIFF data alone, without prefix or header.
  EXPECT_EQ(GetLE32(d + 14), uint32_t(s.Size() - 18));
  EXPECT_EQ(s.Position(), s.Size());
  // The offsets count from the TIFF header, so the TIFF data stand alone.
  TPxMemoryStream alone(std::vector<uint8_t>(d + 18, d + s.Size()));
  EXPECT_EQ(Pages(alone), 1);
  EXPECT_EQ(PageWidth(alone, 0), 6);
  TPixIO back;
  back.StreamHeaders = true;
  // Back to the stream header and not to the TIFF data, since loading with StreamHeaders expects
  // to read that header first.
  s.Seek(6);
  EXPECT_EQ(back.LoadFromStreamTIFF(s), 1);
  EXPECT_FALSE(back.Aborting());
  EXPECT_EQ(back.PxBitmap()->Width(), 6);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(GifPages, InsertAndReplaceFrames) {
  qbtest::ScratchDir dir;
  const auto path = dir / "frames.gif";
  TPixIO io;
  io.PxBitmap()->Assign(*Image(8, 6));
  io.SaveToFileGIF(path);
  ASSERT_FALSE(io.Aborting());
  io.PxBitmap()->Assign(*Image(4, 4));
  // Index 5 is past the end both times, so each insertion adds a frame behind the last one.
  io.Params().SetImageIndex(5);
  EXPECT_EQ(io.InsertToFileGIF(path), 2);
  EXPECT_EQ(io.InsertToFileGIF(path), 3);
  EXPECT_EQ(CountFileFrames(path), 3);
  io.PxBitmap()->Assign(*Image(7, 3));
  io.Params().SetImageIndex(1);
  EXPECT_EQ(io.ReplaceFileGIF(path), 3);
  EXPECT_EQ(CountFileFrames(path), 3);
  TPixIO check;
  check.Params().SetImageIndex(1);
  // With raw loading the width read back is the frame's own 7 and not the 8 of the first image.
  check.Params().GIF_RAWLoad = true;
  ASSERT_TRUE(check.LoadFromFile(path));
  EXPECT_EQ(check.PxBitmap()->Width(), 7);

  // A GIF whose blocks cannot be followed is left as it was.
  qbtest::Bytes data = qbtest::ReadFileBytes(path);
  // Losing the last 10 bytes takes away the end of the file's block structure, so the replacement
  // must give up and leave the file alone.
  data.resize(data.size() - 10);
  const auto cut = dir / "cut.gif";
  {
    TPxFileStream f(cut, fmCreate);
    f.WriteExact(data.data(), data.size());
  }
  EXPECT_EQ(io.ReplaceFileGIF(cut), 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(qbtest::ReadFileBytes(cut), data);
}

// Written pages read back by our reader keep their pixels and alpha, for every lossless scheme.
TEST(TiffWrite, RoundTripThroughTheReader) {
  struct Case {
    TPxPixelFormat format;
    bool alpha;
    int bps, spp;
  } layouts[] = {{px24RGB, false, 8, 3}, {px24RGB, true, 8, 3}, {px8g, false, 8, 1},
                 {px1g, false, 1, 1},    {px24RGB, false, 8, 1}};
  const TIOTIFFCompression schemes[] = {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS,
                                        ioTIFF_ZIP, ioTIFF_G4FAX, ioTIFF_G3FAX2D, ioTIFF_CCITT1D};
  for (const Case& c : layouts)
    for (TIOTIFFCompression scheme : schemes) {
      const bool bilevel = c.format == px1g;
      const bool fax = scheme == ioTIFF_G4FAX || scheme == ioTIFF_G3FAX2D || scheme == ioTIFF_CCITT1D;
      // Fax schemes take bilevel pages only; for colour the writer would store the page
      // uncompressed, which the first scheme already covers.
      if (fax && !bilevel) continue;
      SCOPED_TRACE(testing::Message() << c.format << " alpha " << c.alpha << " scheme " << scheme);
      auto b = Image(23, 17, c.format);
      // x / 6 gives 0 to 3 and y / 9 gives 0 or 1, so there are eight colours, well within the 256
      // entries of an 8-bit palette.
      if (c.format == px24RGB && c.spp == 1) // few colours, so the palette is exact
        for (int y = 0; y < 17; ++y)
          for (int x = 0; x < 23; ++x) b->SetPixels(x, y, CreateRGB(uint8_t(x / 6 * 50), uint8_t(y / 9 * 90), 3));
      // The largest alpha is 22 * 11 = 242, so each column has its own value without wrapping.
      if (c.alpha)
        for (int y = 0; y < 17; ++y)
          for (int x = 0; x < 23; ++x) b->AlphaChannel()->Pixels_px8(x, y) = uint8_t(x * 11);
      TPixIO io;
      io.PxBitmap()->Assign(*b);
      io.Params().TIFF_Compression = scheme;
      io.Params().BitsPerSample = c.bps;
      io.Params().SamplesPerPixel = c.spp;
      TPxMemoryStream s;
      io.SaveToStreamTIFF(s);
      ASSERT_FALSE(io.Aborting());
      s.Seek(0);
      TPixIO back;
      ASSERT_GE(back.LoadFromStreamTIFF(s), 1);
      ASSERT_FALSE(back.Aborting());
      EXPECT_EQ(qbtest::RgbBytes(*back.PxBitmap()), qbtest::RgbBytes(*b));
      // ZIP pages are stored without alpha, so for them only the colours can be compared.
      if (c.alpha && scheme != ioTIFF_ZIP) EXPECT_EQ(qbtest::RgbaBytes(*back.PxBitmap()), qbtest::RgbaBytes(*b));
    }
}

// The page-editor slots of the format table.
TEST(TiffWrite, PageEditorRows) {
  TPxMemoryStream s(ThreePageTiff());
  TIOParams p;
  bool aborted = false;
  TProgressRec progress(aborted);
  TPxFailure failure;
  progress.Failure = &failure;
  p.SetImageIndex(1);
  EXPECT_EQ(DeleteTIFFPage(s, p, progress), 2) << failure.Text;
  EXPECT_EQ(Pages(s), 2);
  // Removing the page of width 6 leaves 5 and 7, so the former third page now answers to index 1.
  EXPECT_EQ(PageWidth(s, 1), 7);
  auto b = Image(9, 9);
  s.Seek(0); // the editors work on the TIFF at the stream's position
  EXPECT_EQ(ReplaceTIFFPage(s, *b, p, progress), 2) << failure.Text;
  EXPECT_EQ(PageWidth(s, 1), 9);
  p.SetImageIndex(0);
  s.Seek(0);
  EXPECT_EQ(InsertTIFFPage(s, *b, p, progress), 3);
  EXPECT_FALSE(aborted);
  // Unlike an insertion, a deletion needs an existing page: index 7 is refused with 0 and the
  // stream must stay as it was.
  p.SetImageIndex(7);
  const std::vector<uint8_t> before(s.Data(), s.Data() + s.Size());
  s.Seek(0);
  EXPECT_EQ(DeleteTIFFPage(s, p, progress), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(std::vector<uint8_t>(s.Data(), s.Data() + s.Size()), before);
}

// Without a bitmap only the descriptive tags are written (the EXIF block of other formats): the
// out-of-line values land behind the directory and the entries point there.
TEST(TiffWrite, TagsWithoutABitmap) {
  TIOParams p;
  p.DpiX = 72;
  p.DpiY = 150;
  p.TIFF_ImageDescription = "a longer description";
  auto out = Write(nullptr, p);
  ASSERT_EQ(out->pages, 1);
  EXPECT_DOUBLE_EQ(out->ifd.ReadURational(282, 0, 0), 72);
  EXPECT_DOUBLE_EQ(out->ifd.ReadURational(283, 0, 0), 150);
  EXPECT_EQ(out->ifd.ReadString(270), "a longer description");
  // No width tag may appear, as there is no picture to describe.
  EXPECT_EQ(out->Tag(256), -1);
  // The directory comes right after the header, the values after it.
  EXPECT_EQ(GetLE32(out->stream.Data() + 4), 8u);
}

// Old-style JPEG: the interchange stream, and a strip that starts at its scan.
TEST(TiffWrite, OldStyleJpegLayout) {
  auto b = Image(24, 16);
  TIOParams p;
  p.TIFF_Compression = ioTIFF_OLDJPEG;
  auto out = Write(b.get(), p);
  ASSERT_EQ(out->pages, 1);
  EXPECT_EQ(out->Tag(259), 6);
  // Tags 513 and 514 give the start and length of the whole JPEG stream, and 273 the strip inside
  // it.
  const int64_t jpeg = out->Tag(513), length = out->Tag(514), strip = out->Tag(273);
  EXPECT_GT(strip, jpeg);
  // The strip runs to the end of the JPEG stream. For a stream at 100 that is 500 bytes long and a
  // strip at 400, the byte count would be 200.
  EXPECT_EQ(out->Tag(279), jpeg + length - strip);
  EXPECT_EQ(out->stream.Data()[jpeg], 0xFF);
  EXPECT_EQ(out->stream.Data()[jpeg + 1], 0xD8);
  // FF DA opens the scan, so the strip leaves out the tables that precede it in the stream.
  EXPECT_EQ(out->stream.Data()[strip + 1], 0xDA);
  EXPECT_EQ(out->Tag(512), 1);
  EXPECT_EQ(out->Tag(530, 1), 2);
}
