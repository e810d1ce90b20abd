// TForm1: the options kept between runs (capture delay, capture cursor, "Fit", the resample
// filter) and the "Custom..." entry of the colour drop-down.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QSpinBox>

#include "Unit1.h"
#include "inifile.h"
#include "model/pxtypes.h"

namespace {
const QString kOptions = "Options";
const QString kCustomColour = "Custom...";
constexpr int kVisibleColours = 16;
const char* const kLastColourProperty = "lastColourIndex";

QIcon Swatch(const QColor& Colour) {
  QPixmap swatch(12, 12);
  swatch.fill(Colour);
  return QIcon(swatch);
}
} // namespace

void TForm1::LoadOptions(const TIniFile& Ini) {
  CaptureDelay1->setValue(
      std::clamp(Ini.ReadInteger(kOptions, "CaptureDelay", CaptureDelay1->value()),
                 CaptureDelay1->minimum(), CaptureDelay1->maximum()));
  ShowCursor1->setChecked(Ini.ReadInteger(kOptions, "CaptureCursor", ShowCursor1->isChecked()) !=
                          0);
  const bool fit = Ini.ReadInteger(kOptions, "Fit", Fit1->isChecked()) != 0;
  if (fit != Fit1->isChecked()) {
    Fit1->setChecked(fit);
    Fit1Click();
  }
  const int filter = Ini.ReadInteger(kOptions, "ResampleFilter", AResampleFilter);
  AResampleFilter =
      filter >= pixkit::rfNone && filter <= pixkit::rfWICCubicHQ ? filter : int(pixkit::rfNone);
}

void TForm1::SaveOptions(TIniFile& Ini) const {
  Ini.WriteInteger(kOptions, "CaptureDelay", CaptureDelay1->value());
  Ini.WriteInteger(kOptions, "CaptureCursor", ShowCursor1->isChecked() ? 1 : 0);
  Ini.WriteInteger(kOptions, "Fit", Fit1->isChecked() ? 1 : 0);
  Ini.WriteInteger(kOptions, "ResampleFilter", AResampleFilter);
}

// The drop-down lists the named colours, a few rows at a time with a scroll bar, and ends with
// "Custom...", which asks for any colour and adds it above itself.
void TForm1::SetupColorBox() {
  ColorBox1->setMaxVisibleItems(kVisibleColours);
  // Some styles open the list as a menu as tall as the screen and ignore the row limit.
  ColorBox1->setStyleSheet("QComboBox { combobox-popup: 0; }");
  // "transparent" has no colour to cast (it painted black); transparency is the "Transparent" box.
  if (const int clear = ColorBox1->findText("transparent"); clear >= 0)
    ColorBox1->removeItem(clear);
  ColorBox1->addItem(kCustomColour);
  ColorBox1->setProperty(kLastColourProperty, ColorBox1->currentIndex());
  connect(ColorBox1, &QComboBox::currentIndexChanged, this, [this](int Index) {
    if (Index >= 0 && ColorBox1->itemText(Index) != kCustomColour)
      ColorBox1->setProperty(kLastColourProperty, Index);
  });
  connect(ColorBox1, &QComboBox::activated, this, [this](int Index) {
    if (ColorBox1->itemText(Index) != kCustomColour) return;
    const int last = ColorBox1->property(kLastColourProperty).toInt();
    const QColor initial = ColorBox1->itemData(last).value<QColor>();
    const QColor chosen = RunColorDialog ? RunColorDialog(initial)
                                         : QColorDialog::getColor(initial, this, "Alpha color");
    if (!chosen.isValid()) {
      ColorBox1->setCurrentIndex(last); // cancelled: the colour stays as it was
      return;
    }
    int at = ColorBox1->findData(chosen);
    if (at < 0) {
      at = ColorBox1->count() - 1;
      ColorBox1->insertItem(at, Swatch(chosen), chosen.name(), chosen);
    }
    ColorBox1->setCurrentIndex(at);
  });
}
