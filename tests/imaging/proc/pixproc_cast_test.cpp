// Colour casting and transparency: the seed fill, the processing frame and the casts.
#include <gtest/gtest.h>

#include "fakehost.h"
#include "proc/pixproc.h"

using namespace pixkit;
using pxtest::FakeViewer;

namespace {

// A TColor keeps red in its lowest byte, so 0x0000FF is the same red as CreateRGB(255, 0, 0)
// below.
constexpr TColor kWhite = 0xFFFFFF, kRed = 0x0000FF;
const TRGB kRedRGB = CreateRGB(255, 0, 0), kWhiteRGB = CreateRGB(255, 255, 255);

class CastTest : public ::testing::Test {
protected:
  // Undo is off so that the casts are tested alone; AutoUndoSavesBeforeTheCast turns it on again.
  void SetUp() override { proc.AutoUndo = false; }
  int Count(TRGB c) const {
    int n = 0;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) n += image.GetPixels(x, y) == c;
    return n;
  }

  TPxBitmap image{40, 30, px24RGB, double(kWhite)};
  FakeViewer viewer;
  // Holds pointers to the two members above, so it has to be declared after them: it is then built
  // last and destroyed first.
  TPixProc proc{&image, &viewer};
};

TEST_F(CastTest, UniformImageIsRecolouredWhole) {
  proc.CastColor(17, 11, kRed, 15);
  EXPECT_EQ(Count(kRedRGB), 40 * 30);
  EXPECT_EQ(viewer.repaints, 1);
}

TEST_F(CastTest, SeedsOnEveryEdgeStayInside) {
  // Seeds on the first and last rows and columns: the fill must not step outside.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 29}, std::pair{0, 29}, std::pair{39, 0}}) {
    // Refilled each time, because the previous round left the image red and the count would pass
    // without any new fill.
    image.Fill(double(kWhite));
    proc.CastColor(x, y, kRed, 0);
    EXPECT_EQ(Count(kRedRGB), 40 * 30);
  }
  TPxBitmap row(50, 1, px24RGB, double(kWhite));
  TPixProc rowProc(&row);
  rowProc.CastColor(49, 0, kRed, 0);
  EXPECT_EQ(row.GetPixels(0, 0), kRedRGB);
}

TEST_F(CastTest, LinesSeparateAndDiagonalsDoNotConnect) {
  // Corners are inclusive, so this covers just column 20. Columns 0 to 19 remain on the left, 20 *
  // 30 pixels, and the fill must not pass the wall.
  image.FillRect(20, 0, 20, 29, 0); // a black column
  proc.CastColor(5, 5, kRed, 15);
  EXPECT_EQ(Count(kRedRGB), 20 * 30);
  EXPECT_EQ(image.GetPixels(21, 5), kWhiteRGB);

  // Two white squares touching only at a corner.
  TPxBitmap diag(4, 4, px24RGB, 0);
  diag.FillRect(0, 0, 1, 1, double(kWhite));
  diag.FillRect(2, 2, 3, 3, double(kWhite));
  TPixProc p(&diag);
  p.CastColor(0, 0, kRed, 15);
  EXPECT_EQ(diag.GetPixels(1, 1), kRedRGB);
  EXPECT_EQ(diag.GetPixels(2, 2), kWhiteRGB);
}

TEST_F(CastTest, ToleranceIsInclusive) {
  struct Case {
    TRGB neighbour;
    bool joins;
  };
  // The seed is white and the tolerance 15, so 240 still joins (255 - 240 = 15) and 239 does not.
  // The last case differs by 15 in all three channels and joins, which shows that each channel is
  // tested alone and the differences are not summed.
  const Case cases[] = {
      {CreateRGB(240, 255, 255), true}, {CreateRGB(239, 255, 255), false},
      {CreateRGB(255, 240, 255), true}, {CreateRGB(255, 255, 239), false},
      {CreateRGB(240, 240, 240), true},
  };
  for (const Case& c : cases) {
    TPxBitmap strip(3, 1, px24RGB, double(kWhite));
    strip.Pixels_px24RGB(1, 0) = c.neighbour;
    TPixProc p(&strip);
    p.CastColor(0, 0, kRed, 15);
    EXPECT_EQ(strip.GetPixels(1, 0) == kRedRGB, c.joins);
    EXPECT_EQ(strip.GetPixels(2, 0) == kRedRGB, c.joins); // reached only through pixel 1
  }
}

TEST_F(CastTest, SpiralIsFilledThroughEveryTurn) {
  // A maze of walls with gaps at alternating ends, which makes the fill turn back up and down.
  TPxBitmap maze(21, 21, px24RGB, double(kWhite));
  for (int x = 1; x < 21; x += 2) {
    maze.FillRect(x, 0, x, 20, 0);
    // Walls stand at odd columns. x = 1 has its gap at the bottom (row 20), x = 3 at the top (row
    // 0), and so on, so the fill must run the full height of each corridor to reach the next.
    const int gap = (x / 2) % 2 ? 0 : 20;
    maze.Pixels_px24RGB(x, gap) = kWhiteRGB;
  }
  TPixProc p(&maze);
  p.CastColor(0, 10, kRed, 0);
  for (int x = 0; x < 21; x += 2)
    for (int y = 0; y < 21; ++y) ASSERT_EQ(maze.GetPixels(x, y), kRedRGB) << x << "," << y;
}

TEST_F(CastTest, OutsidePointChangesNothingButRepaints) {
  // The image is 40 wide, so column 40 is the first one outside.
  proc.CastColor(40, 0, kRed, 15);
  proc.CastColor(-1, 3, kRed, 15);
  EXPECT_EQ(Count(kRedRGB), 0);
  EXPECT_EQ(viewer.repaints, 2);
}

TEST_F(CastTest, CastInsideASelectionUsesBoxCoordinates) {
  TPxBitmap big(300, 300, px24RGB, double(kWhite));
  viewer.SelectRect(300, 300, 100, 100, 199, 199);
  TPixProc p(&big, &viewer);
  p.AutoUndo = false;
  // With tolerance 0 this nearly black pixel matches none of its white neighbours, so exactly one
  // pixel should change. That shows that (10, 10) was counted from the selection's corner at (100,
  // 100).
  big.Pixels_px24RGB(110, 110) = CreateRGB(0, 0, 1); // the seed is this pixel
  p.CastColor(10, 10, kRed, 0);
  EXPECT_EQ(big.GetPixels(110, 110), kRedRGB);
  EXPECT_EQ(big.GetPixels(111, 110), kWhiteRGB);
  // The white area continues outside the selection with the same colour, so only the selection can
  // stop the fill at columns 99 and 200.
  p.CastColor(50, 50, kRed, 0); // white fill stays inside the selection
  EXPECT_EQ(big.GetPixels(100, 100), kRedRGB);
  EXPECT_EQ(big.GetPixels(199, 199), kRedRGB);
  EXPECT_EQ(big.GetPixels(99, 150), kWhiteRGB);
  EXPECT_EQ(big.GetPixels(200, 150), kWhiteRGB);
}

TEST_F(CastTest, NewAlphaAndFormats) {
  proc.CastColor(0, 0, kRed, 15, 1, false, 7); // no alpha channel: alpha stays absent
  EXPECT_EQ(image.AlphaChannelOpt(), nullptr);
  // Calling AlphaChannel() creates the channel if there is none, while AlphaChannelOpt() only
  // reports it, as the nullptr above shows.
  image.AlphaChannel();
  proc.CastColor(0, 0, kWhite, 15, 1, false, 7);
  EXPECT_EQ(image.GetAlpha(3, 3), 7);
  EXPECT_FALSE(image.AlphaChannelOpt()->Full());
  // clNone leaves the colours alone, so the pixels stay white from the cast before and only their
  // alpha changes.
  proc.CastColor(0, 0, clNone, 15, 1, false, 255); // alpha only
  EXPECT_TRUE(image.AlphaChannelOpt()->Full());
  EXPECT_EQ(image.GetPixels(3, 3), kWhiteRGB);

  TPxBitmap rgba(5, 5, px32RGB, double(0x00FFFFFF));
  TPixProc p(&rgba);
  p.CastColor(2, 2, kRed, 0);
  // The bytes are listed blue, green, red, alpha. The image started with alpha 0, so the last 255
  // comes from the cast's default alpha.
  EXPECT_EQ(rgba.Pixels_px32RGB(4, 4), (TRGBA{0, 0, 255, 255}));
  p.CastColor(2, 2, clNone, 0, 1, false, 9);
  EXPECT_EQ(rgba.Pixels_px32RGB(4, 4), (TRGBA{0, 0, 255, 9}));
}

TEST_F(CastTest, MaxFilterGrowsTheRegionByOnePixel) {
  image.FillRect(10, 10, 12, 12, double(kRed));
  // The red square covers 10 to 12 on both axes and grows to 9 to 13. Pixel (9, 9) touches it only
  // at a corner, so the growth includes diagonals.
  proc.CastColor(11, 11, 0x00FF00, 0, 1, true);
  EXPECT_EQ(image.GetPixels(9, 9), CreateRGB(0, 255, 0));
  EXPECT_EQ(image.GetPixels(13, 11), CreateRGB(0, 255, 0));
  EXPECT_EQ(image.GetPixels(14, 11), kWhiteRGB);
}

TEST_F(CastTest, FormatsAreConvertedToAnAllowedOne) {
  TPxBitmap grey(6, 6, px8g, 200);
  TPixProc p(&grey);
  p.CastColor(0, 0, kRed, 0);
  EXPECT_EQ(grey.PixelFormat(), px24RGB);
  EXPECT_EQ(grey.GetPixels(5, 5), kRedRGB);

  TPxBitmap rgba(6, 6, px32RGB, 0);
  TPixProc q(&rgba);
  // CastAlpha accepts fewer formats than CastColor: a 32-bit image, which CastColor recolours as
  // it is, gets converted here.
  q.CastAlpha(0, 0, 0, 0); // only 24-bit allowed
  EXPECT_EQ(rgba.PixelFormat(), px24RGB);

  TPxBitmap fixedGrey(6, 6, px8g, 200);
  TPixProc r(&fixedGrey);
  // Without conversion an unsuitable format makes the cast leave the image as it is, and no
  // exception is raised.
  r.AutoConversion = false;
  r.CastColor(0, 0, kRed, 0);
  EXPECT_EQ(fixedGrey.PixelFormat(), px8g);
  EXPECT_EQ(fixedGrey.Scanline(0)[0], 200);
}

TEST_F(CastTest, NoImageRaises) {
  TPixProc none;
  EXPECT_THROW(none.CastColor(0, 0, kRed, 15), EPxException);
  // The processor still has its image here; the viewer alone reports that nothing is ready, and
  // that is enough to raise.
  viewer.ready = false;
  try {
    proc.CastAlpha(0, 0, 0, 15);
    FAIL();
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

TEST_F(CastTest, CastAlphaMakesAndSyncsTheAlphaChannel) {
  proc.CastAlpha(3, 3, 255, 15, 1, false, clNone);
  ASSERT_NE(image.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(image.AlphaChannelOpt()->Full());

  // Columns 0 to 9 turn black, so the cast from (20, 3) reaches only columns 10 to 39. The black
  // part must keep the alpha of 255 from the first cast.
  image.FillRect(0, 0, 9, 29, 0);
  proc.CastAlpha(20, 3, 0, 15, 1, false, kRed);
  EXPECT_EQ(image.GetAlpha(20, 3), 0);
  EXPECT_EQ(image.GetAlpha(5, 3), 255);
  EXPECT_EQ(image.GetPixels(39, 29), kRedRGB);
  EXPECT_FALSE(image.AlphaChannelOpt()->Full());
}

TEST_F(CastTest, SetTransparentColorsMatchesTheRangeInclusive) {
  TPxBitmap black(8, 8, px24RGB, 0);
  black.Pixels_px24RGB(3, 4) = CreateRGB(1, 0, 0);
  TPixProc p(&black);
  // Both ends of the range are black, so only pure black matches and (1, 0, 0) at (3, 4) stays
  // opaque. Raising the upper end to (1, 0, 0) then includes that pixel.
  p.SetTransparentColors(TRGB{}, TRGB{}, 0);
  EXPECT_EQ(black.GetAlpha(0, 0), 0);
  EXPECT_EQ(black.GetAlpha(3, 4), 255);
  p.SetTransparentColors(TRGB{}, CreateRGB(1, 0, 0), 40);
  EXPECT_EQ(black.GetAlpha(3, 4), 40);

  TPxBitmap rgba(4, 4, px32RGB, double(0xFF000000u));
  TPixProc q(&rgba);
  q.SetTransparentColors(TRGB{}, TRGB{}, 0);
  EXPECT_EQ(rgba.Pixels_px32RGB(2, 2).a, 0); // bytes brought in step

  TPxBitmap mono(16, 2, px1g, 0);
  mono.SetPixels_px1g(5, 1, true);
  TPixProc m(&mono);
  m.SetTransparentColors(kWhiteRGB, kWhiteRGB, 0); // red not 0: white pixels match
  EXPECT_EQ(mono.GetAlpha(5, 1), 0);
  EXPECT_EQ(mono.GetAlpha(4, 1), 255);
}

TEST_F(CastTest, TransparencyInsideASelectionOnly) {
  viewer.SelectRect(40, 30, 5, 5, 9, 9);
  proc.SetTransparentColors(kWhiteRGB, kWhiteRGB, 0);
  ASSERT_NE(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetAlpha(5, 5), 0);
  EXPECT_EQ(image.GetAlpha(9, 9), 0);
  // Pixels just outside the selection read 255: the new channel starts opaque, and only the
  // selected part is changed.
  EXPECT_EQ(image.GetAlpha(10, 9), 255);
  EXPECT_EQ(image.GetAlpha(4, 5), 255);
}

TEST_F(CastTest, RemoveAlphaChannel) {
  image.AlphaChannel()->Fill(0);
  proc.RemoveAlphaChannel();
  EXPECT_EQ(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetPixels(0, 0), kWhiteRGB);
  EXPECT_EQ(viewer.repaints, 1);
}

TEST_F(CastTest, AutoUndoSavesBeforeTheCast) {
  proc.AutoUndo = true;
  proc.SetUndoLimit(5);
  proc.CastColor(0, 0, kRed, 15);
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.Undo();
  EXPECT_EQ(image.GetPixels(0, 0), kWhiteRGB);
}

} // namespace

namespace {

// The scanline fill against a plain 4-connected flood fill on random two-colour images.
TEST(SeedFillReference, MatchesABreadthFirstFill) {
  uint32_t v = 99;
  // Unsigned arithmetic wraps modulo 2^32, so the sequence, and with it every test image, is the
  // same on each run.
  auto next = [&] { return v = v * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; ++round) {
    const int w = 1 + int(next() % 40), h = 1 + int(next() % 40);
    // Between 20 and 79 percent of the pixels turn black, which gives both wide open areas and
    // narrow winding ones.
    const unsigned density = 20 + next() % 60;
    TPxBitmap img(w, h, px24RGB, double(kWhite));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (next() % 100 < density) img.Pixels_px24RGB(x, y) = CreateRGB(0, 0, 0);
    const int sx = int(next() % unsigned(w)), sy = int(next() % unsigned(h));
    const TRGB seed = img.GetPixels(sx, sy);

    // The expected region is worked out before the cast, since the cast overwrites the colours
    // that it is derived from.
    std::vector<char> want(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> todo{{sx, sy}};
    want[size_t(sy) * size_t(w) + size_t(sx)] = 1;
    while (!todo.empty()) {
      // Pixels are taken from the end of the list. The order does not matter, because only the set
      // of reached pixels is compared.
      auto [x, y] = todo.back();
      todo.pop_back();
      const std::pair<int, int> around[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (auto [nx, ny] : around) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        char& seen = want[size_t(ny) * size_t(w) + size_t(nx)];
        if (seen || !(img.GetPixels(nx, ny) == seed)) continue;
        // Marked when queued rather than when taken out, so each pixel enters the list at most
        // once.
        seen = 1;
        todo.push_back({nx, ny});
      }
    }
    TPixProc p(&img);
    // Green occurs nowhere in the black and white image, so a green pixel afterwards is certainly
    // one that the cast filled.
    p.CastColor(sx, sy, 0x00FF00, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(img.GetPixels(x, y) == CreateRGB(0, 255, 0),
                  want[size_t(y) * size_t(w) + size_t(x)] != 0)
            << "round " << round << " at " << x << "," << y;
  }
}

} // namespace
