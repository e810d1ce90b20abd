// TPxQuantizer: strategy choice, palettes and index lookup of every strategy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "model/pxbitmaps.h"
#include "ops/quantizer.h"
#include "support/qbfixture.h"

using namespace pixkit;

namespace {

// Restores the process-wide reduction settings after a test changes them.
class QuantizerTest : public ::testing::Test {
protected:
  // Runs even when a failed ASSERT leaves the test body early, so an algorithm forced by one test
  // cannot change the automatic choice that another test relies on.
  void TearDown() override { PxQuantizerSettings() = TPxQuantizerSettings{}; }
};

// Reads pixels row by row from the top left, so pixel (x, y) comes from entry y * w + x. The
// vector must hold at least w * h entries, as the index is not checked.
TPxBitmap FromColors(int w, int h, const std::vector<TRGB>& pixels) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels_px24RGB(x, y) = pixels[size_t(y * w + x)];
  return b;
}

using qbfixture::PhotoLike;

// The casts wrap modulo 256, for example i = 7 gives red 259 - 256 = 3. Because 37 is odd, red
// repeats only after 256 steps, so the colours are distinct for n up to 256.
std::vector<TRGB> DistinctColors(int n) {
  std::vector<TRGB> c;
  for (int i = 0; i < n; ++i)
    c.push_back(CreateRGB(uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)));
  return c;
}

// Maps each pixel through GetRGBIndex and averages the squared error over all three channels. A
// mean squared error of about 41 gives 10 * log10(65025 / 41), roughly 32 dB. An exact match would
// divide by zero, so it returns 99 instead, which is above every floor used here.
double Psnr(const TPxBitmap& img, const TPxQuantizer& q, const std::vector<TRGB>& pal) {
  double se = 0;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) {
      const TRGB c = img.GetPixels(x, y), p = pal[size_t(q.GetRGBIndex(c))];
      se += (c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) + (c.b - p.b) * (c.b - p.b);
    }
  const double mse = se / (3.0 * img.Width() * img.Height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The squared distance is enough for comparing which of two entries is nearer, so no root is
// taken. The largest value, 3 * 255 * 255 = 195075, fits easily in an int.
int Distance2(TRGB a, TRGB b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

} // namespace

TEST_F(QuantizerTest, ColourCountIsClampedTo2Through256) {
  const struct {
    int requested, used;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 2}, {16, 16}, {256, 256}, {300, 256}};
  // A uniform grey image gets a ramp that fills every entry whatever the count, so the last entry
  // can be checked for each case. With 2 entries the ramp is just black and white.
  TPxBitmap grey(4, 4, px24RGB, 0x808080);
  for (const auto& c : cases) {
    std::vector<TRGB> pal;
    TPxQuantizer q(grey, pal, c.requested);
    EXPECT_EQ(q.ColorCount(), c.used) << c.requested;
    EXPECT_EQ(int(pal.size()), c.used) << c.requested;
    EXPECT_EQ(pal.back(), CreateRGB(255, 255, 255)) << c.requested; // ramp ends at white
    EXPECT_LT(q.GetRGBIndex(CreateRGB(255, 255, 255)), c.used);
  }
}

TEST_F(QuantizerTest, FewColoursGiveExactPaletteInOrderFirstMet) {
  const std::vector<TRGB> colours = DistinctColors(10);
  std::vector<TRGB> pixels;
  // 3 and 10 share no factor, so stepping by 3 visits all ten colours before any repeats. The
  // order of first meeting thus differs from the order in colours, which tells first-met order
  // apart from a sorted or copied one.
  for (int i = 0; i < 40; ++i) pixels.push_back(colours[size_t((i * 3) % 10)]);
  const TPxBitmap img = FromColors(8, 5, pixels);

  const TRGB sentinel = CreateRGB(1, 2, 3);
  // The vector already has the requested size and a recognisable filler, so the check on entries
  // 10 to 15 can tell whether the quantizer wrote beyond the colours it found.
  std::vector<TRGB> pal(16, sentinel);
  TPxQuantizer q(img, pal, 16);
  EXPECT_EQ(q.Strategy(), pxqExact);
  EXPECT_EQ(q.ColorsFound(), 10);
  EXPECT_FALSE(q.IsGrayScale());
  // -1 means that no reduction algorithm ran; 0 and 1 are reported only when the colours had to be
  // reduced.
  EXPECT_EQ(q.Method(), -1);
  // First met: 0, 3, 6, 9, 2, 5, 8, 1, 4, 7.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pal[size_t(i)], colours[size_t((i * 3) % 10)]) << i;
  for (int i = 10; i < 16; ++i) EXPECT_EQ(pal[size_t(i)], sentinel) << "entry " << i << " written";
  for (const TRGB& c : pixels) EXPECT_EQ(pal[size_t(q.GetRGBIndex(c))], c);
}

TEST_F(QuantizerTest, ExactlyCountColoursStayExactOneMoreDoesNot) {
  // These counts straddle the limit of 16. With 17 colours the exact palette no longer fits, the
  // automatic choice for a small count is box splitting, and ColorsFound then reports the 16
  // palette entries instead of the 17 source colours.
  for (int n : {15, 16, 17}) {
    const TPxBitmap img = FromColors(n, 1, DistinctColors(n));
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, 16);
    EXPECT_EQ(q.Strategy(), n <= 16 ? pxqExact : pxqMedianCut) << n;
    EXPECT_EQ(q.ColorsFound(), n <= 16 ? n : 16) << n;
  }
}

TEST_F(QuantizerTest, UnknownColourMapsToNearestExactEntry) {
  const TPxBitmap img =
      FromColors(3, 1, {CreateRGB(0, 0, 0), CreateRGB(250, 10, 10), CreateRGB(10, 10, 250)});
  std::vector<TRGB> pal;
  TPxQuantizer q(img, pal, 256);
  ASSERT_EQ(q.Strategy(), pxqExact);
  // The squared distance to entry 1 is 50² + 30² + 10² = 3500, against 41600 to black, so a colour
  // that the image never contained still gets a sensible index.
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 40, 0)), 1);
  // Entry 2 is at 10² + 10² + 70² = 5100 and black at 180² = 32400, so blue wins although black
  // matches two channels exactly.
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(0, 0, 180)), 2);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(30, 30, 30)), 0);
}

TEST_F(QuantizerTest, TinyImages) {
  TPxBitmap one(1, 1, px24RGB);
  one.Pixels_px24RGB(0, 0) = CreateRGB(10, 200, 30);
  std::vector<TRGB> pal;
  TPxQuantizer q(one, pal, 256);
  EXPECT_EQ(q.Strategy(), pxqExact);
  EXPECT_EQ(q.ColorsFound(), 1);
  EXPECT_EQ(pal[0], CreateRGB(10, 200, 30));
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(10, 200, 30)), 0);

  // Three colours into two: each reduction runs on fewer samples than learning cycles.
  const TPxBitmap three =
      FromColors(3, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255)});
  for (int algorithm : {0, 1}) {
    PxQuantizerSettings().ColorReductionAlgorithm = algorithm;
    std::vector<TRGB> p;
    TPxQuantizer r(three, p, 2);
    EXPECT_EQ(r.Method(), algorithm);
    // Two entries cannot reproduce three colours, so only the range of the index is checked here,
    // not the colour it leads to.
    for (int x = 0; x < 3; ++x) EXPECT_LT(r.GetRGBIndex(three.GetPixels(x, 0)), 2);
  }
}

TEST_F(QuantizerTest, GreyImageGetsRamp) {
  TPxBitmap img(256, 1, px24RGB);
  for (int g = 0; g < 256; ++g)
    img.Pixels_px24RGB(g, 0) = CreateRGB(uint8_t(g), uint8_t(g), uint8_t(g));
  std::vector<TRGB> pal;
  TPxQuantizer q(img, pal, 16);
  EXPECT_EQ(q.Strategy(), pxqGrey);
  EXPECT_TRUE(q.IsGrayScale());
  // Sixteen levels spread evenly from 0 to 255 are 255 / 15 = 17 apart, so entry 15 lands exactly
  // on 255.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(pal[size_t(i)], CreateRGB(uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)));
  std::vector<uint8_t> row(256);
  q.MapRow(reinterpret_cast<const TRGB*>(img.Scanline(0)), row.data(), 256);
  for (int g = 0; g < 256; ++g) {
    // Grey lookup cuts the 256 levels into equal bands rather than searching for the nearest
    // entry: 0 to 15 give index 0, 16 to 31 give 1, and 240 to 255 give 15. Level 15 therefore
    // stays at 0 although the ramp value 17 is closer. MapRow must follow the same rule.
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(uint8_t(g), uint8_t(g), uint8_t(g))), g * 16 / 256);
    EXPECT_EQ(row[size_t(g)], g * 16 / 256);
  }
  // Ramp of 3: 0, 128 (127.5 rounded), 255.
  std::vector<TRGB> p3;
  TPxQuantizer q3(img, p3, 3);
  EXPECT_EQ(p3[1].g, 128);
}

TEST_F(QuantizerTest, GreyTestSkippedWithAlwaysSubsampleExceptForGreyFormats) {
  // The cast wraps at 256, so columns 256 to 299 repeat the greys 0 to 43. That leaves exactly 256
  // distinct colours, which still fit an exact palette once the grey test is skipped.
  TPxBitmap rgb(300, 1, px24RGB);
  for (int x = 0; x < 300; ++x)
    rgb.Pixels_px24RGB(x, 0) = CreateRGB(uint8_t(x), uint8_t(x), uint8_t(x));
  std::vector<TRGB> pal;
  TPxQuantizer q(rgb, pal, 256, true);
  EXPECT_FALSE(q.IsGrayScale());
  EXPECT_EQ(q.Strategy(), pxqExact);

  // With px8g the format alone settles that the image is grey, so no pixel test is needed and the
  // flag makes no difference. A ramp of 256 entries maps each level to itself, hence 77 for 77.
  TPxBitmap grey8(4, 4, px8g, 77);
  TPxQuantizer g(grey8, pal, 256, true);
  EXPECT_EQ(g.Strategy(), pxqGrey);
  EXPECT_TRUE(g.IsGrayScale());
  EXPECT_EQ(g.GetRGBIndex(CreateRGB(77, 77, 77)), 77);
}

TEST_F(QuantizerTest, PaletteImageKeepsItsPaletteEvenWhenGrey) {
  for (bool grey : {false, true}) {
    TPxBitmap img(4, 4, px8p, 0);
    // A reversed grey palette (or a colour one) with a duplicate at 5 of entry 2.
    for (int i = 0; i < 256; ++i) {
      const auto v = uint8_t(255 - i);
      img.SetPalette(i, grey ? CreateRGB(v, v, v) : CreateRGB(v, uint8_t(i), 9));
    }
    img.SetPalette(5, img.GetPalette(2));
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, 16);
    EXPECT_EQ(q.Strategy(), pxqPalette) << grey;
    // The source palette takes precedence over the grey ramp. Replacing a grey palette by a ramp
    // would change the order of its entries, and this one runs from white down to black.
    EXPECT_FALSE(q.IsGrayScale()) << grey;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pal[size_t(i)], img.GetPalette(i)) << i;
    EXPECT_EQ(q.GetRGBIndex(img.GetPalette(7)), 7);
    EXPECT_EQ(q.GetRGBIndex(img.GetPalette(2)), 2); // first of equal entries
    // An entry beyond the first 16, and a colour in no entry, map to the nearest of the 16.
    for (TRGB c : {img.GetPalette(200), CreateRGB(3, 250, 100)}) {
      const int i = q.GetRGBIndex(c);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, 16);
      for (int k = 0; k < 16; ++k)
        EXPECT_LE(Distance2(pal[size_t(i)], c), Distance2(pal[size_t(k)], c));
    }
    if (grey) {
      // Entry 200 of the reversed grey palette has level 255 - 200 = 55. The 16 entries kept run
      // from 255 down to 240, so the darkest of them, index 15, is the nearest.
      EXPECT_EQ(q.GetRGBIndex(img.GetPalette(200)), 15);
    }
  }
}

TEST_F(QuantizerTest, AutomaticMethodByCount) {
  const TPxBitmap img = PhotoLike(64, 64);
  // The switch lies between 127 and 128 entries: below it method 1 splits boxes, from 128 on
  // method 0 trains the network. Each side of the boundary is tested, so moving the threshold by
  // one fails.
  const struct {
    int count, method;
    TPxQuantizerStrategy strategy;
  } cases[] = {
      {16, 1, pxqMedianCut}, {127, 1, pxqMedianCut}, {128, 0, pxqNeuQuant}, {256, 0, pxqNeuQuant}};
  for (const auto& c : cases) {
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, c.count);
    EXPECT_EQ(q.Method(), c.method) << c.count;
    EXPECT_EQ(q.Strategy(), c.strategy) << c.count;
    EXPECT_EQ(q.ColorsFound(), c.count);
  }
  // Each forced setting is tried with a count for which the automatic choice would be the other
  // method: 16 would give 1 and 256 would give 0.
  PxQuantizerSettings().ColorReductionAlgorithm = 0;
  std::vector<TRGB> pal;
  EXPECT_EQ(TPxQuantizer(img, pal, 16).Method(), 0);
  PxQuantizerSettings().ColorReductionAlgorithm = 1;
  EXPECT_EQ(TPxQuantizer(img, pal, 256).Method(), 1);
}

TEST(QuantizerNeuQuant, SamplingFactor) {
  const struct {
    int64_t pixels;
    int quality, factor;
  } cases[] = {
      {1, -1, 1},         {1999, -1, 1},     {2000, -1, 2},    {150000, -1, 15},  {4000000, -1, 30},
      {16777216, -1, 30}, {1000000, 100, 1}, {1000000, 0, 30}, {1000000, 50, 15}, {1000000, 90, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPxQuantizer::TNeuQuant::SamplingFactor(c.pixels, c.quality), c.factor)
        << c.pixels << " q" << c.quality;
}

TEST(QuantizerNeuQuant, SearchFindsNearestNeuronByOriginalIndex) {
  TPxQuantizer::TNeuQuant net(4);
  TRGB pal[4];
  net.Finish(pal); // untrained: the grey ramp 0, 64, 128, 192
  EXPECT_EQ(pal[2], CreateRGB(128, 128, 128));
  // The sum of absolute differences to entry 2 is 2 + 8 + 3 = 13, while the entries at 64 and 192
  // are far off. The result has to be a position in pal, since callers use it directly as a
  // palette index.
  EXPECT_EQ(net.Search(CreateRGB(130, 120, 125)), 2);
  EXPECT_EQ(net.Search(CreateRGB(255, 255, 255)), 3);
  EXPECT_EQ(net.Search(CreateRGB(0, 20, 10)), 0);
}

// Both reductions give a palette that reproduces a photo-like image well, and every index the
// lookup gives is within the palette.
TEST_F(QuantizerTest, ReductionsReachReasonablePsnr) {
  const TPxBitmap img = PhotoLike(200, 150);
  const struct {
    int algorithm, count;
    double minPsnr;
  } cases[] = {{0, 256, 32}, {1, 256, 34}, {0, 16, 22}, {1, 16, 24}};
  // The floors are lower for 16 entries than for 256, as fewer colours leave a larger error. They
  // are limits with a margin for judging quality, not exact expected values.
  for (const auto& c : cases) {
    PxQuantizerSettings().ColorReductionAlgorithm = c.algorithm;
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, c.count);
    // The floors belong to one algorithm each, so the test stops if another one ran instead of
    // judging its result by the wrong limit.
    ASSERT_EQ(q.Method(), c.algorithm);
    const double psnr = Psnr(img, q, pal);
    EXPECT_GE(psnr, c.minPsnr) << "algorithm " << c.algorithm << ", " << c.count << " colours";
    std::vector<uint8_t> row(size_t(img.Width()));
    q.MapRow(reinterpret_cast<const TRGB*>(img.Scanline(75)), row.data(), img.Width());
    for (int x = 0; x < img.Width(); ++x) {
      EXPECT_LT(row[size_t(x)], c.count);
      EXPECT_EQ(row[size_t(x)], q.GetRGBIndex(img.GetPixels(x, 75)));
    }
  }
}

TEST_F(QuantizerTest, BoxSplittingPaletteIsTheMeanOfEachCluster) {
  // Four tight clusters (so four boxes), whites included: entries are the clusters' means.
  const TRGB centres[] = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), CreateRGB(200, 30, 30),
                          CreateRGB(20, 60, 220)};
  std::vector<TRGB> pixels;
  for (int i = 0; i < 400; ++i) {
    const TRGB c = centres[i % 4];
    // i % 4 picks the cluster and i / 4 the offset, so every cluster receives all three offsets.
    // Clamping leaves two colours each at white and black, which with three each in the other
    // clusters makes 10 distinct colours, more than the 8 allowed, so a reduction must run.
    const int d = (i / 4) % 3 - 1; // -1, 0, 1: the mean stays the centre
    auto mv = [&](uint8_t v) { return uint8_t(std::clamp(v + d, 0, 255)); };
    pixels.push_back(c == centres[0] || c == centres[1] ? CreateRGB(mv(c.r), mv(c.r), mv(c.r))
                                                        : CreateRGB(mv(c.r), mv(c.g), mv(c.b)));
  }
  pixels[0] = pixels[4] = pixels[8] = CreateRGB(255, 255, 255); // white cluster saturates
  PxQuantizerSettings().ColorReductionAlgorithm = 1;
  std::vector<TRGB> pal;
  // The image is a temporary that is gone after this statement, so the lookups below also require
  // that the quantizer no longer needs its source once it is constructed.
  TPxQuantizer q(FromColors(20, 20, pixels), pal, 8);
  ASSERT_EQ(q.Strategy(), pxqMedianCut);
  std::set<int> used;
  for (const TRGB& c : pixels) used.insert(q.GetRGBIndex(c));
  EXPECT_GE(used.size(), 4u);
  // A squared distance of 3 allows an error of one step in each of the three channels, which
  // leaves room for clamping and rounding of the means.
  for (const TRGB& c : centres)
    EXPECT_LE(Distance2(pal[size_t(q.GetRGBIndex(c))], c), 3) << int(c.r);
  // A colour in a cell no box holds maps to its nearest entry.
  const TRGB far = CreateRGB(120, 120, 0);
  const int i = q.GetRGBIndex(far);
  for (int k = 0; k < q.ColorCount(); ++k)
    EXPECT_LE(Distance2(pal[size_t(i)], far), Distance2(pal[size_t(k)], far));
}

TEST_F(QuantizerTest, Rgba32SourceUsesItsColourBytes) {
  const TPxBitmap rgb = PhotoLike(40, 30);
  TPxBitmap rgba(rgb);
  rgba.SetPixelFormat(px32RGB);
  ASSERT_EQ(rgba.PixelFormat(), px32RGB);
  for (int count : {16, 256}) {
    std::vector<TRGB> p24, p32;
    // Both quantizers must build the same palette in the same order, because the row mapped from
    // 32-bit pixels is compared with indices from the 24-bit quantizer.
    TPxQuantizer q24(rgb, p24, count), q32(rgba, p32, count);
    EXPECT_EQ(q32.Strategy(), count == 16 ? pxqMedianCut : pxqNeuQuant);
    EXPECT_EQ(q24.Strategy(), q32.Strategy());
    EXPECT_EQ(p32, p24);
    std::vector<uint8_t> row(40);
    q32.MapRow(reinterpret_cast<const TRGBA*>(rgba.Scanline(3)), row.data(), 40);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(row[size_t(x)], q24.GetRGBIndex(rgb.GetPixels(x, 3)));
  }
}

TEST_F(QuantizerTest, PointerPaletteAndUnreadableSources) {
  // A raw pointer carries no size, so the caller has to provide at least as many entries as the
  // count passed to the constructor.
  TRGB pal[4] = {};
  const TPxBitmap img = FromColors(2, 1, {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)});
  TPxQuantizer q(img, pal, 4);
  EXPECT_EQ(pal[1], CreateRGB(4, 5, 6));
  EXPECT_EQ(q.Palette()[1], CreateRGB(4, 5, 6));

  TPxBitmap cmyk(2, 2, pxCMYK, 0);
  TRGB untouched[4] = {CreateRGB(9, 9, 9), CreateRGB(9, 9, 9)};
  // A CMYK source selects no strategy. The caller's palette then keeps its contents and lookup
  // returns 0 for the colour tried, so a caller can tell this case only by the strategy.
  TPxQuantizer none(cmyk, untouched, 4, true);
  EXPECT_EQ(none.Strategy(), pxqNone);
  EXPECT_EQ(untouched[0], CreateRGB(9, 9, 9));
  EXPECT_EQ(none.GetRGBIndex(CreateRGB(1, 1, 1)), 0);

  const TPxBitmap empty;
  TPxQuantizer e(empty, pal, 4);
  EXPECT_LT(e.GetRGBIndex(CreateRGB(1, 1, 1)), 4);
}

// 512 colours that all fall into one histogram cell: box splitting has nothing to split.
TEST_F(QuantizerTest, ManyColoursInOneCell) {
  std::vector<TRGB> pixels;
  for (int i = 0; i < 512; ++i)
    pixels.push_back(CreateRGB(uint8_t(i & 7), uint8_t(i >> 3 & 7), uint8_t(i >> 6)));
  const TPxBitmap img = FromColors(32, 16, pixels);
  for (int algorithm : {0, 1}) {
    PxQuantizerSettings().ColorReductionAlgorithm = algorithm;
    // The filler differs from black, so entry 15 being black below proves that the quantizer wrote
    // the entries left without a box.
    std::vector<TRGB> pal(16, CreateRGB(9, 9, 9));
    TPxQuantizer q(img, pal, 16);
    ASSERT_EQ(q.Method(), algorithm);
    for (const TRGB& c : pixels) {
      const int i = q.GetRGBIndex(c);
      ASSERT_LT(i, 16);
      // 147 is the squared distance between opposite corners of the 0 to 7 cube, the farthest
      // apart two of these colours can be.
      EXPECT_LE(Distance2(pal[size_t(i)], c), 3 * 7 * 7);
    }
    if (algorithm == 1) {
      EXPECT_EQ(pal[0], CreateRGB(4, 4, 4)); // the mean of 0..7 per channel, rounded
      EXPECT_EQ(pal[15], TRGB{});            // no box: black
      EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 0);
    }
  }
}

// Random sizes, palettes of random size and every count: indices stay within the palette, and an
// image with few enough colours comes back exactly.
TEST_F(QuantizerTest, RandomImagesMapWithinThePalette) {
  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40), distinct = 1 + int(rng() % 300);
    // The count runs from 0 to 259 and so reaches past both ends of the allowed range. The checks
    // use ColorCount(), the clamped value, instead of count.
    const int count = int(rng() % 260);
    // The conversion to int comes before the subtraction, because rng() is unsigned and 0 - 1
    // would otherwise wrap to a huge value.
    PxQuantizerSettings().ColorReductionAlgorithm = int(rng() % 3) - 1;
    std::vector<TRGB> colours(static_cast<size_t>(distinct));
    for (TRGB& c : colours) c = CreateRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    std::vector<TRGB> pixels(size_t(w * h));
    for (TRGB& p : pixels) p = colours[rng() % colours.size()];
    const TPxBitmap img = FromColors(w, h, pixels);
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, count);
    ASSERT_EQ(int(pal.size()), q.ColorCount());
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      q.MapRow(reinterpret_cast<const TRGB*>(img.Scanline(y)), row.data(), w);
      for (int x = 0; x < w; ++x) {
        ASSERT_LT(row[size_t(x)], q.ColorCount()) << round;
        // Only the exact strategy promises the original colour back; for the other strategies this
        // test checks just the range of the index.
        if (q.Strategy() == pxqExact) {
          ASSERT_EQ(pal[row[size_t(x)]], img.GetPixels(x, y)) << round;
        }
      }
    }
  }
}

// After training, the green-index search finds a neuron at the smallest sum of absolute
// differences, as a full scan of the palette does.
TEST_F(QuantizerTest, NeuQuantSearchMatchesFullScan) {
  const TPxBitmap img = PhotoLike(120, 90);
  for (int count : {2, 37, 256}) {
    PxQuantizerSettings().ColorReductionAlgorithm = 0;
    std::vector<TRGB> pal;
    TPxQuantizer q(img, pal, count);
    ASSERT_EQ(q.Strategy(), pxqNeuQuant);
    std::mt19937 rng{static_cast<uint32_t>(count)};
    auto l1 = [](TRGB a, TRGB b) {
      return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    };
    for (int i = 0; i < 2000; ++i) {
      const TRGB c = CreateRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
      // Any starting value above 3 * 255 = 765, the largest possible sum of differences, would do.
      int best = 1 << 30;
      for (int k = 0; k < count; ++k) best = std::min(best, l1(pal[size_t(k)], c));
      // Distances are compared rather than indices, since two neurons can be equally near and
      // either is a correct answer.
      ASSERT_EQ(l1(pal[size_t(q.GetRGBIndex(c))], c), best) << count;
    }
  }
}

// Rows held in several memory blocks quantize exactly like one contiguous block.
TEST_F(QuantizerTest, FragmentedImageGivesTheSameResult) {
  const TPxBitmap whole = PhotoLike(100, 1000);
  const int64_t saved = PxMaxContiguousBlock();
  // A row takes 300 bytes, so at most 333 of the 1000 rows fit in one block. The limit must be
  // lowered before pieces is created and after whole, which has to stay contiguous.
  PxSetMaxContiguousBlock(100000); // 300,000 bytes: several blocks
  TPxBitmap pieces(100, 1000, px24RGB);
  // Put back at once, before any assertion can end the test, as TearDown restores only the
  // quantizer settings and not this limit.
  PxSetMaxContiguousBlock(saved);
  ASSERT_GT(pieces.FragmentsCount(), 1);
  // Copied row by row, 100 pixels of 3 bytes each, because consecutive rows of pieces need not be
  // adjacent in memory.
  for (int y = 0; y < 1000; ++y) std::copy_n(whole.Scanline(y), 300, pieces.Scanline(y));
  for (int algorithm : {0, 1}) {
    PxQuantizerSettings().ColorReductionAlgorithm = algorithm;
    std::vector<TRGB> a, b;
    TPxQuantizer qa(whole, a, 64), qb(pieces, b, 64);
    EXPECT_EQ(a, b) << algorithm;
  }
}
