// Small pieces shared by the command files of TForm1 (not part of the window's interface).
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include "Unit1.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "taskdialog.h"

namespace unit1 {

inline const QString kRGBA32 = "RGBA 32-Bit";
inline const QString kCaption = "Quiverbook 64-Bit";
constexpr int kFadeInMs = 2000;

// "RGBA 32-Bit" for 32 bits per pixel, otherwise "RGB " + Bits + "-bit".
inline QString ColourText(int Bits) {
  return Bits == 32 ? kRGBA32 : "RGB " + QString::number(Bits) + "-bit";
}
// The depth the image itself reports: 32 with an alpha channel, else its bit count.
inline int ImageDepth(pixkit::TPxBitmap& Image) {
  return Image.HasAlphaChannel() ? 32 : Image.BitCount();
}

// The sample layout that stands for a frame's bit depth (4, 8, 24, 32); other depths leave it
// as it is.
inline void SetLayoutForDepth(pixkit::TIOParams& Params, int Depth) {
  switch (Depth) {
  case 4:
    Params.BitsPerSample = 4, Params.SamplesPerPixel = 1;
    break;
  case 8:
    Params.BitsPerSample = 8, Params.SamplesPerPixel = 1;
    break;
  case 24:
    Params.BitsPerSample = 8, Params.SamplesPerPixel = 3;
    break;
  case 32:
    Params.BitsPerSample = 8, Params.SamplesPerPixel = 4;
    break;
  default:
    break;
  }
}
// Sorts file paths by their names in natural order: runs of digits compare by their value
// ("2.png" before "10.png"), the rest ignoring letter case.
void SortNatural(QStringList& Paths);
bool NaturalLess(const QString& A, const QString& B);

// The hourglass cursor for the life of the object.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// BeginLongLoop/EndLongLoop for the life of the object.
struct TLongLoop {
  explicit TLongLoop(TForm1& Form) : fForm(Form) { fForm.BeginLongLoop(); }
  ~TLongLoop() { fForm.EndLongLoop(); }
  TLongLoop(const TLongLoop&) = delete;
  TLongLoop& operator=(const TLongLoop&) = delete;

private:
  TForm1& fForm;
};

inline QMessageBox::StandardButton ShowTask(QWidget* Parent, TTaskDialogIcon Icon,
                                            const QString& Title, const QString& Caption,
                                            const QString& Text, const QString& Expanded = {},
                                            QMessageBox::StandardButtons Buttons = QMessageBox::Ok,
                                            const QString& Footer = {}) {
  TTaskDialog d;
  d.Icon = Icon;
  d.Title = Title;
  d.Caption = Caption;
  d.Text = Text;
  d.ExpandedText = Expanded;
  d.Footer = Footer;
  d.Buttons = Buttons;
  return d.Execute(Parent);
}

} // namespace unit1
