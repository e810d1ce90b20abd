// Screenshot helper (not a test): opens the main window with a few frames made in code, shows
// one of them and grabs the screen. Usage:
//   quiverbook_gui_shot OUT.png [frame] [zoom] [about]    frame 0..2; zoom 0 = fit
#include <QApplication>
#include <QCheckBox>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <cmath>

#include "Unit1.h"
#include "pixview.h"

namespace {
using namespace pixkit;

// Paints a sky gradient, a hill whose edge is the sum of two sine waves, and a disc that wins over
// both. The edge stays between 0.50 and 0.74 of the height and the disc ends at 0.34, so they
// never meet: at h = 800 the hill starts somewhere in rows 400 to 592 and the disc has radius 72.
// TRGB lists blue first, so {60, 210, 255} is yellow.
std::unique_ptr<TPxBitmap> Landscape(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(b->Scanline(y));
    for (int x = 0; x < w; ++x) {
      const double sky = double(y) / h;
      const double hill = h * (0.62 + 0.08 * std::sin(x * 0.013) + 0.04 * std::sin(x * 0.041));
      const double dx = x - w * 0.72, dy = y - h * 0.25;
      if (dx * dx + dy * dy < (h * 0.09) * (h * 0.09))
        row[x] = {60, 210, 255};
      else if (y > hill)
        row[x] = {uint8_t(40 + 30 * sky), uint8_t(120 + 60 * (1 - sky)), 50};
      else
        row[x] = {uint8_t(235 - 80 * sky), uint8_t(190 - 60 * sky), uint8_t(120 - 70 * sky)};
    }
  }
  return b;
}

std::unique_ptr<TPxBitmap> Glyph(int n) {
  auto b = std::make_unique<TPxBitmap>(n, n, px24RGB);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The 0.5 measures from pixel centres, which makes the ring symmetric for an even n: with n
      // = 32, columns 15 and 16 lie at -0.5 and +0.5.
      const bool ring = std::abs(std::hypot(x - n / 2.0 + 0.5, y - n / 2.0 + 0.5) - n / 3.0) < 2;
      b->SetPixels(x, y,
                   ring ? TRGB{20, 60, 200}
                        : ((x + y) % 2 ? TRGB{250, 250, 250} : TRGB{230, 230, 230}));
    }
  return b;
}

std::unique_ptr<TPxBitmap> Translucent(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (h / 2.0);
      b->SetPixels(x, y, TRGB{uint8_t(255 * x / w), 90, uint8_t(255 - 255 * x / w)});
      // Distance is in units of half the height, so the glow fades to nothing at the top and
      // bottom edges. Outside that circle 1 - d * d would be negative and must not reach the
      // uint8_t cast.
      b->SetAlpha(x, y, d >= 1 ? 0 : uint8_t(255 * (1 - d * d)));
    }
  return b;
}
} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Snarewick Quiverbook Demo");
  const QString out = argc > 1 ? argv[1] : "shot.png";
  const int frame = argc > 2 ? atoi(argv[2]) : 0;
  const int zoom = argc > 3 ? atoi(argv[3]) : 0;

  TForm1 form;
  form.AddFrameRow(Landscape(1280, 800), "/home/user/Pictures/landscape.png", "landscape.png",
                   TForm1::DimensionsText(1280, 800), "RGB 24-bit");
  form.AddFrameRow(Glyph(32), "/home/user/Pictures/glyph.bmp", "glyph.bmp",
                   TForm1::DimensionsText(32, 32), "RGB 24-bit");
  form.AddFrameRow(Translucent(400, 300), "/home/user/Pictures/glow.png", "glow.png",
                   TForm1::DimensionsText(400, 300), "RGBA 32-Bit");
  form.move(20, 20);
  form.show();
  form.SetItemIndex(frame);
  if (frame == 2) form.AlphaChannel2->click();
  // Zoom 0 leaves the window's fit setting alone; a positive zoom clicks Fit first and then moves
  // the slider.
  if (zoom > 0) {
    form.Fit1->click();
    form.TrackBar1->setValue(zoom);
  }
  form.PixView1->FinishTransition();
  // Armed before the modal call below, which would otherwise hold it back. Window 0 means the
  // whole screen, so an open dialog is in the picture too.
  QTimer::singleShot(800, [&] {
    QApplication::primaryScreen()->grabWindow(0).save(out);
    QApplication::quit();
  });
  if (argc > 4 && QString(argv[4]) == "about") form.About1Click(); // modal; the timer still fires
  return app.exec();
}
