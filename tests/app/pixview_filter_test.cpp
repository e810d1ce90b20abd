// TPixView below 100 %: the shown picture is an area average, so thin lines stay visible instead
// of vanishing between sampled pixels.
#include "guitest.h"
#include "pixviewrender.h"

namespace {
using namespace pixkit;

// A black image with a one-pixel white column every Period columns.
void FillLines(TPxBitmap& Image, int Width, int Height, int Period) {
  Image.AllocateColor(Width, Height, 0x000000);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; x += Period) Image.SetPixels(x, y, TRGB{255, 255, 255});
}

TEST(ViewerZoomOut, ThinLinesStayVisible) {
  struct TCase {
    const char* Name;
    int64_t FullLimit; // above it the image gets a reduced preview
    int Width, Height, Period;
    double Zoom;
    int Path; // LastPaintPath expected
  };
  const TCase cases[] = {
      {"whole picture at 1/8", int64_t(1) << 40, 800, 400, 8, 12.5, 1},
      {"whole picture at 1/5", int64_t(1) << 40, 1000, 400, 4, 20, 1},
      {"reduced preview of a large image", 2000, 600, 120, 4, 10, 2},
  };
  const int64_t oldLimit = TPixView::FullDisplayLimit();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPixView::SetFullDisplayLimit(c.FullLimit);
    TPixView view;
    view.resize(200, 100);
    view.SetBackgroundStyle(iebsSolid);
    view.SetBackgroundColor(Qt::red);
    FillLines(view.PxBitmap(), c.Width, c.Height, c.Period);
    view.Update();
    view.SetZoom(c.Zoom);
    const QImage shot = view.RenderToImage();
    EXPECT_EQ(view.LastPaintPath(), c.Path);
    // Every shown pixel inside the image carries some of the lines: none is black.
    const int w = int(c.Width * c.Zoom / 100), h = int(c.Height * c.Zoom / 100);
    const int x0 = (200 - w) / 2 + 1, y0 = (100 - h) / 2 + 1;
    int black = 0, white = 0;
    for (int y = y0; y < y0 + h - 2; ++y)
      for (int x = x0; x < x0 + w - 2; ++x) {
        const int g = qGreen(shot.pixel(x, y));
        black += g < 16;
        white += g > 240;
      }
    EXPECT_EQ(black, 0) << "lines vanished between samples";
    EXPECT_EQ(white, 0) << "a line drawn at full strength is a sampled one";
  }
  TPixView::SetFullDisplayLimit(oldLimit);
}

// The reductions average each block, also at the ragged right and bottom edges, and alpha.
TEST(ViewerZoomOut, ReductionsAverageTheirBlocks) {
  TPxBitmap image;
  image.AllocateColor(5, 3, 0x000000);
  image.SetPixels(0, 0, TRGB{0, 0, 200}); // red 200 in the top-left 2 x 2 block
  image.SetPixels(4, 2, TRGB{100, 0, 0}); // blue 100, alone in its 1 x 1 corner block
  const QImage reduced = pixview::ReduceToImage(image, false, 2);
  ASSERT_EQ(reduced.size(), QSize(3, 2));
  EXPECT_EQ(reduced.pixel(0, 0), qRgb(50, 0, 0));
  EXPECT_EQ(reduced.pixel(2, 1), qRgb(0, 0, 100));
  EXPECT_EQ(reduced.pixel(1, 0), qRgb(0, 0, 0));
  const QImage halved = pixview::ShrinkImage(pixview::ConvertToImage(image, false), 2);
  EXPECT_EQ(halved, reduced);

  image.AllocateColor(2, 1, 0xFFFFFF, 255);
  image.SetAlpha(0, 0, 0);
  const QImage withAlpha = pixview::ReduceToImage(image, true, 2);
  ASSERT_EQ(withAlpha.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(qAlpha(withAlpha.pixel(0, 0)), 128);
  // The average of premultiplied pixels: half-transparent white, not a darkened grey.
  EXPECT_EQ(qRed(withAlpha.pixel(0, 0)), 128);
  EXPECT_EQ(qRed(qUnpremultiply(withAlpha.pixel(0, 0))), 255);
}
} // namespace
