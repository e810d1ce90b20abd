// Resampling: the target-size rule, the nearest-pixel resize in every format, the filtered
// resize, and the processor's Resample / ResampleTo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../proc/fakehost.h"
#include "model/tioparams.h"
#include "ops/pxresample.h"
#include "proc/pixproc.h"

using namespace pixkit;

namespace {

// The source size comes first, then the requested size, the aspect switch, the expected return
// value and the expected target size.
struct SizeCase {
  int w0, h0, W, H;
  bool aspect;
  bool resizes;
  int w, h;
};

TEST(ResampleTargetSize, Table) {
  // A zero side keeps the source side. -1 follows the other side in proportion: 640 * 240 / 480 =
  // 320. Another negative side next to a positive one counts by its magnitude, so -5 gives 5,
  // while two negative sides mean no resize. With aspect on, the smaller of the two scales wins:
  // 640 x 480 into 320 x 320 uses 0.5 and gives 320 x 240.
  const SizeCase cases[] = {
      {640, 480, 320, 320, true, true, 320, 240},
      {640, 480, 320, 320, false, true, 320, 320},
      {640, 480, 0, 100, false, true, 640, 100},
      {640, 480, -1, 240, false, true, 320, 240},
      {640, 480, 320, -1, false, true, 320, 240},
      {640, 480, -1, 0, false, true, 640, 480}, // -1 follows the resolved height
      {640, 480, -5, 50, false, true, 5, 50},
      {640, 480, -1, -1, false, false, 640, 480},
      {640, 480, -3, -7, true, false, 640, 480},
      {640, 480, 0, 0, true, true, 640, 480},        // aspect off for a zero side
      {640, 480, 1000, 1000, true, true, 1000, 750}, // enlarges to fit
      {480, 640, 1000, 1000, true, true, 750, 1000},
      {4, 5, 2, 100, true, true, 2, 2},                       // 2.5 rounds to even
      {4, 7, 2, 100, true, true, 2, 4},                       // 3.5 rounds to even
      {100000, 100000, -1, 90000, false, true, 90000, 90000}, // no 32-bit overflow
      {3, 1000, -1, 1, false, true, 1, 1},                    // a zero result becomes 1
      {0, 10, 5, 5, false, false, 0, 10},
  };
  for (const SizeCase& c : cases) {
    // No row expects -9, so an output left unwritten fails. Rows that return false still expect
    // the source size in w and h.
    int w = -9, h = -9;
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " -> " << c.W << "x" << c.H);
    EXPECT_EQ(PxResampleTargetSize(c.w0, c.h0, c.W, c.H, c.aspect, w, h), c.resizes);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// Every pixel gets distinct bytes, so a wrong source pixel shows.
TPxBitmap Numbered(int w, int h, TPxPixelFormat f) {
  TPxBitmap b(w, h, f);
  // Writes raw row bytes whatever the format. The factor 31 is odd, so values along a row repeat
  // only after 256 bytes.
  for (int y = 0; y < h; ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) b.Scanline(y)[i] = uint8_t(i * 31 + y * 7 + 1);
  return b;
}

// Both bitmaps must have the same format, as the pixel size is taken from a alone. One-bit pixels
// are packed with the leftmost in the highest bit: x = 10 lies in byte 1 and is shifted down by 5.
bool PixelEquals(const TPxBitmap& a, int ax, int ay, const TPxBitmap& b, int bx, int by) {
  if (a.BitCount() == 1)
    return ((a.Scanline(ay)[ax >> 3] >> (7 - (ax & 7))) & 1) ==
           ((b.Scanline(by)[bx >> 3] >> (7 - (bx & 7))) & 1);
  const int n = a.BitCount() / 8;
  return std::memcmp(a.Scanline(ay) + ax * n, b.Scanline(by) + bx * n, size_t(n)) == 0;
}

// One target narrows the image and makes it taller, the other widens it and makes it lower, so
// each axis is both shrunk and enlarged.
TEST(ResizeNearest, EveryFormatCopiesTheMappedPixel) {
  for (TPxPixelFormat f :
       {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB}) {
    SCOPED_TRACE(f);
    const TPxBitmap src = Numbered(13, 5, f);
    for (auto [dw, dh] : {std::pair{5, 11}, std::pair{29, 2}}) {
      TPxBitmap dst;
      ASSERT_TRUE(PxResample(src, dst, dw, dh, rfNone));
      ASSERT_EQ(dst.PixelFormat(), f);
      for (int j = 0; j < dh; ++j)
        for (int i = 0; i < dw; ++i) {
          // The position is cut, not rounded: 13 columns to 5 gives a step of 2.6 and source
          // columns 0, 2, 5, 7 and 10. The minimum guards against a floating-point product that
          // reaches the source size.
          const int sx = std::min(int(i * (13.0 / dw)), 12), sy = std::min(int(j * (5.0 / dh)), 4);
          ASSERT_TRUE(PixelEquals(dst, i, j, src, sx, sy)) << i << "," << j;
        }
    }
  }
}

// 24-bit rows are copied four bytes at a time: every size, above all the last columns of either
// row, must match a pixel-by-pixel copy, and the bytes after the last pixel of a row that is not a
// multiple of four pixels stay as they were.
TEST(ResizeNearest, TwentyFourBitRowsMatchAPixelCopyToTheLastColumn) {
  for (int sw : {1, 2, 3, 5, 8})
    for (int dw : {1, 2, 3, 4, 7, 13}) {
      SCOPED_TRACE(testing::Message() << sw << " to " << dw << " columns");
      TPxBitmap src(sw, 2, px24RGB);
      // The two rows hold the ranges 1 to 24 and 51 to 74 at most, so they never share a value
      // with each other or with the 0xEE fill below.
      for (int y = 0; y < 2; ++y)
        for (int i = 0; i < sw * 3; ++i) src.Scanline(y)[i] = uint8_t(1 + i + 50 * y);
      TPxBitmap dst(dw, 3, px24RGB);
      for (int y = 0; y < 3; ++y) std::memset(dst.Scanline(y), 0xEE, size_t(dst.RowLen()));
      // Called directly on a prepared target, so the fill is in place when the rows are copied and
      // a write past the last pixel can be seen.
      PxResizeNearest(src, dst);
      for (int y = 0; y < 3; ++y) {
        const int sy = std::min(int(double(y) * (2.0 / 3.0)), 1);
        for (int x = 0; x < dw; ++x) {
          const int sx = std::min(int(double(x) * (double(sw) / dw)), sw - 1);
          ASSERT_EQ(std::memcmp(dst.Scanline(y) + 3 * x, src.Scanline(sy) + 3 * sx, 3), 0)
              << "pixel " << x << "," << y;
        }
        for (int64_t i = 3 * dw; i < dst.RowLen(); ++i)
          ASSERT_EQ(dst.Scanline(y)[i], 0xEE) << "padding byte " << i << " of row " << y;
      }
    }
}

// Halving steps by 2 and takes the top left pixel of each 2 x 2 block; doubling repeats each
// source pixel in a 2 x 2 block.
TEST(ResizeNearest, HalvingAndDoubling) {
  const TPxBitmap src = pxtest::Gradient(4, 4);
  TPxBitmap half;
  ASSERT_TRUE(PxResample(src, half, 2, 2, rfNone));
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(half.GetPixels(i, j), src.GetPixels(i * 2, j * 2));

  const TPxBitmap small = pxtest::Gradient(2, 2);
  TPxBitmap twice;
  ASSERT_TRUE(PxResample(small, twice, 4, 4, rfNone));
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(twice.GetPixels(i, j), small.GetPixels(i / 2, j / 2));
}

TEST(ResizeNearest, PaletteAndAlphaGoAlong) {
  TPxBitmap src = Numbered(6, 6, px8p);
  for (int i = 0; i < 256; ++i) src.SetPalette(i, CreateRGB(uint8_t(i), 1, 2));
  src.AlphaChannel()->Fill(255);
  src.AlphaChannel()->Scanline(4)[2] = 10;
  // The value 10 was written straight into the row, so the Full flag is brought up to date before
  // the resize, whose result is expected to be not full.
  src.AlphaChannel()->SyncFull();
  TPxBitmap dst;
  ASSERT_TRUE(PxResample(src, dst, 3, 3, rfNone));
  EXPECT_EQ(dst.GetPalette(77), CreateRGB(77, 1, 2));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  // Target pixel (1, 2) maps to source pixel (2, 4) at a step of 2, the only one with alpha 10.
  EXPECT_EQ(dst.GetAlpha(1, 2), 10);
  EXPECT_FALSE(dst.AlphaChannelOpt()->Full());

  TPxBitmap opaque = pxtest::Gradient(6, 6);
  opaque.AlphaChannel()->SyncFull();
  // dst still holds the earlier result with its partly transparent alpha; the new one must not
  // inherit that flag.
  ASSERT_TRUE(PxResample(opaque, dst, 12, 12, rfNone));
  EXPECT_TRUE(dst.AlphaChannelOpt()->Full());
}

class FilteredResize : public ::testing::TestWithParam<TResampleFilter> {};

// The weights of each target pixel have to add up to exactly one, also at the edges and for
// kernels with negative parts, or a flat image would change its value. The comparison is exact,
// with no tolerance.
TEST_P(FilteredResize, UniformStaysUniform) {
  for (TPxPixelFormat f : {px8g, px24RGB, px32RGB}) {
    TPxBitmap src(37, 23, f, f == px8g ? 77.0 : double(0x336699));
    // Shrinks both sides, enlarges both, then keeps the width and keeps the height, so either pass
    // is also left out once.
    for (auto [dw, dh] : {std::pair{9, 5}, std::pair{80, 61}, std::pair{37, 7}, std::pair{5, 23}}) {
      TPxBitmap dst;
      ASSERT_TRUE(PxResample(src, dst, dw, dh, GetParam()));
      ASSERT_EQ(dst.Width(), dw);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          ASSERT_TRUE(PixelEquals(dst, x, y, src, 0, 0)) << x << "," << y;
    }
  }
}

// Colours have to be weighted by alpha while filtering. The step here is 3.2, so target column 2
// covers source columns 6.4 to 9.6 and straddles the border at 8; without the weighting, green
// would leak into it.
TEST_P(FilteredResize, TransparentPixelsLendNoColour) {
  // Red opaque on the left, green fully transparent on the right.
  TPxBitmap src(16, 4, px24RGB);
  TPxBitmap* alpha = src.AlphaChannel();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      src.Pixels_px24RGB(x, y) = x < 8 ? CreateRGB(255, 0, 0) : CreateRGB(0, 255, 0);
      alpha->Scanline(y)[x] = x < 8 ? 255 : 0;
    }
  // The alpha rows were written directly, so the bitmap is told that it is not fully opaque.
  alpha->SetFull(false);
  TPxBitmap dst;
  ASSERT_TRUE(PxResample(src, dst, 5, 2, GetParam()));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  for (int x = 0; x < 5; ++x) {
    if (dst.GetAlpha(x, 0) < 8) continue; // too transparent to carry a reliable colour
    const TRGB c = dst.GetPixels(x, 0);
    EXPECT_GE(c.r, 250) << x;
    EXPECT_LE(c.g, 5) << x;
  }
  EXPECT_NEAR(dst.GetAlpha(0, 0), 255, 8); // Lanczos rings a little
  EXPECT_NEAR(dst.GetAlpha(4, 1), 0, 8);
}

// Runs both parameterised tests once for each kernel. rfNone is left out because it selects the
// nearest-pixel resize.
INSTANTIATE_TEST_SUITE_P(Filters, FilteredResize,
                         ::testing::Values(rfTriangle, rfBicubic, rfLanczos3, rfMitchell, rfHermite,
                                           rfBell, rfBSpline, rfFastLinear));

TEST(FilteredResize, TriangleHalvesAPairIntoItsMean) {
  TPxBitmap src(8, 1, px8g);
  // Columns alternate between 100 and 200. Target column 1 draws on source columns 1 to 4, holding
  // 200, 100, 200, 100: (50 + 75 + 150 + 25) / 2 = 150, where 2 is the sum of the weights.
  for (int x = 0; x < 8; ++x) src.Scanline(0)[x] = uint8_t(x % 2 ? 200 : 100);
  TPxBitmap dst;
  ASSERT_TRUE(PxResample(src, dst, 4, 1, rfTriangle));
  // Support 2 source pixels either side: weights 1/4, 3/4, 3/4, 1/4 (edges renormalised).
  EXPECT_EQ(dst.Scanline(0)[1], 150);
  EXPECT_EQ(dst.Scanline(0)[2], 150);
}

// An unsupported format is no error: the call succeeds and silently uses the nearest pixel.
// PxFilterSupported tells beforehand.
TEST(FilteredResize, OtherFormatsFallBackToNearest) {
  const TPxBitmap src = Numbered(8, 8, px48RGB);
  EXPECT_FALSE(PxFilterSupported(src, rfLanczos3));
  TPxBitmap filtered, nearest;
  ASSERT_TRUE(PxResample(src, filtered, 3, 3, rfLanczos3));
  ASSERT_TRUE(PxResample(src, nearest, 3, 3, rfNone));
  EXPECT_TRUE(pxtest::SamePixels(filtered, nearest));
}

// The last argument permits shrinking only, so 80 x 40 is refused and the bitmap stays as it was.
// The height in the second call follows as 20 * 10 / 40 = 5. The last call asks for the current
// size and returns false.
TEST(BitmapResample, ShrinkOnlyAndTargetRule) {
  TPxBitmap b = pxtest::Gradient(40, 20);
  b.Params().DpiX = 123;
  EXPECT_FALSE(b.Resample(80, 40, rfTriangle, false, true));
  EXPECT_EQ(b.Width(), 40);
  EXPECT_TRUE(b.Resample(10, -1, rfTriangle, false, true));
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.Params().DpiX, 123);
  EXPECT_FALSE(b.Resample(10, 5));
}

class ProcResample : public ::testing::Test {
protected:
  TPxBitmap image = pxtest::Gradient(64, 48);
  pxtest::FakeViewer viewer;
  // Declared last because it is built from the addresses of the two members above; members are
  // constructed in order of declaration and destroyed in reverse.
  TPixProc proc{&image, &viewer};
};

// Fitting 64 x 48 into 32 x 32 gives 32 x 24, so target pixel (3, 5) comes from source pixel (6,
// 10). Progress arrives once per row, counted against 24.5 rows: the last value is 2300 / 24.5,
// cut to 93, and 100 is not reported.
TEST_F(ProcResample, ResizesAndRepaints) {
  proc.AutoUndo = false;
  std::vector<int> percents;
  proc.OnProgress = [&](void*, int p) { percents.push_back(p); };
  proc.Resample(32, 32, rfNone, true);
  EXPECT_EQ(image.Width(), 32);
  EXPECT_EQ(image.Height(), 24);
  EXPECT_EQ(viewer.repaints, 1);
  EXPECT_EQ(image.GetPixels(3, 5), CreateRGB(6, 10, 16));
  ASSERT_EQ(percents.size(), 24u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), int(23 * 100 / 24.5));
  EXPECT_EQ(proc.UndoCount(), 0);
}

// The current size, two negative sides and two zero sides all come out as no change. Such a call
// must leave neither a repaint nor an undo step behind.
TEST_F(ProcResample, NothingToDo) {
  proc.Resample(64, 48);
  proc.Resample(-2, -2);
  proc.Resample(0, 0, rfNone, true);
  EXPECT_EQ(viewer.repaints, 0);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(image.Width(), 64);

  TPxBitmap empty;
  TPixProc emptyProc(&empty);
  emptyProc.Resample(10, 10);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(ProcResample, AutoUndoSavesFirst) {
  ASSERT_TRUE(proc.AutoUndo); // a processor with a viewer starts with it on
  proc.Resample(16, 12);
  EXPECT_EQ(proc.UndoCount(), 1);
  // Getting the width of 64 back shows that the undo step was saved before the resize and not
  // after it.
  proc.Undo();
  EXPECT_EQ(image.Width(), 64);
}

// The width follows the height: 64 * 24 / 48 = 32. The source must keep its size, and its alpha
// has to reach the target.
TEST_F(ProcResample, ResampleToLeavesTheImage) {
  TPxBitmap target;
  image.AlphaChannel()->Fill(9);
  proc.ResampleTo(target, -1, 24, rfNone, false);
  EXPECT_EQ(target.Width(), 32);
  EXPECT_EQ(target.Height(), 24);
  EXPECT_EQ(image.Width(), 64);
  ASSERT_NE(target.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(target.GetAlpha(5, 5), 9);

  proc.ResampleTo(target, 64, 48);
  EXPECT_TRUE(pxtest::SamePixels(target, image)); // same size: a copy
}

} // namespace
