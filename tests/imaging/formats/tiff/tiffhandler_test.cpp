// TIFF page handler: reading into the model, page and tag edits, writing with offsets rebuilt,
// and the guards against damaged directories.
#include <gtest/gtest.h>

#include <memory>

#include "base/pxbytes.h"
#include "base/pxerror.h"
#include "formats/tiff/tiffhandler.h"
#include "io/pixio.h"
#include "imaging/formats/tiff/tiffbuild.h"
#include "meta/tiffdir.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"

using namespace pixkit;
using qbtest::BuildTiff;
using qbtest::TiffPage;

namespace {

// Red carries x + seed, green y * seed and blue the seed itself, so frames with different seeds
// differ in every pixel and a strip attached to the wrong page shows up. With seed 2, pixel (3, 1)
// is (5, 2, 2).
TPxBitmap Frame(int w, int h, uint8_t seed) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels(x, y, CreateRGB(uint8_t(x + seed), uint8_t(y * seed), seed));
  return b;
}

// Tag 278 (rows per strip) is set to the full height, so the single block of w * h bytes is the
// whole page. A distinct value per page lets a test recognise the pixel data after pages were
// moved.
TiffPage GreyPage(uint32_t w, uint32_t h, uint8_t value) {
  TiffPage p;
  p.Image(w, h, 1, 8, 1).Long(278, {h});
  p.Blocks = {std::vector<uint8_t>(size_t(w) * h, value)};
  return p;
}

// Page widths of a written TIFF as the directory reader sees them.
std::vector<int64_t> Widths(TPxStream& s) {
  std::vector<int64_t> out;
  TPxTIFFFileHeader h;
  if (!ReadTIFFHeader(s, 0, nullptr, h)) return out;
  TPxTIFFIFDReader r;
  r.Attach(s, 0, h);
  const int n = r.CountIFDs(h.FirstIFD);
  for (int i = 0; i < n; ++i) {
    int count = 0;
    r.ReadIFD(i, h.FirstIFD, count);
    out.push_back(r.ReadInteger(256, 0, -1));
  }
  return out;
}

// Follows only the first entry of tags 273 and 279, the strip offset and byte count, so it gives
// the whole pixel data just for pages with one strip. The stream must hold the TIFF header at
// position 0.
std::vector<uint8_t> Strip(TPxStream& s, int page) {
  TPxTIFFFileHeader h;
  ReadTIFFHeader(s, 0, nullptr, h);
  TPxTIFFIFDReader r;
  r.Attach(s, 0, h);
  int count = 0;
  r.ReadIFD(page, h.FirstIFD, count);
  const int64_t off = r.ReadInteger(273, 0, 0), len = r.ReadInteger(279, 0, 0);
  std::vector<uint8_t> data(static_cast<size_t>(len));
  s.ReadAt(off, data.data(), data.size());
  return data;
}

} // namespace

TEST(TiffHandler, PagesFromImagesInOrder) {
  TPxTIFFHandler h;
  for (int i = 0; i < 3; ++i) {
    TPxBitmap b = Frame(10 + i, 4, uint8_t(i + 1));
    ASSERT_TRUE(h.InsertPageAsImage(b, i));
  }
  TPxBitmap first = Frame(7, 4, 9);
  ASSERT_TRUE(h.InsertPageAsImage(first, 0));
  ASSERT_EQ(h.PageCount(), 4);
  TPxMemoryStream all;
  ASSERT_TRUE(h.WriteStream(all));
  EXPECT_EQ(Widths(all), (std::vector<int64_t>{7, 10, 11, 12}));
  EXPECT_EQ(all.Data()[0], 'I');

  TPxMemoryStream one;
  // With a page index, WriteStream puts out that page alone. Index 2 is the frame of width 11,
  // built with seed 2, since the insertion at 0 shifted it up from index 1.
  ASSERT_TRUE(h.WriteStream(one, 2));
  EXPECT_EQ(Widths(one), (std::vector<int64_t>{11}));
  // The strip moved with its page.
  TPxBitmap b = Frame(11, 4, 2);
  // Rows run top down as R, G, B with no padding, 11 * 4 * 3 = 132 bytes. Equality with the strip
  // also shows that an inserted image is stored uncompressed.
  std::vector<uint8_t> expected;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 11; ++x) {
      const TRGB c = b.GetPixels(x, y);
      expected.insert(expected.end(), {c.r, c.g, c.b});
    }
  EXPECT_EQ(Strip(one, 0), expected);
}

TEST(TiffHandler, PageEdits) {
  // Width and grey value are equal on each page, so Widths and Strip both tell which source page
  // ended up where.
  TPxMemoryStream src{BuildTiff({GreyPage(1, 1, 1), GreyPage(2, 1, 2), GreyPage(3, 1, 3)})};
  TPxTIFFHandler h(src);
  ASSERT_EQ(h.PageCount(), 3);
  h.ExchangePage(0, 2);
  h.MovePage(0, 1); // 3 2 1 -> 2 3 1
  TPxTIFFHandler other;
  // Page 2, now the one of width 1, is parked in a second handler, removed from this one and
  // brought back. Position 5 lies past the two pages left, so it lands at the end, and the strip
  // check below shows that the pixels came along through both copies.
  other.InsertPage(-1, h, 2);
  h.DeletePage(2);
  h.InsertPage(5, other, 0);
  h.DeletePage(7); // out of range: nothing
  TPxMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  EXPECT_EQ(Widths(out), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(Strip(out, 2), std::vector<uint8_t>{1});
}

TEST(TiffHandler, TagValues) {
  TiffPage p = GreyPage(2, 2, 0);
  std::vector<uint8_t> abc = {'a', 'b', 'c', 0, 0};
  p.Bytes(270, 2, abc).Set(282, 5, {3, 2}).Short(297, {4, 9});
  TPxMemoryStream src{BuildTiff({p})};
  TPxTIFFHandler h(src);
  const int desc = h.FindTag(0, 270);
  ASSERT_GE(desc, 0);
  EXPECT_EQ(h.GetString(0, desc), "abc");
  EXPECT_EQ(std::get<std::string>(h.GetValue(0, desc)), "abc");
  EXPECT_DOUBLE_EQ(h.GetFloat(0, h.FindTag(0, 282)), 1.5);
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 297), 1), 9);
  // Only indexes 0 and 1 exist in tag 297. A bad value or tag index gives a null pointer, and a
  // page that does not exist gives -1 or a count of 0.
  EXPECT_EQ(h.GetValueRAW(0, h.FindTag(0, 297), 2), nullptr);
  EXPECT_EQ(h.GetValueRAW(0, 99, 0), nullptr);
  EXPECT_EQ(h.GetTagCode(5, 0), -1);
  EXPECT_EQ(h.FindTag(5, 256), -1);
  EXPECT_EQ(h.GetTagsCount(5), 0);

  // The double becomes a pair of 32-bit numbers, 0.5 being 5000 / 10000, with the numerator in the
  // first four bytes.
  ASSERT_TRUE(h.SetValue(0, 283, ttRational, 0.5));
  const int yres = h.FindTag(0, 283);
  const auto* raw = static_cast<const uint8_t*>(h.GetValueRAW(0, yres, 0));
  EXPECT_EQ(GetLE32(raw), 5000u);
  EXPECT_EQ(GetLE32(raw + 4), 10000u);
  EXPECT_DOUBLE_EQ(h.GetFloat(0, yres), 0.5);
  ASSERT_TRUE(h.SetValue(0, 305, ttAscii, std::string("Quiverbook")));
  EXPECT_EQ(h.GetTagLength(0, h.FindTag(0, 305)), 11);
  const uint16_t shorts[3] = {1, 2, 3};
  ASSERT_TRUE(h.SetValueRAW(0, 320, ttShort, 3, shorts));
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 320), 2), 3);

  // Strip, tile, JPEG and sub-directory tags cannot be set, renamed or deleted this way.
  for (int code : {273, 279, 324, 325, 513, 514, 34665, 34853, 40965}) {
    EXPECT_FALSE(h.SetValue(0, code, ttLong, int64_t(1))) << code;
    EXPECT_FALSE(h.SetValueRAW(0, code, ttLong, 1, nullptr)) << code;
  }
  EXPECT_FALSE(h.SetValue(3, 305, ttAscii, std::string("x")));
  EXPECT_FALSE(h.SetValueRAW(0, 305, ttAscii, 0, nullptr));
  EXPECT_FALSE(h.DeleteTag(0, h.FindTag(0, 273)));
  // Renaming is refused in both directions, away from a strip tag and onto one; otherwise tag 305
  // could turn into a second list of strip offsets.
  EXPECT_FALSE(h.ChangeTagCode(0, h.FindTag(0, 279), 280));
  EXPECT_FALSE(h.ChangeTagCode(0, h.FindTag(0, 305), 273));
  EXPECT_TRUE(h.ChangeTagCode(0, h.FindTag(0, 305), 316));
  EXPECT_TRUE(h.DeleteTag(0, h.FindTag(0, 316)));
  EXPECT_EQ(h.FindTag(0, 316), -1);

  TPxMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  out.Seek(0);
  TPxTIFFHandler back(out);
  EXPECT_DOUBLE_EQ(back.GetFloat(0, back.FindTag(0, 283)), 0.5);
  EXPECT_EQ(back.GetString(0, back.FindTag(0, 270)), "abc");
  EXPECT_EQ(back.GetInteger(0, back.FindTag(0, 320), 1), 2);
}

TEST(TiffHandler, Descriptions) {
  EXPECT_STREQ(TPxTIFFHandler::TagDescription(271), "Manufacturer");
  EXPECT_STREQ(TPxTIFFHandler::TagDescription(34665), "Sub EXIF");
  EXPECT_STREQ(TPxTIFFHandler::TagDescription(50706), "DNGVersion");
  EXPECT_STREQ(TPxTIFFHandler::TagDescription(40000), "Unknown");
}

TEST(TiffHandler, ByteOrdersAndBigTiff) {
  TPxMemoryStream be{BuildTiff({GreyPage(2, 2, 5)}, true)};
  TPxMemoryStream le{BuildTiff({GreyPage(3, 2, 6)})};
  TPxMemoryStream big{BuildTiff({GreyPage(3, 2, 6)}, false, true)};
  TPxTIFFHandler h(be);
  EXPECT_FALSE(h.LittleEndian());
  // The inner catch checks the message and throws again, because EXPECT_THROW has to see the
  // exception leave the statement.
  EXPECT_THROW(
      {
        try {
          h.InsertTIFFStream(le, 1);
        } catch (const EPxException& e) {
          EXPECT_STREQ(e.what(), "BigEndian files cannot be merged with LittleEndian content");
          throw;
        }
      },
      EPxException);
  // The refused merge must leave the handler as it was: still one page, written out in its own
  // big-endian order, which 'M' marks.
  EXPECT_EQ(h.PageCount(), 1);
  TPxMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  EXPECT_EQ(out.Data()[0], 'M');
  EXPECT_EQ(Widths(out), std::vector<int64_t>{2});
  EXPECT_EQ(Strip(out, 0), std::vector<uint8_t>(4, 5));

  TPxTIFFHandler l(le);
  // The mismatch is refused in the other direction too, and BigTIFF is refused even though its
  // byte order agrees with the handler's.
  EXPECT_THROW(l.InsertTIFFStream(be, 0), EPxException);
  try {
    l.InsertTIFFStream(big, 0);
    ADD_FAILURE();
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "BigTIFF unsupported by TPxTIFFHandler");
  }
  EXPECT_EQ(l.PageCount(), 1);
  // Data without a TIFF header is an ordinary false, whereas mixed byte orders and BigTIFF raise
  // an exception.
  TPxMemoryStream junk{std::vector<uint8_t>(40, 'x')};
  EXPECT_FALSE(l.InsertTIFFStream(junk, 0));
}

TEST(TiffHandler, DamagedDirectories) {
  // A chain A -> B -> A ends after B.
  std::vector<uint8_t> loop = BuildTiff({GreyPage(1, 1, 1), GreyPage(2, 1, 2)});
  {
    // Bytes 4 to 7 of the header hold the offset of the first directory. A directory is a 2-byte
    // entry count n, n entries of 12 bytes and a 4-byte link to the next one, so the link sits at
    // a + 2 + 12 * n; with 10 entries that is a + 122. Writing a into the link of B closes the
    // loop.
    const uint32_t a = GetLE32(loop.data() + 4);
    const uint32_t b = GetLE32(loop.data() + a + 2 + 12 * GetLE16(loop.data() + a));
    PutLE32(loop.data() + b + 2 + 12 * GetLE16(loop.data() + b), a);
  }
  // An EXIF directory that points at itself, and one that points at its page.
  TiffPage withExif = GreyPage(2, 2, 7);
  withExif.Long(34665, {0}); // patched below
  std::vector<uint8_t> exif = BuildTiff({withExif});
  // Offsets pointing past the end; offsets and counts of different lengths; SubIFDs.
  TiffPage odd = GreyPage(2, 2, 9);
  // Two 4-byte offsets do not fit the 4-byte value field of an entry, so the entry points at an
  // array elsewhere. The patch below relies on this when it follows the field.
  odd.Long(273, {0, 0}); // patched: two offsets, one count
  odd.Long(279, {4});
  odd.Long(330, {8});
  odd.Bytes(700, 1, std::vector<uint8_t>(16, 'x'));
  std::vector<uint8_t> mismatched = BuildTiff({odd});

  // The vectors are copied into the cases, so the patches that follow must go to the file member;
  // changing exif or mismatched from here on would not alter what is read.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int pages;
  } cases[] = {{"loop", loop, 2}, {"exif", exif, 1}, {"mismatched", mismatched, 1}};
  // Self-pointing EXIF: the sub-directory offset is its page's own directory.
  {
    std::vector<uint8_t>& f = cases[1].file;
    const uint32_t a = GetLE32(f.data() + 4);
    for (uint32_t i = 0; i < GetLE16(f.data() + a); ++i)
      if (GetLE16(f.data() + a + 2 + 12 * i) == 34665) PutLE32(f.data() + a + 2 + 12 * i + 8, a);
  }
  {
    std::vector<uint8_t>& f = cases[2].file;
    const uint32_t a = GetLE32(f.data() + 4);
    for (uint32_t i = 0; i < GetLE16(f.data() + a); ++i) {
      uint8_t* e = f.data() + a + 2 + 12 * i;
      if (GetLE16(e) == 700) PutLE32(e + 8, 0xFFFFFF00u); // XMP past the end
      if (GetLE16(e) == 273) {
        const uint32_t arr = GetLE32(e + 8);
        PutLE32(f.data() + arr, 8);  // first strip: the first 4 bytes of the first IFD area
        // Offset 8 stays inside the file, this one is far past its end, and tag 279 has one count
        // for two offsets. The checks below expect a single strip with a single count to remain.
        PutLE32(f.data() + arr + 4, 0xFFFFFFF0u);
      }
    }
  }
  for (const Case& c : cases) {
    TPxMemoryStream s{std::vector<uint8_t>(c.file)};
    TPxTIFFHandler h(s);
    EXPECT_EQ(h.PageCount(), c.pages) << c.name;
    EXPECT_EQ(h.FindTag(0, 34665), -1) << c.name;
    EXPECT_EQ(h.FindTag(0, 330), -1) << c.name;
    EXPECT_EQ(h.FindTag(0, 700), -1) << c.name;
    TPxMemoryStream out;
    ASSERT_TRUE(h.WriteStream(out)) << c.name;
    out.Seek(0);
    TPxTIFFHandler back(out);
    EXPECT_EQ(back.PageCount(), c.pages) << c.name;
    const int strips = back.FindTag(0, 273), counts = back.FindTag(0, 279);
    ASSERT_GE(strips, 0) << c.name;
    EXPECT_EQ(back.GetTagLength(0, strips), 1) << c.name;
    EXPECT_EQ(back.GetTagLength(0, counts), 1) << c.name;
  }
}

TEST(TiffHandler, ExifDirectoryTravelsWithItsPage) {
  TiffPage p = GreyPage(2, 2, 3);
  p.Long(34665, {0});
  std::vector<uint8_t> f = BuildTiff({p});
  // Append an EXIF directory with one out-of-line value and point the page at it.
  while (f.size() % 2) f.push_back(0);
  const uint32_t exifAt = uint32_t(f.size());
  Append16(f, 1);
  // The directory takes 2 + 12 + 4 = 18 bytes, so its text begins at exifAt + 18. The count of 20
  // is the 19 characters of the date plus the closing zero.
  Append16(f, 36867), Append16(f, 2), Append32(f, 20), Append32(f, exifAt + 18);
  Append32(f, 0);
  const std::string date = "2026:12:25 10:00:00";
  f.insert(f.end(), date.begin(), date.end());
  f.push_back(0);
  const uint32_t a = GetLE32(f.data() + 4);
  for (uint32_t i = 0; i < GetLE16(f.data() + a); ++i)
    if (GetLE16(f.data() + a + 2 + 12 * i) == 34665) PutLE32(f.data() + a + 2 + 12 * i + 8, exifAt);
  TPxMemoryStream s(f);
  TPxTIFFHandler h(s);
  ASSERT_GE(h.FindTag(0, 34665), 0);
  TPxMemoryStream out;
  out.WriteExact("pad", 3); // written at an odd position: offsets count from its header
  ASSERT_TRUE(h.WriteStream(out));
  TPxTIFFFileHeader hdr;
  ASSERT_TRUE(ReadTIFFHeader(out, 3, nullptr, hdr));
  TPxTIFFIFDReader r;
  r.Attach(out, 3, hdr);
  int count = 0;
  ASSERT_TRUE(r.ReadIFD(0, hdr.FirstIFD, count));
  const int64_t sub = r.ReadInteger(34665, 0, 0);
  TPxTIFFIFDReader e;
  // The offset in tag 34665 is relative to the header as well, so this second reader needs the
  // same base of 3.
  e.Attach(out, 3, hdr);
  ASSERT_TRUE(e.LoadIFD(uint64_t(sub)));
  EXPECT_EQ(e.ReadString(36867), date);

  qbtest::ScratchDir dir;
  ASSERT_TRUE(h.SaveTagToFile(0, h.FindTag(0, 34665), dir / "exif.bin"));
  const qbtest::Bytes bin = qbtest::ReadFileBytes(dir / "exif.bin");
  // Saving the EXIF tag writes the directory itself and not its offset: at least 18 bytes,
  // beginning with the entry count. Saving tag 273 likewise writes the pixels, 2 * 2 bytes of
  // value 3.
  ASSERT_GE(bin.size(), 18u);
  EXPECT_EQ(GetLE16(bin.data()), 1);
  ASSERT_TRUE(h.SaveTagToFile(0, h.FindTag(0, 273), dir / "strip.bin"));
  EXPECT_EQ(qbtest::ReadFileBytes(dir / "strip.bin"), std::vector<uint8_t>(4, 3));
}

TEST(TiffHandler, WriteFileKeepsTheOldFileOnFailure) {
  qbtest::ScratchDir dir;
  const auto path = dir / "keep.tif";
  {
    TPxFileStream f(path, fmCreate);
    f.WriteExact("old", 3);
  }
  TPxTIFFHandler empty;
  EXPECT_FALSE(empty.WriteFile(path)); // no page: nothing to write
  EXPECT_EQ(qbtest::ReadFileBytes(path), (qbtest::Bytes{'o', 'l', 'd'}));
  TPxBitmap b = Frame(3, 3, 1);
  ASSERT_TRUE(empty.InsertPageAsImage(b, 0));
  int finished = 0, lastPercent = -1;
  empty.OnFinishWork = [&](void*) { ++finished; };
  // lastPercent starts at -1, so ending at 0 shows both that progress was reported and that the
  // last report sets it back to 0.
  empty.OnProgress = [&](void*, int p) { lastPercent = p; };
  EXPECT_TRUE(empty.WriteFile(path));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(lastPercent, 0);
  TPxTIFFHandler back;
  EXPECT_TRUE(back.ReadFile(path));
  EXPECT_EQ(back.PageCount(), 1);
  EXPECT_FALSE(back.ReadFile(dir / "missing.tif"));
}

// An old-style JPEG page: with the stream's length the stream carries the page; without it the
// strips do, and the unpaired stream offset is dropped.
TEST(TiffHandler, OldStyleJpegPages) {
  for (bool withLength : {true, false}) {
    TiffPage p;
    p.Image(8, 8, 3, 8, 6, 6).Long(278, {8});
    // The block is a start of image (FF D8), a scan marker (FF DA) with two bytes, and an end of
    // image (FF D9). Tags 513 and 514 describe the same 8 bytes as a stream at offset 8, straight
    // after the file header.
    p.Blocks = {std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 1, 2, 0xFF, 0xD9}};
    p.Long(513, {8});
    if (withLength) p.Long(514, {8});
    TPxMemoryStream s{BuildTiff({p})};
    TPxTIFFHandler h(s);
    ASSERT_EQ(h.PageCount(), 1);
    // Exactly one description of the data survives the read: the stream with tag 513, or the
    // strips with tag 273. In the first case the writer makes the strip tag anew, since Strip
    // finds it in the output.
    EXPECT_EQ(h.FindTag(0, 513) >= 0, withLength);
    EXPECT_EQ(h.FindTag(0, 273) >= 0, !withLength);
    TPxMemoryStream out;
    ASSERT_TRUE(h.WriteStream(out));
    out.Seek(0);
    // Written back, the strip starts at the scan of the stream (or is the old strip).
    const std::vector<uint8_t> expected =
        withLength ? std::vector<uint8_t>{0xFF, 0xDA, 1, 2, 0xFF, 0xD9}
                   : std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 1, 2, 0xFF, 0xD9};
    EXPECT_EQ(Strip(out, 0), expected) << withLength;
    out.Seek(0);
    TPxTIFFHandler back(out);
    EXPECT_EQ(back.FindTag(0, 513) >= 0, withLength);
  }
}

TEST(TiffHandler, PagesFromFilesOfAnyFormatAndBack) {
  qbtest::ScratchDir dir;
  TPxBitmap b = Frame(12, 8, 3);
  {
    TPixIO io;
    io.PxBitmap()->Assign(b);
    io.SaveToFile(dir / "a.png");
    io.SaveToFile(dir / "b.jpg");
  }
  TPxTIFFHandler h;
  ASSERT_TRUE(h.InsertPageAsFile(dir / "a.png", 0));
  ASSERT_TRUE(h.InsertPageAsFile(dir / "b.jpg", 1));
  EXPECT_FALSE(h.InsertPageAsFile(dir / "missing.png", 0));
  ASSERT_EQ(h.PageCount(), 2);
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 259)), 1);
  EXPECT_EQ(h.GetInteger(1, h.FindTag(1, 259)), 7); // a JPEG stays JPEG-compressed
  TPxBitmap page;
  ASSERT_TRUE(h.GetPageBitmap(page, 0));
  // PNG is lossless, so these pixels must match exactly; the page from the JPEG file is held only
  // to its width.
  EXPECT_EQ(qbtest::RgbBytes(page), qbtest::RgbBytes(b));
  ASSERT_TRUE(h.GetPageBitmap(page, 1));
  EXPECT_EQ(page.Width(), 12);
  EXPECT_FALSE(h.GetPageBitmap(page, 2));
}

// Damaged files whose strips all cover the whole file, or whose pages share one long strip list,
// are read without copying the file over and over.
TEST(TiffHandler, SharedStripListsAreBounded) {
  TiffPage p = GreyPage(64, 64, 1);
  p.Blocks = {std::vector<uint8_t>(4096, 1)};
  // Taken at their word, four pages of 2000 strips of 1 GiB each come to 8000 GiB, though every
  // strip starts at the same offset 8.
  std::vector<uint64_t> offsets(2000, 8), counts(2000, 1u << 30);
  p.Long(273, offsets).Long(279, counts);
  std::vector<uint8_t> f = BuildTiff({p, p, p, p});
  TPxMemoryStream s(f);
  TPxTIFFHandler h(s);
  ASSERT_EQ(h.PageCount(), 4);
  uint64_t total = 0;
  for (int page = 0; page < 4; ++page) {
    const int strips = h.FindTag(page, 279);
    for (int i = 0; i >= 0 && strips >= 0 && i < h.GetTagLength(page, strips); ++i)
      total += uint64_t(h.GetInteger(page, strips, i));
  }
  // The strip lengths kept over all pages may add up to twice the file size plus 1 MiB, so the
  // data held stays in proportion to the input.
  EXPECT_LE(total, 2 * f.size() + (1u << 20));
}
