// Crop and clipboard: selection semantics, the written layouts, paste order and the checks on
// blocks that other programs put on the clipboard.
#include <gtest/gtest.h>

#include <cstring>

#include "fakehost.h"
#include "io/pixio.h"
#include "base/pxstreams.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "proc/pixproc.h"
#include "proc/pixproc_clipformats.h"

using namespace pixkit;
using pxtest::FakeClipboard;
using pxtest::FakeViewer;
using pxtest::Gradient;
using pxtest::SamePixels;

namespace {

// Reads four bytes lowest first, as the block headers store their numbers: 36 00 00 00 (hex) gives
// 54. The indexing is unchecked, so the caller must know that at + 3 lies inside the block.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

class ClipTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The copy formats are a process-wide setting that one of these tests changes. The value is
    // kept here and put back in TearDown, so no other test sees the change.
    savedFormats = PxGlobals().ClipboardCopyFormats;
    proc.SetClipboard(&clip);
    proc.AutoUndo = false;
    // The two resolutions differ so that a swap of the horizontal and vertical values in a written
    // header shows up.
    viewer.dpiX = 96;
    viewer.dpiY = 72;
  }
  void TearDown() override { PxGlobals().ClipboardCopyFormats = savedFormats; }

  // The image the clipboard's BMP block holds.
  TPxBitmap ClipBmp() {
    // Decodes the block instead of comparing bytes, so tests can check pixels without knowing the
    // row order. A missing block makes at() throw, which fails the test. The check is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    TPxBitmap b;
    int dx = 0, dy = 0;
    const auto& data = clip.blocks.at(kPxMimeBmp);
    EXPECT_TRUE(PxDecodeBmp(data.data(), data.size(), b, dx, dy));
    return b;
  }

  unsigned savedFormats = 0;
  TPxBitmap image = Gradient(100, 50);
  FakeViewer viewer;
  FakeClipboard clip;
  // Keeps the addresses of image and viewer, so it is declared after them: they are built before
  // it and destroyed after it.
  TPixProc proc{&image, &viewer};
};

TEST_F(ClipTest, CopyWholeImageWritesThreeFormats) {
  ASSERT_TRUE(proc.SelCopyToClip());
  ASSERT_EQ(clip.blocks.size(), 3u);
  const auto& bmp = clip.blocks.at(kPxMimeBmp);
  // 14 bytes of file header, 40 of info header, 50 rows of 300 bytes and 4 bytes at the end:
  // 15058. A row is 100 pixels of 3 bytes, already a multiple of 4, so it needs no padding.
  ASSERT_EQ(bmp.size(), 14u + 40 + 300 * 50 + 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(U32(bmp, 10), 54u); // pixel data right after the header
  EXPECT_EQ(U32(bmp, 14), 40u);
  EXPECT_EQ(U32(bmp, 18), 100u);
  EXPECT_EQ(U32(bmp, 22), 50u);
  EXPECT_EQ(bmp[28], 24);
  // The header counts whole pixels per metre and the fraction is dropped: 96 dpi is 3779.5 and is
  // stored as 3779, 72 dpi is 2834.6 and is stored as 2834.
  EXPECT_EQ(U32(bmp, 14 + 24), uint32_t(96 * 39.3700787));
  EXPECT_EQ(U32(bmp, 14 + 28), uint32_t(72 * 39.3700787));
  // Bottom-up rows: the file's first row is the image's last.
  EXPECT_EQ(bmp[54 + 3 * 7 + 2], 7);  // red of (7, 49)
  // Pixels are stored blue, green, red. Pixel 7 of the first stored row starts at 54 + 21 = 75, so
  // green is byte 76 and red byte 77. The gradient holds x in red and y in green here, which gives
  // 7 and 49.
  EXPECT_EQ(bmp[54 + 3 * 7 + 1], 49); // green
  // 72 bytes besides the rows. The image has no alpha channel, so nothing is added for one.
  EXPECT_EQ(clip.blocks.at(kPxMimeRaw).size(), 72u + 300 * 50 + 0);

  TPxBitmap png;
  const auto& pngData = clip.blocks.at(kPxMimePng);
  ASSERT_TRUE(PxDecodeImage(pngData.data(), pngData.size(), ioPNG, png));
  EXPECT_TRUE(SamePixels(png, image));
  EXPECT_TRUE(SamePixels(ClipBmp(), image));
}

TEST_F(ClipTest, CopyFormatsFollowTheSetting) {
  PxGlobals().ClipboardCopyFormats = pxcfPNG;
  ASSERT_TRUE(proc.SelCopyToClip());
  // The BMP block is written first even though only the PNG flag is set; the raw block is left
  // out.
  EXPECT_EQ(clip.order, (std::vector<std::string>{kPxMimeBmp, kPxMimePng}));
}

TEST_F(ClipTest, CopySelectionWritesItsBox) {
  // The corners are inclusive: columns 20 to 29 and rows 5 to 14 make a box of 10 x 10.
  viewer.SelectRect(100, 50, 20, 5, 29, 14);
  ASSERT_TRUE(proc.SelCopyToClip());
  const TPxBitmap box = ClipBmp();
  ASSERT_EQ(box.Width(), 10);
  ASSERT_EQ(box.Height(), 10);
  EXPECT_EQ(box.GetPixels(0, 0), image.GetPixels(20, 5));
  EXPECT_EQ(box.GetPixels(9, 9), image.GetPixels(29, 14));
  EXPECT_TRUE(viewer.selected); // copying keeps the selection
}

TEST_F(ClipTest, NothingIsCopiedWhenItCannotBe) {
  clip.available = false;
  EXPECT_FALSE(proc.SelCopyToClip());
  clip.available = true;
  // One pixel of width is too little for a copy, whatever the height. Both refusals must leave the
  // clipboard without a block.
  TPxBitmap tiny(1, 9, px24RGB);
  proc.SetPxBitmap(&tiny);
  EXPECT_FALSE(proc.SelCopyToClip());
  EXPECT_TRUE(clip.blocks.empty());
}

TEST_F(ClipTest, CutNeedsASelection) {
  const TPxBitmap before = image;
  // Unlike a copy, which takes the whole image when nothing is selected, a cut without a selection
  // is refused and changes neither image nor clipboard.
  EXPECT_FALSE(proc.SelCutToClip());
  EXPECT_TRUE(clip.blocks.empty());
  EXPECT_TRUE(SamePixels(image, before));
}

TEST_F(ClipTest, CutFillsTheSelectionWithTheBackground) {
  // Colours given as one number hold red in the lowest byte, the reverse of the usual web
  // notation, so 0x0000FF is compared with CreateRGB(255, 0, 0) below.
  viewer.background = 0x0000FF; // red
  viewer.SelectRect(100, 50, 10, 10, 19, 19);
  // The cut changes the image in place, so the expected pixels have to come from a copy made
  // beforehand.
  const TPxBitmap before = image;
  ASSERT_TRUE(proc.SelCutToClip());
  EXPECT_EQ(ClipBmp().Width(), 10);
  EXPECT_EQ(ClipBmp().GetPixels(0, 0), before.GetPixels(10, 10));
  EXPECT_EQ(image.GetPixels(10, 10), CreateRGB(255, 0, 0));
  EXPECT_EQ(image.GetPixels(19, 19), CreateRGB(255, 0, 0));
  // The nearest pixels outside the box on either side: columns 10 to 19 are filled, 20 and 9 must
  // keep their colour.
  EXPECT_EQ(image.GetPixels(20, 19), before.GetPixels(20, 19));
  EXPECT_EQ(image.GetPixels(9, 10), before.GetPixels(9, 10));

  // A selection flag with an empty mask cuts the whole image.
  viewer.mask.Allocate(100, 50, 1);
  viewer.selected = true;
  ASSERT_TRUE(proc.SelCutToClip(true, false));
  // This pixel lies far outside the first selection, so only a fill of the whole image can have
  // made it red.
  EXPECT_EQ(image.GetPixels(60, 40), CreateRGB(255, 0, 0));
}

TEST_F(ClipTest, CutAlphaClearsTheSelectedAlpha) {
  viewer.alphaShown = true;
  viewer.SelectRect(100, 50, 0, 0, 4, 4);
  ASSERT_TRUE(proc.SelCutToClip(true, true));
  // The image starts without an alpha channel, so the cut has to create one: 0 inside the selected
  // 5 x 5 box and 255 everywhere else, as the neighbour at (5, 4) shows.
  ASSERT_NE(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetAlpha(4, 4), 0);
  EXPECT_EQ(image.GetAlpha(5, 4), 255);
}

TEST_F(ClipTest, CropToAnEllipse) {
  viewer.background = 0x000000;
  // The ellipse spans columns 20 to 40 and rows 14 to 26, so the cropped image must be 21 x 13 and
  // the centre (30, 20) moves to (10, 6).
  const int cx = 30, cy = 20, rx = 10, ry = 6;
  viewer.mask.Allocate(100, 50, 8);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
      // The test includes the value 1, so the outermost points such as (20, 20) and (30, 14)
      // belong to the mask. Without them the bounding box would be smaller than 21 x 13. The
      // corner (20, 14) gives 1 + 1 = 2 and stays outside.
      if (dx * dx + dy * dy <= 1) viewer.mask.SetPixel(x, y, 255);
    }
  viewer.selected = true;
  const TPxBitmap before = image;
  proc.CropSel();
  ASSERT_EQ(image.Width(), 21);
  ASSERT_EQ(image.Height(), 13);
  EXPECT_EQ(image.GetPixels(10, 6), before.GetPixels(30, 20)); // centre
  EXPECT_EQ(image.GetPixels(0, 0), TRGB{});                    // corner outside
  EXPECT_EQ(image.GetPixels(20, 12), TRGB{});
  // The area outside the ellipse has been painted with the viewer's background, so no transparency
  // is left to store.
  EXPECT_EQ(image.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(viewer.selected);
  EXPECT_EQ(viewer.deselects, 1);
}

TEST_F(ClipTest, CropWithoutSelectionOnlyRepaints) {
  proc.CropSel();
  EXPECT_EQ(image.Width(), 100);
  EXPECT_EQ(viewer.repaints, 1);
}

TEST_F(ClipTest, PasteBmpOnlyReplacesTheImage) {
  TPxBitmap grey(7, 5, px8g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) grey.Scanline(y)[x] = uint8_t(x * 30 + y);
  // A value that neither block carries, so the resolution checked below must have come from the
  // clipboard.
  image.Params().DpiX = 300;
  // The same MIME type may hold a complete BMP file or only the DIB that follows the file header.
  // Both have to paste alike.
  for (bool fileHeader : {true, false}) {
    clip.blocks.clear();
    clip.order.clear();
    clip.Put(kPxMimeBmp,
             fileHeader ? PxEncodeBmpFile(grey, 150, 200) : PxEncodeDib(grey, 150, 200));
    ASSERT_TRUE(proc.SelPasteFromClip());
    ASSERT_EQ(image.PixelFormat(), px24RGB);
    ASSERT_EQ(image.Width(), 7);
    // The grey value is 3 * 30 + 2 = 92. With no selection the pasted picture replaces the image,
    // and 8-bit grey arrives as 24-bit colour with three equal channels.
    EXPECT_EQ(image.GetPixels(3, 2), CreateRGB(92, 92, 92));
    // 150 dpi is 5905.5 pixels per metre. Stored as 5905 it reads back as 149.99, so the decoder
    // has to round to the nearest whole number instead of cutting off the fraction.
    EXPECT_EQ(image.Params().DpiX, 150);
    EXPECT_EQ(image.Params().DpiY, 200);
  }
}

TEST_F(ClipTest, PasteOrderRawPngBmpThenOthers) {
  // Every picture has its own width, so the width after a paste tells which block was used. This
  // also works for the JPEG, whose pixels do not survive exactly.
  const TPxBitmap a = Gradient(3, 3), b = Gradient(4, 4), c = Gradient(5, 5), d = Gradient(6, 6);
  std::vector<uint8_t> png, jpeg;
  ASSERT_TRUE(PxEncodePng(b, 72, 72, png));
  {
    TPxBitmap copy = d;
    TPixIO io(copy);
    TPxMemoryStream s;
    io.SaveToStream(s, ioJPEG);
    ASSERT_FALSE(io.Aborting());
    jpeg.assign(s.Data(), s.Data() + s.Size());
  }
  // The blocks are put in the reverse of the expected order, with the unusable text first, so a
  // paste that simply took the first block offered would fail.
  clip.Put("text/plain", {'h', 'i'});
  clip.Put("image/jpeg", jpeg);
  clip.Put(kPxMimeBmp, PxEncodeBmpFile(c, 72, 72));
  clip.Put(kPxMimePng, png);
  clip.Put(kPxMimeRaw, PxEncodeRaw(a));
  const std::pair<const char*, int> steps[] = {
      {kPxMimeRaw, 3}, {kPxMimePng, 4}, {kPxMimeBmp, 5}, {"image/jpeg", 6}};
  for (auto [mime, width] : steps) {
    ASSERT_TRUE(proc.SelPasteFromClip()) << mime;
    EXPECT_EQ(image.Width(), width) << mime;
    // Removing the block just used lets the next one in the order of preference come up.
    clip.blocks.erase(mime);
  }
  // Only the text block is left. The paste must fail and keep the picture of the last successful
  // one, 6 pixels wide.
  EXPECT_FALSE(proc.SelPasteFromClip());
  EXPECT_EQ(image.Width(), 6);
}

TEST_F(ClipTest, BadBlocksArePassedOver) {
  std::vector<uint8_t> raw = PxEncodeRaw(Gradient(6, 4));
  raw.resize(raw.size() - 10); // rows cut short
  std::vector<uint8_t> bmp = PxEncodeBmpFile(Gradient(9, 9), 72, 72);
  // The complete file has 54 + 9 * 28 + 4 = 310 bytes, since each row of 27 bytes is padded to 28.
  bmp.resize(200); // far less than the header promises
  clip.Put(kPxMimeRaw, raw);
  clip.Put(kPxMimePng, {0x89, 'P', 'N', 'G', 1, 2, 3});
  clip.Put(kPxMimeBmp, bmp);
  EXPECT_FALSE(proc.SelPasteFromClip());
  // The old image must still be there after every block has failed, so a block is not allowed to
  // change it before it has been decoded.
  EXPECT_EQ(image.Width(), 100);

  // The raw and PNG blocks are still damaged. A good BMP after them must be reached, so a bad
  // block moves the paste on to the next format instead of ending it.
  clip.Put(kPxMimeBmp, PxEncodeBmpFile(Gradient(9, 9), 72, 72));
  ASSERT_TRUE(proc.SelPasteFromClip());
  EXPECT_EQ(image.Width(), 9);
}

TEST_F(ClipTest, PasteIntoTheSelectionStretchesAndMergesAlpha) {
  TPxBitmap pasted(2, 2, px24RGB, double(0xFF0000)); // blue
  TPxBitmap* alpha = pasted.AlphaChannel();
  alpha->Scanline(0)[1] = 0; // top-right transparent
  // The alpha byte was written directly into the row, so the flag that calls the channel fully
  // opaque is cleared by hand to match.
  alpha->SetFull(false);
  clip.Put(kPxMimeRaw, PxEncodeRaw(pasted));
  // The selection is 4 x 4 and the picture 2 x 2, so each pasted pixel covers a 2 x 2 block. The
  // transparent top-right one covers columns 12 and 13 of rows 10 and 11, where the image must
  // show through.
  viewer.SelectRect(100, 50, 10, 10, 13, 13);
  const TPxBitmap before = image;
  ASSERT_TRUE(proc.SelPasteFromClip());
  EXPECT_EQ(image.Width(), 100);
  const TRGB blue = CreateRGB(0, 0, 255);
  EXPECT_EQ(image.GetPixels(10, 10), blue);
  EXPECT_EQ(image.GetPixels(11, 13), blue);
  EXPECT_EQ(image.GetPixels(13, 13), blue);
  EXPECT_EQ(image.GetPixels(12, 10), before.GetPixels(12, 10)); // transparent part
  EXPECT_EQ(image.GetPixels(13, 11), before.GetPixels(13, 11));
  EXPECT_EQ(image.GetPixels(14, 14), before.GetPixels(14, 14)); // outside
  // The pasted alpha only decides how pixels are mixed. It must not give the target an alpha
  // channel of its own.
  EXPECT_EQ(image.AlphaChannelOpt(), nullptr);

  // The transparent pixel is blue as well, so ignoring the alpha turns (12, 10) blue.
  proc.SelPasteFromClip(false); // without merging every selected pixel is pasted
  EXPECT_EQ(image.GetPixels(12, 10), blue);
}

TEST_F(ClipTest, PasteIntoAPaletteImageMapsToItsPalette) {
  TPxBitmap pal(20, 20, px8p, 0);
  pal.SetPalette(0, CreateRGB(0, 0, 0));
  pal.SetPalette(1, CreateRGB(250, 0, 0));
  pal.SetPaletteUsed(2);
  proc.SetPxBitmap(&pal);
  // The pasted red of 240 is not in the palette. Entry 1 with 250 is 10 away and entry 0, black,
  // is 240 away, so index 1 has to be chosen.
  clip.Put(kPxMimeRaw, PxEncodeRaw(TPxBitmap(3, 3, px24RGB, double(0x0000F0))));
  viewer.SelectRect(20, 20, 2, 2, 4, 4);
  ASSERT_TRUE(proc.SelPasteFromClip());
  EXPECT_EQ(pal.PixelFormat(), px8p);
  EXPECT_EQ(pal.Scanline(3)[3], 1);
  // Just outside the selection, which ends at column and row 4, the old index stays.
  EXPECT_EQ(pal.Scanline(5)[5], 0);
}

TEST_F(ClipTest, PasteWhenTheClipboardIsClosedOrEmpty) {
  clip.available = false;
  EXPECT_FALSE(proc.SelPasteFromClip());
  clip.available = true;
  EXPECT_FALSE(proc.SelPasteFromClip());
  // A paste that finds nothing must still close the clipboard it opened.
  EXPECT_FALSE(clip.open);
}

} // namespace

// ---- The raw layout on its own

namespace {

// Builds a small picture whose bytes depend on column and row, so that shifted or swapped rows are
// noticed. The bytes are written without regard to the pixel format and wrap at 256: byte 20 of
// row 2 is 262, stored as 6.
TPxBitmap RawSample(TPxPixelFormat f, bool alpha) {
  TPxBitmap b(9, 4, f);
  for (int y = 0; y < 4; ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) b.Scanline(y)[i] = uint8_t(i * 13 + y);
  if (f == px8p) {
    for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), 7));
    // Fewer colours than the 256 entries filled in, so the count in use has to survive separately
    // from the table.
    b.SetPaletteUsed(200);
  }
  if (alpha) {
    b.AlphaChannel()->Fill(255);
    b.AlphaChannel()->Scanline(2)[5] = 3;
    // The single byte of 3 was written directly into a row. SyncFull brings the channel's opaque
    // flag in line with the data, and the round trip test relies on that flag being false.
    b.AlphaChannel()->SyncFull();
  }
  return b;
}

TEST(RawLayout, RoundTripIsExact) {
  for (TPxPixelFormat f :
       {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB})
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << f << " alpha " << alpha);
      TPxBitmap src = RawSample(f, alpha);
      src.BlackValue = 3;
      src.WhiteValue = 200;
      const std::vector<uint8_t> raw = PxEncodeRaw(src);
      const size_t p = f == px8p ? 256 : 0;
      // The palette takes three bytes for each of 256 entries, and only in px8p. Alpha rows of 9
      // bytes are padded to 12, and one further byte comes with them. For px8p with alpha this
      // makes 72 + 768 + 48 + 49 = 937.
      EXPECT_EQ(raw.size(), 72 + 3 * p + size_t(src.RowLen()) * 4 + (alpha ? 12 * 4 + 1 : 0));
      TPxBitmap back;
      ASSERT_TRUE(PxDecodeRaw(raw.data(), raw.size(), back));
      EXPECT_TRUE(SamePixels(back, src));
      EXPECT_EQ(back.BlackValue, 3);
      EXPECT_EQ(back.WhiteValue, 200);
      EXPECT_FALSE(back.Modified());
      if (f == px8p) {
        EXPECT_EQ(back.GetPalette(10), CreateRGB(10, 245, 7));
        EXPECT_EQ(back.PaletteUsed(), 200);
      }
      ASSERT_EQ(back.AlphaChannelOpt() != nullptr, alpha);
      if (alpha) {
        EXPECT_EQ(back.GetAlpha(5, 2), 3);
        EXPECT_FALSE(back.AlphaChannelOpt()->Full());
      }
    }
}

TEST(RawLayout, EveryTruncationIsRejected) {
  // This sample has a palette, rows and an alpha channel, so the cuts fall into every optional
  // part of the layout as well as the header.
  const std::vector<uint8_t> raw = PxEncodeRaw(RawSample(px8p, true));
  for (size_t n = 0; n < raw.size(); ++n) {
    TPxBitmap b = Gradient(2, 2);
    ASSERT_FALSE(PxDecodeRaw(raw.data(), n, b)) << n;
    // The decoder may write to its output only once the whole block has been accepted. A caller
    // can therefore keep its old image after a failure.
    ASSERT_EQ(b.Width(), 2); // untouched
  }
}

// Offsets of the raw header fields (no palette).
constexpr size_t kPal = 16, kWidth = 20, kHeight = 24, kFormat = 28, kAlign = 67;

TEST(RawLayout, HeaderFieldsAreChecked) {
  const std::vector<uint8_t> good = PxEncodeRaw(RawSample(px24RGB, false));
  // Returns a copy of the good block with the lowest bytes of v written at one offset, lowest byte
  // first: 300 in four bytes becomes 2C 01 00 00. Each bad block thus differs from a valid one in
  // a single field.
  auto patched = [&](size_t at, uint32_t v, int bytes) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  const std::vector<uint8_t> bad[] = {
      patched(0, 'X', 1),              // wrong characters
      patched(12, 0x80000000u, 4),     // negative version
      patched(kPal, 300, 4),           // palette too long
      patched(kPal, 2, 4),             // palette that eats into the fields
      patched(kWidth, 0, 4),           // zero width
      patched(kWidth, 0x7FFFFFFF, 4),  // huge width
      patched(kHeight, 100000, 4),     // more rows than the block holds
      patched(kHeight, 0xFFFFFFFF, 4), // negative height
      patched(kFormat, 0, 1),          // pxNull
      patched(kFormat, 11, 1),         // unknown format
      patched(kAlign, 12, 4),          // alignment not in bytes
      patched(kAlign, 0, 4),
      patched(good.size() - 1, 2, 1), // alpha flag neither 0 nor 1
      patched(good.size() - 1, 1, 1), // alpha promised but missing
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    TPxBitmap b;
    EXPECT_FALSE(PxDecodeRaw(bad[i].data(), bad[i].size(), b)) << i;
  }
  TPxBitmap b;
  // The unpatched block must decode; otherwise the rejections above would prove nothing about the
  // patched fields.
  ASSERT_TRUE(PxDecodeRaw(good.data(), good.size(), b));
  EXPECT_FALSE(PxDecodeRaw(nullptr, 100, b));
}

TEST(RawLayout, OlderVersionsCarrySixteenOffsetBytes) {
  std::vector<uint8_t> raw = PxEncodeRaw(RawSample(px8g, false));
  raw[12] = 0x29, raw[13] = 0x35, raw[14] = 0, raw[15] = 0; // 13609
  // The older layout is four bytes longer at this point, which moves the later fields: the
  // alignment at 67 is now at 71. The decoder has to choose the positions by the version number.
  raw.insert(raw.begin() + 62, {0, 0, 0, 0});
  TPxBitmap b;
  ASSERT_TRUE(PxDecodeRaw(raw.data(), raw.size(), b));
  EXPECT_TRUE(SamePixels(b, RawSample(px8g, false)));
}

TEST(DibLayout, FormatsAndTables) {
  TPxBitmap mono(10, 3, px1g, 0);
  mono.SetPixels_px1g(1, 0, true);
  const std::vector<uint8_t> dib = PxEncodeDib(mono, 96, 96);
  // Header 40, two table entries of 4 bytes, three rows and 4 bytes at the end: 64. Ten pixels
  // need 2 bytes, and each row is padded to 4.
  ASSERT_EQ(dib.size(), 40u + 8 + 4 * 3 + 4);
  EXPECT_EQ(dib[14], 1);
  // The table is black, then white, so a set bit means white.
  EXPECT_EQ(U32(dib, 40), 0u);
  EXPECT_EQ(U32(dib, 44), 0xFFFFFFFFu);
  TPxBitmap back;
  int dx = 0, dy = 0;
  ASSERT_TRUE(PxDecodeBmp(dib.data(), dib.size(), back, dx, dy));
  EXPECT_EQ(back.PixelFormat(), px1g);
  EXPECT_TRUE(back.Pixels_px1g(1, 0));
  EXPECT_FALSE(back.Pixels_px1g(0, 0));
  EXPECT_EQ(dx, 96);

  TPxBitmap wide(5, 2, px48RGB);
  const std::vector<uint8_t> converted = PxEncodeDib(wide, 72, 72);
  // A DIB is written with 24 bits for this 48-bit source. Five pixels take 15 bytes, padded to 16
  // for each of the two rows.
  EXPECT_EQ(converted[14], 24);
  EXPECT_EQ(converted.size(), 40u + 16 * 2 + 4);
}

TEST(DibLayout, HostileHeadersAreRejected) {
  // A valid block of 92 bytes without a file header, so the offsets patched below count from the
  // info header: size at 0, width at 4, height at 8 and colours used at 32. A table of 100 colours
  // alone would need 400 bytes.
  std::vector<uint8_t> dib = PxEncodeDib(Gradient(4, 4), 72, 72);
  auto with = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = dib;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  const std::vector<uint8_t> bad[] = {
      with(0, 4000),        // header larger than the block
      with(4, 0x10000),     // width beyond the data
      with(8, 0x7FFFFFFF),  // height beyond the data
      with(32, 0x7FFFFFFF), // colours used
      with(32, 100),        // a colour table that leaves too few bytes for the rows
      std::vector<uint8_t>(dib.begin(), dib.begin() + 30),
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    TPxBitmap b;
    int dx = 0, dy = 0;
    EXPECT_FALSE(PxDecodeBmp(bad[i].data(), bad[i].size(), b, dx, dy)) << i;
  }
}

} // namespace

namespace {

TEST(DibLayout, InvertedMonochromeTable) {
  std::vector<uint8_t> dib = PxEncodeDib(TPxBitmap(8, 2, px1g, 0), 72, 72);
  // Table white, black: a set bit is black.
  const uint8_t table[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  // Only the table is swapped; the stored bits keep their values. Since a set bit in px1g is
  // white, the decoder has to invert the bits to keep the colours right.
  std::memcpy(dib.data() + 40, table, 8);
  dib[48 + 4] = 0x80; // top row (stored last), first pixel bit set
  TPxBitmap b;
  int dx = 0, dy = 0;
  ASSERT_TRUE(PxDecodeBmp(dib.data(), dib.size(), b, dx, dy));
  ASSERT_EQ(b.PixelFormat(), px1g);
  EXPECT_EQ(b.GetPixels(0, 0), TRGB{});
  EXPECT_EQ(b.GetPixels(1, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(b.GetPixels(0, 1), CreateRGB(255, 255, 255));
}

// Mutated blocks of every layout: decoding may fail but must stay inside the data (run under
// the sanitizers) and must leave a usable image when it succeeds.
TEST(ClipboardBlocks, MutationsNeverReadOutside) {
  TPxBitmap pal(13, 7, px8p, 3);
  pal.AlphaChannel()->Fill(100);
  const std::vector<std::vector<uint8_t>> seeds = {
      PxEncodeRaw(pal), PxEncodeRaw(Gradient(9, 5)), PxEncodeDib(pal, 72, 72),
      PxEncodeDib(Gradient(7, 3), 72, 72), PxEncodeBmpFile(TPxBitmap(17, 3, px1g, 1), 72, 72)};
  // The sequence starts from a fixed value and wraps at 32 bits, so each run makes the same
  // mutations and a failure can be repeated.
  uint32_t v = 1;
  auto next = [&] { return v = v * 1664525u + 1013904223u; };
  int decoded = 0;
  for (const auto& seed : seeds)
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> b = seed;
      const int edits = 1 + int(next() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = next() % std::min<size_t>(b.size(), 80); // mostly the headers
        b[at] = uint8_t(next() >> 24);
      }
      // The remainder is always below the current size, so the block really gets shorter and may
      // even become empty.
      if (next() % 4 == 0) b.resize(next() % b.size());
      TPxBitmap out;
      int dx = 0, dy = 0;
      // The BMP decoder gets its turn only when the raw decoder has refused the block.
      if (PxDecodeRaw(b.data(), b.size(), out) || PxDecodeBmp(b.data(), b.size(), out, dx, dy)) {
        ++decoded;
        ASSERT_FALSE(out.IsEmpty());
        ASSERT_GT(out.RowLen(), 0);
      }
    }
  // Without this the test would also pass if the decoders rejected everything and the checks on
  // the output never ran.
  EXPECT_GT(decoded, 0);
}

} // namespace

namespace {

TEST_F(ClipTest, CropTransparencyOnlyKeepsTheSize) {
  viewer.mask.Allocate(100, 50, 8);
  viewer.mask.SetPixel(3, 4, 255);
  // A partly selected pixel: its mask value has to arrive as alpha unchanged, not be raised to 255
  // or dropped to 0.
  viewer.mask.SetPixel(5, 4, 90);
  viewer.selected = true;
  proc.CropSel(true);
  EXPECT_EQ(image.Width(), 100);
  ASSERT_NE(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetAlpha(3, 4), 255);
  EXPECT_EQ(image.GetAlpha(5, 4), 90);
  EXPECT_EQ(image.GetAlpha(4, 4), 0);
  EXPECT_EQ(image.GetAlpha(60, 40), 0);
}

TEST_F(ClipTest, CropOntoAFillColourMergesTheAlpha) {
  viewer.SelectRect(100, 50, 0, 0, 3, 3);
  // The picture is made fully transparent, so after merging only the fill colour remains. The crop
  // to columns and rows 0 to 3 still takes place.
  image.AlphaChannel()->Fill(0);
  proc.CropSel(false, 0x00FF00);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetPixels(1, 1), CreateRGB(0, 255, 0));
}

} // namespace
