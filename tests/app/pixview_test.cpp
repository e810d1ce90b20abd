// TPixView: conversion to the display picture, zoom and fit, alpha over the chessboard,
// selection, coordinates, transitions and update locking.
#include <QSignalSpy>
#include <QTest>

#include "guitest.h"
#include "pixviewrender.h"

namespace {

// Each test gets a new 200 x 100 view on solid black. The expected screen positions in the tests
// follow from that size, since an image smaller than the view is centred in it.
class Viewer : public ::testing::Test {
protected:
  void SetUp() override {
    View.resize(200, 100);
    View.SetBackgroundStyle(iebsSolid);
    View.SetBackgroundColor(Qt::black);
    View.show();
  }
  // 4 x 2 image: red, green, blue, white on top; grey levels below.
  void FillPattern() {
    pixkit::TPxBitmap& b = View.PxBitmap();
    b.Allocate(4, 2, pixkit::px24RGB);
    // TRGB is written blue first, so {0, 0, 255} is red.
    const pixkit::TRGB top[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int x = 0; x < 4; ++x) {
      b.SetPixels(x, 0, top[x]);
      b.SetPixels(x, 1, pixkit::TRGB{uint8_t(x * 60), uint8_t(x * 60), uint8_t(x * 60)});
    }
    View.Update();
  }
  // Forces the alpha byte to opaque, because qRgb() yields opaque values and the comparison is
  // about colour only.
  QRgb At(const QImage& img, int x, int y) const { return img.pixel(x, y) | 0xFF000000u; }
  TPixView View;
};

TEST_F(Viewer, ShowsPixelsAtTheirColoursAt100Percent) {
  FillPattern();
  View.SetZoom(100);
  const QImage shot = View.RenderToImage();
  // Centred: the 4 x 2 image starts at (98, 49).
  EXPECT_EQ(At(shot, 98, 49), qRgb(255, 0, 0));
  EXPECT_EQ(At(shot, 99, 49), qRgb(0, 255, 0));
  EXPECT_EQ(At(shot, 100, 49), qRgb(0, 0, 255));
  // Screen (101, 50) is image pixel (3, 1), the last grey: 3 * 60 = 180.
  EXPECT_EQ(At(shot, 101, 50), qRgb(180, 180, 180));
  EXPECT_EQ(At(shot, 97, 49), qRgb(0, 0, 0)) << "background";
  EXPECT_EQ(View.LastPaintPath(), 1);
}

TEST_F(Viewer, NearestNeighbourAbove100PercentKeepsPixelsCrisp) {
  FillPattern();
  View.SetZoom(400);
  const QImage shot = View.RenderToImage();
  // 16 x 8 device pixels centred at (92, 46); each image pixel is a clean 4 x 4 block.
  for (int dy = 0; dy < 4; ++dy)
    for (int dx = 0; dx < 4; ++dx) {
      EXPECT_EQ(At(shot, 92 + dx, 46 + dy), qRgb(255, 0, 0));
      EXPECT_EQ(At(shot, 96 + dx, 46 + dy), qRgb(0, 255, 0));
    }
}

TEST_F(Viewer, FitEnlargesWithoutCropping) {
  FillPattern();
  View.SetAutoFit(true);
  EXPECT_DOUBLE_EQ(View.Zoom(), 5000); // min(200 / 4, 100 / 2) = 50 times
  const QImage shot = View.RenderToImage();
  EXPECT_EQ(At(shot, 0, 0), qRgb(255, 0, 0)) << "fills the widget from the corner";
  EXPECT_EQ(At(shot, 199, 99), qRgb(180, 180, 180)) << "to the opposite corner";
}

TEST_F(Viewer, ZeroZoomShowsTheSmallestZoom) {
  FillPattern();
  View.SetZoom(0);
  // Zoom 0 must still act as 1 percent, so that drawing and coordinate conversion have a usable
  // scale.
  EXPECT_DOUBLE_EQ(View.EffectiveZoom(), 1);
  EXPECT_NO_FATAL_FAILURE(View.RenderToImage());
  EXPECT_EQ(View.XScr2Bmp(99), 0);
}

TEST_F(Viewer, AlphaIsDrawnOverTheChessboard) {
  pixkit::TPxBitmap& b = View.PxBitmap();
  b.AllocateColor(64, 32, 0x0000FF); // red
  // Columns 0 to 31 are transparent and the rest opaque. With the image at x = 68 the transparent
  // half covers screen columns 68 to 99, and the opaque half starts at 100.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) b.SetAlpha(x, y, x < 32 ? 0 : 255);
  View.SetBackgroundStyle(iebsChessboard);
  View.SetBackgroundColor(Qt::white);
  View.SetEnableAlphaChannel(true);
  View.SetZoom(100);
  View.Update();
  const QImage shot = View.RenderToImage();
  const int ox = 68, oy = 34; // (200 - 64) / 2, (100 - 32) / 2
  EXPECT_EQ(At(shot, ox + 40, oy + 5), qRgb(255, 0, 0)) << "opaque half";
  // Transparent half: chessboard squares of 8 pixels, counted from the widget's corner.
  const QRgb a = At(shot, 72, 40), bq = At(shot, 80, 40);
  // Squares are numbered by x / 8: 72 and 79 fall in square 9, 80 in square 10 and 88 in square
  // 11. Neighbours differ and every second square matches.
  EXPECT_NE(a, bq);
  EXPECT_EQ(At(shot, 79, 40), a);
  EXPECT_EQ(At(shot, 88, 40), a);
  EXPECT_NE(a, qRgb(255, 0, 0));

  View.SetEnableAlphaChannel(false);
  EXPECT_EQ(At(View.RenderToImage(), ox + 5, oy + 5), qRgb(255, 0, 0)) << "alpha display off";
}

TEST_F(Viewer, ConvertsEachChangeOnceNotEachRepaint) {
  FillPattern();
  View.RenderToImage();
  // The counter tells a rebuilt display picture from a reused one: two paints without a change
  // must leave it alone, and Update() must cause exactly one more build.
  const int builds = View.DisplayBuilds();
  View.RenderToImage();
  View.repaint();
  EXPECT_EQ(View.DisplayBuilds(), builds);
  View.Update();
  View.RenderToImage();
  EXPECT_EQ(View.DisplayBuilds(), builds + 1);
}

TEST_F(Viewer, LargeImagesUseAPreviewThenSampleTheVisiblePart) {
  const int64_t old = TPixView::FullDisplayLimit();
  // The limit is static and shared by all views, so the test restores it at the end. The 400 x 200
  // image has 80000 pixels, 80 times the limit, and 9 is the smallest block side whose square
  // reaches 80.
  TPixView::SetFullDisplayLimit(1000);
  pixkit::TPxBitmap& b = View.PxBitmap();
  b.AllocateColor(400, 200, 0x00FF00);
  b.SetPixels(399, 199, pixkit::TRGB{255, 0, 0}); // blue corner
  View.Update();
  View.SetZoom(10); // a tenth: the reduced preview (of 9 x 9 blocks) is enough
  View.RenderToImage();
  EXPECT_EQ(View.LastPaintPath(), 2);
  View.SetZoom(400);
  // The origin is in image pixels and lies past the last valid one. At 400 percent the view shows
  // 50 x 25 image pixels, so the origin must be held at (350, 175). The blue pixel (399, 199) then
  // fills the last 4 x 4 screen block.
  View.SetViewOrigin(QPointF(400, 200)); // scrolled to the bottom-right corner
  const QImage shot = View.RenderToImage();
  EXPECT_EQ(View.LastPaintPath(), 3);
  EXPECT_EQ(At(shot, 199, 99), qRgb(0, 0, 255));
  EXPECT_EQ(At(shot, 150, 50), qRgb(0, 255, 0));
  TPixView::SetFullDisplayLimit(old);
}

TEST_F(Viewer, RectangleSelectionByMouseBuildsTheMask) {
  FillPattern();
  // Replaces the small pattern with an image large enough to drag across.
  View.PxBitmap().AllocateColor(100, 50, 0xFFFFFF);
  View.Update();
  View.SetZoom(100); // image at (50, 25)
  View.SetMouseInteract(miSelect);
  QSignalSpy changing(&View, &TPixView::selectionChanging);
  QSignalSpy changed(&View, &TPixView::selectionChanged);
  QTest::mousePress(&View, Qt::LeftButton, {}, QPoint(60, 30));
  QTest::mouseMove(&View, QPoint(80, 40));
  QTest::mouseRelease(&View, Qt::LeftButton, {}, QPoint(90, 45));
  EXPECT_GE(changing.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(View.Selected());
  // Press (60, 30) and release (90, 45) less the image offset (50, 25) give (10, 5) and (40, 20).
  // The release point decides, not the last move, and both corners belong to the selection.
  EXPECT_EQ(View.SelectionRect(), QRect(QPoint(10, 5), QPoint(40, 20)));
  const pixkit::TPxMask& mask = View.SelectionMask();
  EXPECT_EQ(mask.Width(), 100);
  EXPECT_EQ(mask.X1, 10);
  EXPECT_EQ(mask.Y2, 20);
  EXPECT_NE(mask.GetPixel(10, 5), 0);
  EXPECT_NE(mask.GetPixel(40, 20), 0);
  EXPECT_NE(mask.GetPixel(25, 12), 0);
  EXPECT_EQ(mask.GetPixel(9, 5), 0);
  EXPECT_EQ(mask.GetPixel(41, 20), 0);
  EXPECT_EQ(mask.GetPixel(20, 21), 0);

  View.Deselect();
  EXPECT_FALSE(View.Selected());
  // Deselecting reports a change as well, so the count goes from one to two.
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(Viewer, ScreenToImageFollowsZoomAndScroll) {
  View.PxBitmap().AllocateColor(1000, 1000, 0);
  View.Update();
  View.SetZoom(200);
  View.SetViewOrigin(QPointF(100, 300));
  EXPECT_EQ(View.XScr2Bmp(0), 100);
  EXPECT_EQ(View.YScr2Bmp(0), 300);
  // At 200 percent 11 screen pixels are 5.5 image pixels; the fraction is dropped and 100 + 5 =
  // 105. In the same way 199 gives 100 + 99 and 99 gives 300 + 49 below.
  EXPECT_EQ(View.XScr2Bmp(11), 105);
  EXPECT_EQ(View.ScreenToImage(QPoint(199, 99)), QPoint(199, 349));
}

TEST_F(Viewer, TransitionEndsWithItsEvent) {
  FillPattern();
  QSignalSpy ended(&View, &TPixView::transitionEnded);
  View.PrepareTransition();
  View.RunTransition(iettCrossDissolve, 30);
  EXPECT_TRUE(View.TransitionRunning());
  EXPECT_NO_FATAL_FAILURE(View.repaint());
  EXPECT_TRUE(ended.wait(2000));
  EXPECT_FALSE(View.TransitionRunning());
  View.RunTransition(iettNone, 0);
  // With no effect to play, the end is signalled within the call itself: the count is read without
  // running the event loop.
  EXPECT_EQ(ended.count(), 2);
}

TEST_F(Viewer, LockedUpdatesWaitForTheUnlock) {
  FillPattern();
  View.RenderToImage();
  const int builds = View.DisplayBuilds();
  // Locks nest, so the first unlock must not release the view. The change made meanwhile costs a
  // single build after the last one.
  View.LockUpdate();
  View.LockUpdate();
  View.PxBitmap().AllocateColor(8, 8, 0xFF0000);
  View.Update();
  EXPECT_TRUE(View.IsUpdateLocked());
  View.UnlockUpdate();
  EXPECT_TRUE(View.IsUpdateLocked()) << "nested";
  View.UnlockUpdate();
  EXPECT_FALSE(View.IsUpdateLocked());
  const QImage shot = View.RenderToImage();
  EXPECT_EQ(View.DisplayBuilds(), builds + 1);
  EXPECT_EQ(At(shot, 100, 50), qRgb(0, 0, 255));
}

TEST_F(Viewer, BlankEmptiesTheImage) {
  FillPattern();
  // A selection is made first to show that Blank() drops it along with the image.
  View.Select(QRect(0, 0, 2, 2));
  View.Blank();
  EXPECT_TRUE(View.PxBitmap().IsEmpty());
  EXPECT_FALSE(View.Selected());
  EXPECT_EQ(View.RenderToImage().pixel(100, 50) | 0xFF000000u, qRgb(0, 0, 0));
}

TEST(ViewerRows, EveryFormatConverts) {
  using namespace pixkit;
  struct TCase {
    TPxPixelFormat Format;
    double Fill;
    QRgb Expected;
  };
  const TCase cases[] = {
      {px24RGB, 0x00336699, qRgb(0x99, 0x66, 0x33)},
      {px8g, 200, qRgb(200, 200, 200)},
      {px1g, 1, qRgb(255, 255, 255)},
      {px1g, 0, qRgb(0, 0, 0)},
      {px16g, 0x8000, qRgb(128, 128, 128)},
      {px32f, 1.0, qRgb(255, 255, 255)},
  };
  for (const TCase& c : cases) {
    // The fill is in the format's own units: full scale is 1 for px1g and 1.0 for px32f, while
    // 0x8000, half of the 16-bit range, shows as 128. The colour 0x00336699 holds red in its low
    // byte, hence red 0x99.
    TPxBitmap b(3, 2, c.Format, c.Fill);
    ASSERT_FALSE(b.IsEmpty()) << int(c.Format);
    const QImage img = pixview::ConvertToImage(b, false);
    ASSERT_EQ(img.size(), QSize(3, 2));
    // The last column of the last row also catches a wrong row stride or pixel step.
    EXPECT_EQ(img.pixel(2, 1), c.Expected) << int(c.Format);
  }
}

} // namespace
