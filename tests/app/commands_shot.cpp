// Screenshot helper for the commands (not a test): writes a few image files, opens them the way
// "Open..." does, runs one command and grabs the screen after the fade-in. Usage:
//   quiverbook_commands_shot OUT.png
//       [open|crop|convert32|cast|add|fill|undo|listmenu|properties|resample|colours]
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include <QComboBox>
#include <QTreeWidget>

#include "Unit1.h"
#include "io/pixio.h"
#include "model/tioparams.h"
#include "pixview.h"
#include "uResample.h"

namespace {
using namespace pixkit;

// Paints two vertical colour gradients parted by a wavy edge, saves the picture under Folder and
// returns its full path. main creates the folder before the first call.
QString Write(const QString& Folder, const char* Name, int W, int H, bool Alpha) {
  TPixIO io;
  TPxBitmap& b = *io.PxBitmap();
  b.Allocate(W, H, px24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // y grows downwards, so the hill is where y exceeds this value. With H = 600 the edge swings
      // between 312 and 408, which is 0.52 to 0.68 of the height.
      const double hill = H * (0.6 + 0.08 * std::sin(x * 0.02));
      b.SetPixels(x, y,
                  y > hill ? TRGB{50, uint8_t(150 + 60.0 * y / H), 60}
                           : TRGB{230, uint8_t(180 - 60.0 * y / H), 110});
      if (Alpha) {
        // Distance from the centre in units of half the height. Alpha falls off as 1 - d * d: the
        // centre gets 255, d = 0.5 gives 191, and from d = 1 outwards the pixel is fully
        // transparent.
        const double d = std::hypot(x - W / 2.0, y - H / 2.0) / (H / 2.0);
        b.SetAlpha(x, y, d >= 1 ? 0 : uint8_t(255 * (1 - d * d)));
      }
    }
  if (Alpha) io.Params().SamplesPerPixel = 4;
  const QString path = Folder + "/" + Name;
  io.SaveToFile(path.toStdString());
  return path;
}
} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Snarewick Quiverbook Demo");
  const QString out = argc > 1 ? argv[1] : "shot.png";
  const QString what = argc > 2 ? argv[2] : "open";
  // The directory is deleted with this object, so it has to live until the event loop has ended.
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Pictures";
  QDir().mkpath(folder);
  const QString files[] = {Write(folder, "meadow.png", 960, 600, false),
                           Write(folder, "lens.png", 400, 300, true),
                           Write(folder, "field.jpg", 640, 480, false)};

  TForm1 form;
  form.move(20, 20);
  form.show();
  if (what == "fill") {
    form.RunFolderBrowser = [&](const QString&) { return folder; };
    form.FillFromFolder1Click();
  } else {
    for (const QString& f : files) form.OpenFile(f);
  }
  QApplication::processEvents();
  // Ends the fade of the picture just opened, so the command below starts from a settled view.
  form.PixView1->FinishTransition();
  if (what == "crop" || what == "undo") {
    form.SetItemIndex(0);
    QApplication::processEvents();
    form.PixView1->Select(QRect(200, 100, 400, 250));
    form.Crop1Click();
    // popup() returns at once, unlike exec(), so the menu is still open when the screen is
    // grabbed.
    if (what == "undo") form.Undo1->menu()->popup(form.Undo1->mapToGlobal(QPoint(0, 30)));
  } else if (what == "convert32") {
    form.SetItemIndex(0);
    form.Convert32Bit1Click();
  } else if (what == "cast") {
    form.SetItemIndex(0);
    QApplication::processEvents();
    form.CastColorAndAlpha1->setChecked(true);
    form.PixView1MousePressed(QPoint(form.PixView1->width() / 2, form.PixView1->height() / 2 - 40),
                              Qt::LeftButton);
  } else if (what == "add") {
    form.Add1Click();
  } else if (what == "listmenu") {
    form.SetItemIndex(1);
    form.PopupMenuList1->popup(form.ListView1->viewport()->mapToGlobal(QPoint(120, 50)));
  } else if (what == "colours") {
    form.SetItemIndex(0);
    form.ColorBox1->showPopup();
  }
  // A dialog is grabbed while it is open, then closed.
  auto grabDialog = [&](QDialog& Dialog) {
    // The timer must be armed before exec(), which blocks until the callback rejects the dialog.
    // With the dialog as context, the callback is dropped if the dialog is destroyed earlier.
    QTimer::singleShot(900, &Dialog, [&] {
      QApplication::primaryScreen()->grabWindow(0).save(out);
      Dialog.reject();
    });
    Dialog.exec();
  };
  if (what == "properties") {
    TIOParams camera;
    camera.EXIF_Make = "Pentax";
    camera.EXIF_Model = "K-5";
    camera.EXIF_DateTimeOriginal = "2021:07:08 09:10:11";
    camera.SetEXIF_ExposureTime(0.004);
    camera.SetEXIF_FNumber(5.6);
    camera.EXIF_ISOSpeedRatings[0] = 400;
    camera.SetEXIF_FocalLength(35);
    // Frame 2 is field.jpg, the last of the three files opened above.
    form.SetFrameMetadata(2, camera);
    form.SetItemIndex(2);
    form.RunPropertiesDialog = grabDialog;
    // The click handler blocks while the dialog is open, so it runs from a timer inside
    // app.exec(). Called before exec(), the quit() would have no effect.
    QTimer::singleShot(300, [&] {
      form.Properties1Click();
      app.quit();
    });
    return app.exec();
  }
  if (what == "resample") {
    form.SetItemIndex(0);
    form.RunResampleDialog = [&](TFormResample& Dialog) {
      grabDialog(Dialog);
      return false;
    };
    QTimer::singleShot(300, [&] {
      form.Resample1Click();
      app.quit();
    });
    return app.exec();
  }
  // The other commands leave their result on the screen without blocking, so one delayed grab
  // serves them.
  QTimer::singleShot(2600, [&] {
    QApplication::primaryScreen()->grabWindow(0).save(out);
    app.quit();
  });
  return app.exec();
}
