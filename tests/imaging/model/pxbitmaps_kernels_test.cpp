// Row kernels of the common conversions against per-pixel references, and conversions done
// inside the image's own mapped block against conversions into a fresh heap buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "model/pxbitmaps.h"
#include "model/pxbitmaps_internal.h"

using namespace pixkit;

namespace {

// Small widths leave no room for a wide block step, 64 divides evenly into blocks of any power of
// two up to 64, and 65 adds one pixel that a tail loop has to handle.
constexpr int kWidths[] = {1, 3, 7, 64, 65};
constexpr uint8_t kGuard = 0xA5;

// The fixed seed makes a failure repeatable, and the standard defines the output of mt19937
// exactly, so the bytes are the same on every platform. The cast keeps the low 8 bits of each
// draw.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Random rows, plus all-0 and all-255 rows for the ends of the ranges.
std::vector<std::vector<uint8_t>> InputRows(size_t n, unsigned seed) {
  return {RandomBytes(n, seed), RandomBytes(n, seed + 1), std::vector<uint8_t>(n, 0),
          std::vector<uint8_t>(n, 255)};
}

// Output of a kernel with guard bytes after the row, which must stay untouched.
struct Out {
  // In both initialisers n is the parameter, which hides the member. That matters for bytes, which
  // is declared first and so is initialised before the member n has a value.
  explicit Out(size_t n) : bytes(n + 16, kGuard), n(n) {}
  uint8_t* data() { return bytes.data(); }
  // The iterator pair copies the n row bytes and leaves the 16 guard bytes out, so the result
  // compares directly with the expected row.
  std::vector<uint8_t> Row() const { return {bytes.begin(), bytes.begin() + ptrdiff_t(n)}; }
  bool GuardIntact() const {
    return std::all_of(bytes.begin() + ptrdiff_t(n), bytes.end(),
                       [](uint8_t b) { return b == kGuard; });
  }
  std::vector<uint8_t> bytes;
  size_t n;
};

} // namespace

// Colour bytes keep their order and the added fourth byte is 255, fully opaque.
TEST(PxBitmapKernels, Rgb24ToRgba32MatchesPerPixel) {
  for (int w : kWidths) {
    for (const auto& in : InputRows(size_t(w) * 3, unsigned(w))) {
      SCOPED_TRACE(testing::Message() << "width " << w);
      std::vector<uint8_t> want;
      for (int x = 0; x < w; ++x)
        want.insert(want.end(), {in[3 * x], in[3 * x + 1], in[3 * x + 2], 255});
      Out out{size_t(w) * 4};
      pxb::Rgb24ToRgba32Row(in.data(), out.data(), w);
      EXPECT_EQ(out.Row(), want);
      EXPECT_TRUE(out.GuardIntact());
    }
  }
}

// The fourth byte is dropped without blending, so transparent pixels keep their colour.
TEST(PxBitmapKernels, Rgba32ToRgb24MatchesPerPixel) {
  for (int w : kWidths) {
    for (const auto& in : InputRows(size_t(w) * 4, unsigned(w))) {
      SCOPED_TRACE(testing::Message() << "width " << w);
      std::vector<uint8_t> want;
      for (int x = 0; x < w; ++x)
        want.insert(want.end(), {in[4 * x], in[4 * x + 1], in[4 * x + 2]});
      Out out{size_t(w) * 3};
      pxb::Rgba32ToRgb24Row(in.data(), out.data(), w);
      EXPECT_EQ(out.Row(), want);
      EXPECT_TRUE(out.GuardIntact());
    }
  }
}

TEST(PxBitmapKernels, GreyMatchesDivisionForEveryWeightSet) {
  struct Weights {
    int r, g, b;
  };
  // At full white, 50/50/50 gives 38250 / 100 = 382 and clamps to 255, while 33/33/33 gives 25245
  // / 100 = 252 and must not reach 255. Mixed signs check that a negative weight is raised to 0
  // before the sum and does not reduce it.
  const Weights cases[] = {
      {21, 71, 8},     {30, 59, 11}, {100, 0, 0},  {0, 0, 100},
      {0, 0, 0},       {33, 33, 33}, {50, 50, 50}, // sum over 100: clamped at 255
      {-10, 80, 30},                               // a negative weight counts as 0
      {200, 300, 400},
  };
  for (const Weights& c : cases) {
    for (int w : kWidths) {
      for (const auto& in : InputRows(size_t(w) * 3, unsigned(w))) {
        SCOPED_TRACE(testing::Message()
                     << "weights " << c.r << "/" << c.g << "/" << c.b << " width " << w);
        std::vector<uint8_t> want;
        for (int x = 0; x < w; ++x) {
          // Pixels are stored B, G, R, so the red weight goes with offset 2.
          int sum = in[3 * x + 2] * std::max(c.r, 0) + in[3 * x + 1] * std::max(c.g, 0) +
                    in[3 * x] * std::max(c.b, 0);
          // The sum is never negative here, so the integer division rounds down. The clamp must
          // come before the cast, which would otherwise wrap 382 to 126.
          want.push_back(uint8_t(std::min(sum / 100, 255)));
        }
        Out out{size_t(w)};
        pxb::Rgb24ToGreyRow(in.data(), out.data(), w, c.r, c.g, c.b);
        EXPECT_EQ(out.Row(), want);
        EXPECT_TRUE(out.GuardIntact());
      }
    }
  }
}

// Every (R, G) pair, with B varying along, through the 16-bit path of the default weights.
TEST(PxBitmapKernels, GreyOverAllRedGreenPairs) {
  // Blue is the low byte of r * 7 + g, so it varies without a third loop: r = 2, g = 250 gives
  // 264, stored as 8. All pairs together make one row of 65536 pixels.
  std::vector<uint8_t> in;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g) in.insert(in.end(), {uint8_t(r * 7 + g), uint8_t(g), uint8_t(r)});
  const int n = int(in.size() / 3);
  Out out{size_t(n)};
  // These weights add up to 100, so the largest sum is 255 * 100 = 25500, which fits in 16 bits.
  pxb::Rgb24ToGreyRow(in.data(), out.data(), n, 21, 71, 8);
  for (int x = 0; x < n; ++x) {
    const uint8_t* p = &in[size_t(3 * x)];
    // ASSERT stops at the first wrong pixel; EXPECT could print tens of thousands of failures.
    ASSERT_EQ(out.bytes[size_t(x)], (p[2] * 21 + p[1] * 71 + p[0] * 8) / 100) << "pixel " << x;
  }
}

TEST(PxBitmapKernels, MergeAlphaMatchesPerPixel) {
  const TRGB backgrounds[] = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(12, 200, 97)};
  for (TRGB bg : backgrounds) {
    for (int w : kWidths) {
      // Alpha has its own seed, so it does not simply repeat the colour bytes.
      const std::vector<uint8_t> alpha = RandomBytes(size_t(w), unsigned(w) + 7);
      for (const auto& in : InputRows(size_t(w) * 3, unsigned(w))) {
        SCOPED_TRACE(testing::Message() << "width " << w << " bg " << int(bg.r));
        std::vector<uint8_t> want = in;
        for (int x = 0; x < w; ++x) {
          // The background is put in the stored byte order, so index c addresses the same channel
          // in both arrays.
          const int b[3] = {bg.b, bg.g, bg.r};
          for (int c = 0; c < 3; ++c) {
            int d = (want[size_t(3 * x + c)] - b[c]) * alpha[size_t(x)];
            // C++ division truncates toward zero, so negative products are rounded up in magnitude
            // to get a floor. Value 199 over 200 at alpha 1 gives d = -1 and q = -(256 / 256) =
            // -1, so 199 stays; truncation would give 200.
            int q = d >= 0 ? d / 256 : -((-d + 255) / 256); // floor
            want[size_t(3 * x + c)] = uint8_t(b[c] + q);
          }
        }
        Out out{size_t(w) * 3};
        // The kernel blends in place, so the colours must be in the buffer before the call.
        std::memcpy(out.data(), in.data(), in.size());
        pxb::MergeAlphaRow(out.data(), alpha.data(), w, bg);
        EXPECT_EQ(out.Row(), want);
        EXPECT_TRUE(out.GuardIntact());
      }
    }
  }
}

namespace {

// A random image of Format; padding bytes stay zero.
TPxBitmap RandomImage(int w, int h, TPxPixelFormat format, int alignment, TPxBitmapOrigin origin,
                      unsigned seed) {
  TPxBitmap b;
  // Alignment and origin are set before Allocate because they decide how the rows are laid out.
  b.SetBitAlignment(alignment);
  b.SetOrigin(origin);
  b.Allocate(w, h, format);
  // Only the bytes that carry pixels are filled, not the whole row length, so the padding can be
  // compared later.
  const size_t data = size_t(pxb::DataBytes(w, b.BitCount()));
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row = RandomBytes(data, seed + unsigned(y));
    // The fourth byte of a little-endian float holds the sign and most of the exponent. With 0x3F
    // there, values run from 0.5 to just under 2, so there are no NaNs, infinities or negatives,
    // yet some values exceed 1 and exercise the clamp.
    if (format == px32f) // keep floats finite and mostly in 0..1
      for (size_t i = 3; i < data; i += 4) row[i] = 0x3F;
    std::memcpy(b.Scanline(y), row.data(), data);
  }
  // Green equals the index, so no two entries match and a wrong index shows up as a wrong colour.
  if (format == px8p)
    for (int i = 0; i < 256; ++i)
      b.SetPalette(i, CreateRGB(uint8_t(i * 7), uint8_t(i), uint8_t(255 - i)));
  return b;
}

// The allocator has to be chosen before Assign, since Assign is what obtains the destination's
// pixel memory.
void CopyWith(TPxBitmap& b, const TPxBitmap& src, TPxMemoryAllocator allocator) {
  b.MemoryAllocator = allocator;
  b.Assign(src);
}

// Size, format and row length are checked with ASSERT first, because the memcmp below reads RowLen
// bytes from both images and would overrun the smaller one. A failed ASSERT leaves only this
// function; the caller goes on.
void ExpectSameImage(const TPxBitmap& got, const TPxBitmap& want) {
  ASSERT_EQ(got.PixelFormat(), want.PixelFormat());
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  ASSERT_EQ(got.RowLen(), want.RowLen());
  EXPECT_EQ(got.PaletteLength(), want.PaletteLength());
  EXPECT_EQ(got.Location(), want.Location());
  for (int y = 0; y < got.Height(); ++y)
    ASSERT_EQ(std::memcmp(got.Scanline(y), want.Scanline(y), size_t(got.RowLen())), 0)
        << "row " << y;
}

} // namespace

// pxmaSystem maps even small blocks, so the conversion stays in the block; pxmaVCL takes the
// heap, so the conversion builds a fresh buffer. Both must give the same bytes, padding included.
TEST(PxBitmapInPlace, EveryRowConversionMatchesAFreshBuffer) {
  const TPxPixelFormat from[] = {px1g,  px8p,   px8g,    px16g,   px24RGB,
                                 px32f, pxCMYK, px32RGB, px48RGB, pxCIELab};
  // px1g and px8p appear only as sources. As targets they need a dither or palette choice over the
  // whole image instead of a row-by-row conversion.
  const TPxPixelFormat to[] = {px8g, px16g, px24RGB, px32f, pxCMYK, px32RGB, px48RGB, pxCIELab};
  struct Shape {
    int alignment;
    TPxBitmapOrigin origin;
  };
  // Alignment changes the padding: a one-pixel 24-bit row takes 3 bytes at 8 bits, 4 at 32 and 8
  // at 64. Both origins are covered because they reverse the order in which rows lie in the block.
  const Shape shapes[] = {{32, pxboBOTTOMLEFT}, {8, pxboTOPLEFT}, {64, pxboBOTTOMLEFT}};
  unsigned seed = 1;
  for (TPxPixelFormat f : from)
    for (TPxPixelFormat t : to) {
      if (f == t) continue;
      for (int w : kWidths)
        for (const Shape& s : shapes) {
          SCOPED_TRACE(testing::Message() << "from " << f << " to " << t << " width " << w
                                          << " alignment " << s.alignment);
          // Both copies come from the same source image, so any difference must come from the
          // conversion. The seed moves on to give each combination new data.
          const TPxBitmap src = RandomImage(w, 5, f, s.alignment, s.origin, seed++);
          TPxBitmap inPlace, fresh;
          CopyWith(inPlace, src, pxmaSystem);
          CopyWith(fresh, src, pxmaVCL);
          inPlace.SetPixelFormat(t);
          fresh.SetPixelFormat(t);
          ExpectSameImage(inPlace, fresh);
        }
    }
}

TEST(PxBitmapInPlace, GreyWindowAppliesAsInAFreshBuffer) {
  for (TPxPixelFormat f : {px8g, px16g}) {
    TPxBitmap src = RandomImage(65, 4, f, 32, pxboBOTTOMLEFT, 99);
    // The window is narrower than the range of the format, so random pixels fall below, inside and
    // above it. It is set on the source and reaches both copies through Assign.
    src.BlackValue = f == px8g ? 40 : 9000;
    src.WhiteValue = f == px8g ? 200 : 50000;
    TPxBitmap inPlace, fresh;
    CopyWith(inPlace, src, pxmaSystem);
    CopyWith(fresh, src, pxmaVCL);
    inPlace.SetPixelFormat(px24RGB);
    fresh.SetPixelFormat(px24RGB);
    ExpectSameImage(inPlace, fresh);
    EXPECT_EQ(inPlace.BlackValue, 0);
    EXPECT_EQ(inPlace.WhiteValue, 0);
  }
}

// Images of several MiB: the block is huge-page aligned and moves when it grows.
TEST(PxBitmapInPlace, LargeImagesMatchAFreshBuffer) {
  const struct {
    TPxPixelFormat from, to;
  } cases[] = {{px24RGB, px32RGB}, {px32RGB, px24RGB}, {px24RGB, px8g}, {px8g, px24RGB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to);
    // The odd width gives most formats padding: a 24-bit row has 3603 data bytes in 3604 and a
    // grey row 1201 in 1204. Rows therefore start at different offsets before and after the
    // conversion.
    const TPxBitmap src = RandomImage(1201, 1301, c.from, 32, pxboBOTTOMLEFT, 5);
    TPxBitmap inPlace, fresh;
    CopyWith(inPlace, src, pxmaAuto);
    CopyWith(fresh, src, pxmaVCL);
    inPlace.SetPixelFormat(c.to);
    fresh.SetPixelFormat(c.to);
    ExpectSameImage(inPlace, fresh);
  }
}

TEST(PxBitmapInPlace, ShrinkingKeepsTheBlock) {
  TPxBitmap b;
  CopyWith(b, RandomImage(64, 8, px32RGB, 32, pxboBOTTOMLEFT, 3), pxmaSystem);
  // Rows shrink from 256 to 192 to 64 bytes, which moves every other row, but the one at the start
  // of the block keeps its address as long as the block itself stays.
  const uint8_t* lastRow = b.Scanline(7); // bottom-up: the first row of the block
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.Scanline(7), lastRow);
  b.SetPixelFormat(px8g);
  EXPECT_EQ(b.Scanline(7), lastRow);
}

TEST(PxBitmapInPlace, ResultTooLargeForMemoryGoesToDisk) {
  TPxBitmap b;
  CopyWith(b, RandomImage(64, 8, px24RGB, 32, pxboBOTTOMLEFT, 4), pxmaSystem);
  ASSERT_EQ(b.Location(), pxMemory);
  // The limit is lowered only after the copy, so the source data is in memory and it is the growth
  // from 192 to 256 bytes per row that sends the result to disk.
  b.MinFileSize = 0;
  b.SetPixelFormat(px32RGB);
  EXPECT_EQ(b.Location(), pxFile);
  // The added alpha byte shows that the pixels were really converted on the way to the file.
  EXPECT_EQ(b.Scanline(0)[3], 255);
}
