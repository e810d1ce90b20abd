// TPxBitmap storage: allocation, row layout, limits, fills, geometry, memory and disk stores.
#include "model/pxbitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "model/pxsettings.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

// Returns bare names in a set, so two listings of the same folder compare equal whatever order the
// directory iterator yields.
std::set<std::string> FolderListing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Puts every new image above a few bytes on disk, in a private temp folder.
class DiskStoreTest : public ::testing::Test {
protected:
  // The old values must be read before the new ones are set, since TearDown writes them back.
  // Images of 1024 bytes stay the dividing size until a test changes it.
  void SetUp() override {
    savedMin = PxGlobals().DefMinFileSize;
    savedTemp = PxGlobals().TempPath;
    PxGlobals().DefMinFileSize = 1024;
    PxGlobals().TempPath = scratch.path();
  }
  // Runs even when an ASSERT ends the test early, so the process-wide settings never keep pointing
  // at this test's scratch folder.
  void TearDown() override {
    PxGlobals().DefMinFileSize = savedMin;
    PxGlobals().TempPath = savedTemp;
  }
  qbtest::ScratchDir scratch;
  int64_t savedMin = -1;
  std::filesystem::path savedTemp;
};

} // namespace

TEST(PxBitmapAllocate, NewBitmapIsEmpty) {
  TPxBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.PixelFormat(), pxNull);
  EXPECT_EQ(b.Location(), pxFile);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(b.PaletteUsed(), 256);
  EXPECT_EQ(b.DefaultDitherMethod, pxThreshold);
}

TEST(PxBitmapAllocate, RowLengthAndCounts) {
  struct Case {
    int w;
    TPxPixelFormat fmt;
    int bits, channels;
    int64_t rowLen;
  };
  // Rows are padded to 32 bits by default. Three px24RGB pixels take 9 bytes and are padded to 12;
  // 33 one-bit pixels need 5 bytes and get 8; three px48RGB pixels take 18 and get 20.
  const Case cases[] = {
      {640, px24RGB, 24, 3, 1920}, {3, px24RGB, 24, 3, 12},  {9, px1g, 1, 1, 4},
      {33, px1g, 1, 1, 8},         {5, px8p, 8, 1, 8},       {5, px8g, 8, 1, 8},
      {3, px16g, 16, 1, 8},        {3, px32f, 32, 1, 12},    {3, pxCMYK, 32, 4, 12},
      {3, px48RGB, 48, 3, 20},     {3, pxCIELab, 24, 3, 12}, {3, px32RGB, 32, 4, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.fmt << " width " << c.w);
    TPxBitmap b(c.w, 2, c.fmt);
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.BitCount(), c.bits);
    EXPECT_EQ(b.ChannelCount(), c.channels);
    EXPECT_EQ(b.RowLen(), c.rowLen);
    EXPECT_EQ(b.PaletteLength(), c.fmt == px8p ? 256 : 0);
  }
  // The last argument is the alignment in bits. 72 bits of pixels stay 9 bytes at 8, grow to 128
  // bits or 16 bytes at 64, and 12 gives -1 because it is not a whole number of bytes.
  EXPECT_EQ(PxRowLen(3, 24, 8), 9);
  EXPECT_EQ(PxRowLen(3, 24, 64), 16);
  EXPECT_EQ(PxRowLen(3, 24, 12), -1);
}

TEST(PxBitmapAllocate, BottomUpContiguousRows) {
  TPxBitmap b(7, 5, px24RGB);
  ASSERT_EQ(b.Location(), pxMemory);
  // By default row 0 has the highest address and each following row lies RowLen() bytes lower, so
  // code that steps through memory by hand must step backwards.
  for (int y = 0; y + 1 < b.Height(); ++y) EXPECT_EQ(b.Scanline(y) - b.Scanline(y + 1), b.RowLen());
  // The last row is the start of the block here, so it carries the 64-byte alignment. With a
  // top-left origin row 0 takes that place.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(b.Height() - 1)) % 64, 0u);
  b.SetOrigin(pxboTOPLEFT);
  EXPECT_EQ(b.Scanline(1) - b.Scanline(0), b.RowLen());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(0)) % 64, 0u);
}

TEST(PxBitmapAllocate, RejectedSizesLeaveAnEmptyImage) {
  struct Case {
    int w, h;
    TPxPixelFormat fmt;
  };
  // The last case would need about 2.8e19 bytes, more than int64_t can hold, so a size check must
  // not depend on a plain product of the sides.
  const Case cases[] = {
      {0, 10, px24RGB},
      {10, 0, px24RGB},
      {-5, 10, px24RGB},
      {10, 10, pxNull},
      {10, 10, TPxPixelFormat(42)},
      {PxMaxImageSide() + 1, 1, px8g},
      {1, PxMaxImageSide() + 1, px8g},
      {PxMaxImageSide(), PxMaxImageSide(), px48RGB},
      {INT32_MAX, INT32_MAX, px48RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " format " << c.fmt);
    TPxBitmap b(4, 4, px24RGB, 0xFFFFFF, 100); // an image with alpha that must go away
    // A refused size does not leave the previous 4 x 4 image in place: pixels, dimensions and
    // alpha channel are all dropped, and PxImageSizeAcceptable must give the same verdict.
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.fmt));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    EXPECT_FALSE(PxImageSizeAcceptable(c.w, c.h, c.fmt));
  }
  // The side limit is inclusive. One row of the maximum width passes, while the maximum on both
  // sides was refused above.
  EXPECT_TRUE(PxImageSizeAcceptable(PxMaxImageSide(), 1, px48RGB));
  EXPECT_TRUE(PxImageSizeAcceptable(1, 1, px1g));
}

TEST(PxBitmapAllocate, SameSizeWithoutFillKeepsPixels) {
  TPxBitmap b(4, 4, px8g, 77);
  // Cleared so that the later Modified() check shows that Allocate sets the flag itself, even when
  // it keeps the buffer and the pixels.
  b.SetModified(false);
  uint8_t* row = b.Scanline(0);
  EXPECT_TRUE(b.Allocate(4, 4, px8g));
  EXPECT_EQ(b.Scanline(0), row);
  EXPECT_EQ(b.Scanline(0)[0], 77);
  EXPECT_TRUE(b.Modified());
  // Passing a fill value changes the outcome for an unchanged size: the 77s are overwritten,
  // checked at the last pixel of the last row.
  EXPECT_TRUE(b.Allocate(4, 4, px8g, 5));
  EXPECT_EQ(b.Scanline(3)[3], 5);
}

// Freed buffers of the sizes of photographs are recycled for the next image of the same byte
// size: whatever format and shape it has, it must start zeroed and not show the old pixels.
TEST(PxBitmapAllocate, RecycledBuffersStartZeroed) {
  // Every shape has rows of 3072 bytes and 1024 rows, 3,145,728 bytes in all, which equals the
  // size of the dirty block freed before it.
  const struct {
    int w, h;
    TPxPixelFormat format;
  } next[] = {
      {1024, 1024, px24RGB}, {768, 1024, px32RGB}, {1024, 1024, px24RGB}, {3072, 1024, px8g}};
  auto dirty = [] {
    TPxBitmap b(1024, 1024, px24RGB);
    for (int y = 0; y < b.Height(); ++y) std::memset(b.Scanline(y), 0xA5, size_t(b.RowLen()));
    return b;
  };
  int recycled = 0;
  for (const auto& n : next) {
    uint8_t* old = nullptr;
    {
      TPxBitmap a = dirty();
      // In a bottom-up image the last row is the lowest address, so this pointer identifies the
      // block itself and can be compared between images of different shapes.
      old = a.Scanline(a.Height() - 1);
    }
    TPxBitmap b(n.w, n.h, n.format);
    ASSERT_FALSE(b.IsEmpty());
    // Reuse is counted rather than demanded in each round, as the allocator may hand out another
    // block.
    recycled += b.Scanline(b.Height() - 1) == old;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.Scanline(y);
      ASSERT_TRUE(std::all_of(row, row + b.RowLen(), [](uint8_t v) { return v == 0; }))
          << n.w << "x" << n.h << " row " << y;
    }
  }
  // Without at least one reused block the zero checks above would only have seen fresh memory and
  // proved nothing about recycling.
  EXPECT_GT(recycled, 0);
}

// A buffer for a reader that writes every pixel itself: the bytes that pad its rows start zeroed
// even in a recycled block (a saved file carries them), and a copy made through Assign equals
// its source byte for byte.
TEST(PxBitmapAllocate, OverwriteBuffersClearTheRowPadding) {
  const int w = 1021, h = 1030; // rows of 3063 pixel bytes and one pad byte, 3 MiB in all
  for (int round = 0; round < 2; ++round) {
    {
      // Filled with 0xA5 including the padding, then freed at the end of the scope, so that the
      // next buffer of this size may be given the dirty block.
      TPxBitmap dirty(w, h, px24RGB);
      for (int y = 0; y < h; ++y) std::memset(dirty.Scanline(y), 0xA5, size_t(dirty.RowLen()));
    }
    TPxBitmap b;
    ASSERT_TRUE(b.AllocateForOverwrite(w, h, px24RGB));
    ASSERT_EQ(b.RowLen(), 3064);
    for (int y = 0; y < h; ++y) ASSERT_EQ(b.Scanline(y)[3063], 0) << "row " << y;
    // Writes only the 3063 pixel bytes, as a reader would, and leaves the pad byte as
    // AllocateForOverwrite set it.
    for (int y = 0; y < h; ++y) std::memset(b.Scanline(y), uint8_t(y), 3063);
    TPxBitmap copy;
    {
      // Leaves a second dirty block, with another pattern, for Assign to pick up. The copy is
      // still empty at this point, so it allocates only after this block is freed.
      TPxBitmap dirty(w, h, px24RGB);
      for (int y = 0; y < h; ++y) std::memset(dirty.Scanline(y), 0x5A, size_t(dirty.RowLen()));
    }
    copy.Assign(b);
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(0, std::memcmp(copy.Scanline(y), b.Scanline(y), size_t(b.RowLen()))) << y;
  }
}

TEST(PxBitmapAllocate, FillValuesAndAlpha) {
  // The transparent fill gives white pixels under an alpha channel that is zero throughout.
  TPxBitmap t(3, 2, px24RGB, kPxTransparentFill);
  ASSERT_NE(t.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(t.GetPixels(2, 1), CreateRGB(255, 255, 255));
  EXPECT_EQ(t.GetAlpha(0, 0), 0);
  EXPECT_EQ(t.GetAlpha(2, 1), 0);
  EXPECT_TRUE(t.AlphaChannelOpt()->IsAllBlack());

  // Fill colours hold red in the lowest byte, so 0x0000FF is pure red and not blue.
  TPxBitmap a(3, 2, px24RGB, 0x0000FF, 128);
  EXPECT_EQ(a.GetPixels(1, 1), CreateRGB(255, 0, 0));
  EXPECT_EQ(a.GetAlpha(1, 1), 128);
  EXPECT_FALSE(a.AlphaChannelOpt()->Full());

  TPxBitmap c;
  // An alpha of 255 is fully opaque and creates no alpha channel, unlike the 128 above.
  EXPECT_TRUE(c.AllocateColor(2, 2, 0x00FF00, 255));
  EXPECT_EQ(c.PixelFormat(), px24RGB);
  EXPECT_EQ(c.GetPixels(0, 0), CreateRGB(0, 255, 0));
  EXPECT_EQ(c.AlphaChannelOpt(), nullptr);
}

TEST(PxBitmapFill, ValueByFormat) {
  struct Case {
    TPxPixelFormat fmt;
    double value;
    std::vector<uint8_t> pixel; // the bytes of one pixel
    bool full;
  };
  // Colour values read as 0xBBGGRR. 0x102030 is blue 0x10, green 0x20, red 0x30, and px24RGB
  // stores blue first. px48RGB stores red first and widens each channel, so red 0xFF becomes the
  // bytes FF FF.
  const Case cases[] = {
      {px8g, 200, {200}, false},
      {px8g, 255, {255}, true},
      {px8p, 7, {7}, false},
      {px16g, 0x1234, {0x34, 0x12}, false},
      {px16g, 65535, {0xFF, 0xFF}, true},
      {px24RGB, 0x102030, {0x10, 0x20, 0x30}, false},
      {px24RGB, 0xFFFFFF, {255, 255, 255}, true},
      {px32RGB, double(0x80102030u), {0x10, 0x20, 0x30, 0x80}, false},
      {px48RGB, 0x0000FF, {0xFF, 0xFF, 0, 0, 0, 0}, false},
      {pxCMYK, 0x000000FF, {255, 0, 0, 255}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.fmt << " value " << c.value);
    TPxBitmap b(5, 3, c.fmt);
    b.Fill(c.value);
    EXPECT_EQ(b.Full(), c.full);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        ASSERT_EQ(0,
                  std::memcmp(b.Scanline(y) + x * c.pixel.size(), c.pixel.data(), c.pixel.size()));
  }
  TPxBitmap f(3, 1, px32f);
  // Float pixels take the value as it is, without scaling it from a 0 to 255 range.
  f.Fill(0.25);
  EXPECT_FLOAT_EQ(f.Pixels_px32f(2, 0), 0.25f);
  TPxBitmap bits(10, 2, px1g);
  // Ten one-bit pixels leave 22 padding bits in each 4-byte row, and the whole-image queries below
  // must still come out right.
  bits.Fill(1);
  EXPECT_TRUE(bits.Pixels_px1g(9, 1));
  EXPECT_TRUE(bits.Full());
  bits.Fill(0);
  EXPECT_TRUE(bits.IsAllBlack());
}

TEST(PxBitmapFill, FillRectIsClipped) {
  TPxBitmap b(6, 4, px8g, 0);
  // The arguments are left, top, right, bottom and value, with both ends included. This one is cut
  // to columns 0 to 1 and rows 2 to 3.
  b.FillRect(-3, 2, 1, 10, 9);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Pixels_px8(x, y), (y >= 2 && x <= 1) ? 9 : 0);
  TPxBitmap bits(12, 2, px1g, 0);
  // Columns 3 to 9 cross a byte boundary, so the fill must handle part of two bytes and leave the
  // neighbouring bits alone.
  bits.FillRect(3, 0, 9, 0, 1);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(bits.Pixels_px1g(x, 0), x >= 3 && x <= 9) << x;
  EXPECT_FALSE(bits.Pixels_px1g(5, 1));
}

TEST(PxBitmapGeometry, WidthAndHeightKeepTopLeft) {
  TPxBitmap b(4, 3, px8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b.Pixels_px8(x, y) = uint8_t(10 * y + x);
  b.AlphaChannel()->Pixels_px8(1, 1) = 50;
  b.SetWidth(6);
  // Shrinking must drop the bottom row. In bottom-up storage that is the one at the lowest
  // address, so keeping the start of the block would lose the top instead.
  b.SetHeight(2);
  ASSERT_EQ(b.Width(), 6);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixels_px8(3, 1), 13);
  EXPECT_EQ(b.Pixels_px8(0, 0), 0);
  EXPECT_EQ(b.Pixels_px8(5, 0), 0); // new columns start as zero here
  ASSERT_EQ(b.AlphaChannelOpt()->Width(), 6);
  EXPECT_EQ(b.AlphaChannelOpt()->Height(), 2);
  EXPECT_EQ(b.GetAlpha(1, 1), 50);
}

TEST(PxBitmapGeometry, BitAlignmentRebuildsRows) {
  TPxBitmap b(3, 2, px24RGB, 0x010203);
  // Byte alignment removes the padding, so rows go from 12 to 9 bytes and every pixel after the
  // first row has to move.
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 9);
  EXPECT_EQ(b.GetPixels(2, 1), CreateRGB(3, 2, 1));
  b.SetBitAlignment(12); // not a whole number of bytes: ignored
  EXPECT_EQ(b.BitAlignment(), 8);
}

TEST(PxBitmapGeometry, SwitchToMovesEverything) {
  TPxBitmap a(5, 4, px8p);
  a.SetPalette(3, CreateRGB(1, 2, 3));
  a.Pixels_px8(0, 0) = 3;
  a.AlphaChannel()->Fill(9);
  TPxBitmap b(2, 2, px24RGB);
  a.SwitchTo(b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.PixelFormat(), px8p);
  // Pixel (0, 0) holds index 3, so this colour appears only if both the pixels and the palette
  // moved.
  EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetAlpha(4, 3), 9);
  // The emptied source must remain usable for a new allocation.
  EXPECT_TRUE(a.Allocate(3, 3, px8g, 1));
}

TEST(PxBitmapGeometry, FragmentedStorage) {
  PxSetMaxContiguousBlock(40000);
  TPxBitmap b(100, 1000, px8g); // 100,000 bytes: too big for one block
  // Reset before the first ASSERT, because a fatal failure returns from the test and would leave
  // the cap in force for later ones.
  PxSetMaxContiguousBlock(0);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), pxMemory);
  EXPECT_GE(b.FragmentsCount(), 4);
  // Each row must lie whole inside one fragment, since callers write its 100 bytes through a
  // single pointer.
  for (int y = 0; y < 1000; ++y) std::memset(b.Scanline(y), y & 0xFF, 100);
  for (int y = 0; y < 1000; ++y) ASSERT_EQ(b.Scanline(y)[99], y & 0xFF);
  TPxBitmap copy(b);
  // The copy was made after the cap was reset, so it gets one block, which counts as 0 fragments.
  EXPECT_EQ(copy.FragmentsCount(), 0);
  EXPECT_EQ(copy.Pixels_px8(42, 777), 777 & 0xFF);
}

TEST(PxBitmapPalette, AccessOutsideIsHarmless) {
  TPxBitmap b(2, 2, px8p);
  b.SetPalette(255, CreateRGB(9, 8, 7));
  b.SetPalette(256, CreateRGB(1, 1, 1));
  b.SetPalette(-1, CreateRGB(1, 1, 1));
  EXPECT_EQ(b.GetPalette(255), CreateRGB(9, 8, 7));
  // Reading outside the 256 entries yields a zero colour, and the two writes outside them above
  // are ignored.
  EXPECT_EQ(b.GetPalette(256), TRGB{});
  b.Pixels_px8(1, 1) = 255;
  EXPECT_EQ(b.GetPixels(1, 1), CreateRGB(9, 8, 7));
  b.SetPaletteUsed(1000);
  EXPECT_EQ(b.PaletteUsed(), 256);
  TPxBitmap c;
  // The target has no image yet; a palette can be set independently of pixels.
  b.CopyPaletteTo(c);
  EXPECT_EQ(c.GetPalette(255), CreateRGB(9, 8, 7));
}

TEST(PxBitmapNotify, ChangedFiresOnChanged) {
  TPxBitmap b(2, 2, px24RGB);
  EXPECT_FALSE(b.Modified());
  int calls = 0;
  TPxBitmap* sender = nullptr;
  b.OnChanged = [&](TPxBitmap* s) {
    ++calls;
    sender = s;
  };
  // The new image is already zero, yet the fill counts as one change: notification does not depend
  // on whether any byte differs.
  b.Fill(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, &b);
  EXPECT_TRUE(b.Modified());
}

TEST(PxBitmapParams, CreatedOnFirstUseAndCopied) {
  TPxBitmap b(2, 2, px24RGB);
  EXPECT_FALSE(b.HasParams());
  TIOParams& p = b.Params();
  // Both calls must return the same object, so settings made through one reference are seen by the
  // next.
  EXPECT_EQ(&p, &b.Params());
  EXPECT_TRUE(b.HasParams());
}

TEST_F(DiskStoreTest, LargeImageLivesOnDiskWithNoNameLeft) {
  // Taken before the image exists. An equal listing afterwards shows that the backing file has no
  // name in the folder while its pixels can still be read.
  const auto before = FolderListing(scratch.path());
  TPxBitmap b(300, 200, px24RGB, 0x112233);
  ASSERT_EQ(b.Location(), pxFile);
  EXPECT_EQ(FolderListing(scratch.path()), before);
  EXPECT_EQ(b.GetPixels(299, 199), CreateRGB(0x33, 0x22, 0x11));
  // Disk rows are stored top-down: every row stays valid while the buffer is unchanged.
  EXPECT_EQ(b.Scanline(1) - b.Scanline(0), b.RowLen());
}

TEST_F(DiskStoreTest, MirrorWithTwoRowsHeldAndCrop) {
  const int w = 257, h = 1000;
  TPxBitmap b(w, h, px24RGB);
  ASSERT_EQ(b.Location(), pxFile);
  // Red and green carry the row number and blue the column, so a misplaced pixel reveals where it
  // came from.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixels_px24RGB(x, y) = CreateRGB(uint8_t(y), uint8_t(y >> 8), uint8_t(x));
  for (int y = 0; y < h / 2; ++y) { // vertical mirror: two rows held at once
    // Both pointers must stay valid together until their FreeRow calls; if fetching the second row
    // invalidated the first, the swap would corrupt data.
    uint8_t* top = b.GetRow(y);
    uint8_t* bottom = b.GetRow(h - 1 - y);
    std::vector<uint8_t> tmp(top, top + b.RowLen());
    std::memcpy(top, bottom, size_t(b.RowLen()));
    std::memcpy(bottom, tmp.data(), tmp.size());
    b.FreeRow(y);
    b.FreeRow(h - 1 - y);
  }
  for (int y = 0; y < h; y += 37)
    ASSERT_EQ(b.GetPixels(5, y), CreateRGB(uint8_t(h - 1 - y), uint8_t((h - 1 - y) >> 8), 5));
  // The edges are inclusive: columns 100 to 199 and rows 500 to 899 give 100 x 400. After the
  // mirror, row 500 holds the values of row 999 - 500 = 499.
  b.Crop(100, 500, 199, 899);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 400);
  EXPECT_EQ(b.Location(), pxFile);
  EXPECT_EQ(b.GetPixels(0, 0), CreateRGB(uint8_t(499), uint8_t(499 >> 8), 100));
  EXPECT_EQ(b.GetPixels(99, 399), CreateRGB(uint8_t(100), 0, 199));
}

TEST_F(DiskStoreTest, AssignAndLocationMoves) {
  TPxBitmap disk(200, 100, px8g, 3);
  ASSERT_EQ(disk.Location(), pxFile);
  disk.Pixels_px8(7, 9) = 99;
  // Raises the threshold to 2^40 bytes, so that the new copy goes to memory while the existing
  // image stays on disk.
  PxGlobals().DefMinFileSize = int64_t(1) << 40;
  TPxBitmap mem;
  EXPECT_TRUE(mem.Assign(disk));
  EXPECT_EQ(mem.Location(), pxMemory);
  EXPECT_EQ(mem.Pixels_px8(7, 9), 99);
  disk.SetLocation(pxMemory);
  EXPECT_EQ(disk.Location(), pxMemory);
  EXPECT_EQ(disk.Pixels_px8(7, 9), 99);
  // An explicit request wins over the threshold, which this 20,000-byte image is far below.
  disk.SetLocation(pxFile);
  EXPECT_EQ(disk.Location(), pxFile);
  EXPECT_EQ(disk.Pixels_px8(199, 99), 3);
}

TEST_F(DiskStoreTest, UnusableFolderFallsBackToMemory) {
  // The folder does not exist. Allocation must still succeed for this 180,000-byte image, which
  // would otherwise go to disk.
  PxGlobals().TempPath = scratch.path() / "missing";
  TPxBitmap b(300, 200, px24RGB, 0);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), pxMemory);
}

TEST(PxFileBuffer, NamePatternAndErrors) {
  for (int i = 0; i < 20; ++i) {
    // The name is "IMG-", eight uppercase hex digits and ".tmp", 16 characters in all. Several are
    // drawn because the digits vary.
    std::string n = TPxFileBuffer::RandomName();
    ASSERT_EQ(n.size(), 16u) << n;
    EXPECT_EQ(n.substr(0, 4), "IMG-");
    EXPECT_EQ(n.substr(12), ".tmp");
    for (char c : n.substr(4, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << n;
  }
  qbtest::ScratchDir dir;
  TPxFileBuffer fb;
  fb.Create(4096, dir.path());
  ASSERT_TRUE(fb.IsOpen());
  EXPECT_EQ(fb.FileName().parent_path(), dir.path());
  // The folder is already empty while the buffer is open, although FileName() still reports the
  // path used.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(fb.Data()[4095], 0);
  fb.Data()[4095] = 1;
  fb.Close();
  EXPECT_FALSE(fb.IsOpen());
  try {
    fb.Create(16, dir.path() / "nope");
    FAIL() << "expected EPxException";
  } catch (const EPxException& e) {
    // rfind with position 0 tests only for a prefix, leaving the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create ", 0), 0u) << e.what();
  }
}
