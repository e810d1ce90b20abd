/*
 * Asks for a new image size and filter while keeping width, height and percent in step. Showing
 * the dialog reads the viewer's image size, and later edits are computed from that original size,
 * not from the previous edit, so rounding does not add up. Setting a field from code fires the
 * same signals as typing, so ADontChange is raised around such updates to stop the handlers from
 * calling each other. The dialog resizes nothing itself; its owner reads the fields and the
 * filter.
 */
#include "uResample.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "Unit1.h"
#include "model/pxtypes.h"
#include "pixview.h"
#include "taskdialog.h"

namespace {
// Any real image side fits; the fields never clamp what they show.
constexpr int kMaxSide = 65535;
constexpr int kNotAnInteger = 32;
constexpr int kMaxPercent = 1000;

// The filters the resampler has, fastest first.
struct TFilterEntry {
  const char* Name;
  pixkit::TResampleFilter Filter;
};
// The first entry is also the fallback when the owner's filter is not in the list.
constexpr TFilterEntry kFilters[] = {
    {"None (nearest pixel)", pixkit::rfNone}, {"Triangle (bilinear)", pixkit::rfTriangle},
    {"Hermite", pixkit::rfHermite},           {"Bell", pixkit::rfBell},
    {"B-Spline", pixkit::rfBSpline},          {"Bicubic", pixkit::rfBicubic},
    {"Mitchell", pixkit::rfMitchell},         {"Lanczos 3", pixkit::rfLanczos3},
};

TSpinEdit* MakeSideField(QWidget* parent, const char* name) {
  auto* box = new TSpinEdit(parent);
  box->setObjectName(name);
  box->setRange(1, kMaxSide);
  box->setGroupSeparatorShown(false); // the text must always parse as an integer
  box->setValue(1);
  // Shows 0 until FillFromOwner runs; the value stays 1, since 0 lies below the range.
  box->lineEdit()->setText("0");
  return box;
}
} // namespace

// The text must be read before Base, which may replace it. An emptied field is put back empty,
// while 0 parses as a number, so the spin box's own correction of it stands.
template <class F> void TSpinEdit::KeepTypedText(F&& Base) {
  const QString typed = lineEdit()->text();
  bool isNumber = false;
  typed.toInt(&isNumber, 10);
  Base();
  if (!isNumber && lineEdit()->text() != typed) lineEdit()->setText(typed);
}

void TSpinEdit::focusOutEvent(QFocusEvent* Event) {
  KeepTypedText([&] { QSpinBox::focusOutEvent(Event); });
}

void TSpinEdit::hideEvent(QHideEvent* Event) {
  KeepTypedText([&] { QSpinBox::hideEvent(Event); });
}

// Enter makes the spin box settle its text, so it needs the guard. Other keys must bypass it:
// typing 5 into an emptied field would otherwise be undone at once.
void TSpinEdit::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
    KeepTypedText([&] { QSpinBox::keyPressEvent(Event); });
  else
    QSpinBox::keyPressEvent(Event);
}

TFormResample::TFormResample(TForm1* Owner) : QDialog(Owner), fOwner(Owner) {
  setObjectName("FormResample");
  setWindowTitle("Resample");
  setFont(Owner ? Owner->font() : font());
  setAutoFillBackground(true);

  Label1 = new QLabel("Width", this);
  Width1 = MakeSideField(this, "Width1");
  Label2 = new QLabel("Height", this);
  Height1 = MakeSideField(this, "Height1");
  MaintainAspectRatio1 = new QCheckBox("Maintain Aspect Ratio", this);
  MaintainAspectRatio1->setObjectName("MaintainAspectRatio1");
  LabelPercent1 = new QLabel("Percent", this);
  Percent1 = new TSpinEdit(this);
  Percent1->setObjectName("Percent1");
  Percent1->setRange(1, kMaxPercent);
  Percent1->setSuffix(" %");
  Percent1->setGroupSeparatorShown(false);
  Percent1->setValue(100);
  LabelFilter1 = new QLabel("Filter", this);
  Filter1 = new QComboBox(this);
  Filter1->setObjectName("Filter1");
  for (const TFilterEntry& f : kFilters) Filter1->addItem(f.Name, int(f.Filter));
  Button1 = new QPushButton("Ok", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", this);
  Button2->setObjectName("Button2");

  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(Width1, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(Height1, 1, 1);
  grid->addWidget(MaintainAspectRatio1, 2, 1);
  grid->addWidget(LabelPercent1, 3, 0);
  grid->addWidget(Percent1, 3, 1);
  grid->addWidget(LabelFilter1, 4, 0);
  grid->addWidget(Filter1, 4, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addStretch(1);
  v->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // Every change of the text counts, also an emptied field that the spin box does not report.
  connect(Width1->lineEdit(), &QLineEdit::textChanged, this, &TFormResample::Width1Change);
  connect(Height1->lineEdit(), &QLineEdit::textChanged, this, &TFormResample::Height1Change);
  connect(Percent1, &QSpinBox::valueChanged, this, &TFormResample::Percent1Change);
  setFixedSize(327, 212);
}

// A spontaneous event comes from the window system, for example after minimising; refilling then
// would discard what the user typed.
void TFormResample::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!Event->spontaneous()) FillFromOwner();
}

// Needs an owner with a viewer. An empty image shows 1 x 1 but leaves the original sizes at 0,
// which makes the change handlers return early.
void TFormResample::FillFromOwner() {
  ADontChange = true;
  const pixkit::TPxBitmap& image = fOwner->PixView1->PxBitmap();
  AOrgWidth = image.Width();
  AOrgHeight = image.Height();
  Width1->setValue(std::clamp(AOrgWidth, 1, kMaxSide));
  Height1->setValue(std::clamp(AOrgHeight, 1, kMaxSide));
  Percent1->setValue(100);
  const int filter = Filter1->findData(fOwner->AResampleFilter);
  Filter1->setCurrentIndex(filter >= 0 ? filter : 0);
  ADontChange = false;
}

// cleanText drops the suffix, so "50 %" reads as 50.
int TFormResample::FieldValue(const QSpinBox* Field) {
  bool ok = false;
  const int value = Field->cleanText().toInt(&ok, 10);
  return ok ? value : kNotAnInteger;
}

// With a 600 x 400 image, a width of 300 gives 300 * 400 / 600 = 200. A product such as 50000 *
// 50000 does not fit in an int and gives nothing, as does a zero denominator.
std::optional<int> TFormResample::Scaled(int Value, int Numerator, int Denominator) {
  int product = 0;
  if (Denominator == 0 || __builtin_mul_overflow(Value, Numerator, &product)) return std::nullopt;
  return product / Denominator;
}

// Source is the side being typed and is left alone. For an 800 x 600 image, a width of 333 gives a
// height of 249 (249.75 truncated) and 42 percent (41.625 rounded).
void TFormResample::UpdateOther(const QSpinBox* Source, QSpinBox* Target, int Numerator,
                                int Denominator) {
  ADontChange = true;
  if (const std::optional<int> value = Scaled(FieldValue(Source), Numerator, Denominator)) {
    Target->setValue(std::clamp(*value, 1, kMaxSide));
    // With the proportions kept, the percent says what the typed side means.
    const int64_t percent = (int64_t(FieldValue(Source)) * 100 + Denominator / 2) / Denominator;
    // The flag must still be set here: otherwise Percent1Change would replace the typed 333 with
    // 42 percent of 800, which is 336.
    Percent1->setValue(int(std::clamp<int64_t>(percent, 1, kMaxPercent)));
  } else {
    // The other side and the percent keep their former values.
    ReportOverflow();
  }
  ADontChange = false;
}

// Ticking the ratio box changes nothing by itself; the next edit of a side applies it. The width
// check also protects the division.
void TFormResample::Width1Change() {
  if (ADontChange || !MaintainAspectRatio1->isChecked() || AOrgWidth <= 0) return;
  UpdateOther(Width1, Height1, AOrgHeight, AOrgWidth);
}

void TFormResample::Height1Change() {
  if (ADontChange || !MaintainAspectRatio1->isChecked() || AOrgHeight <= 0) return;
  UpdateOther(Height1, Width1, AOrgWidth, AOrgHeight);
}

// Both sides follow the percent of the size the dialog opened with (at least one pixel).
void TFormResample::Percent1Change() {
  // Works whether or not the ratio box is ticked, as both sides get the same percent.
  if (ADontChange || AOrgWidth <= 0 || AOrgHeight <= 0) return;
  const int percent = Percent1->value();
  // Adding 50 rounds to the nearest pixel: 50 percent of 333 gives 16700 / 100 = 167. At 10
  // percent a side of 1 comes out as 0 and is raised to 1. The 64-bit product cannot overflow.
  auto side = [percent](int Original) {
    return int(std::clamp<int64_t>((int64_t(Original) * percent + 50) / 100, 1, kMaxSide));
  };
  ADontChange = true;
  Width1->setValue(side(AOrgWidth));
  Height1->setValue(side(AOrgHeight));
  ADontChange = false;
}

// Reads the filter stored with the entry, so the table can be reordered freely.
int TFormResample::Filter() const {
  return Filter1->currentData().toInt();
}

void TFormResample::ReportOverflow() {
  TTaskDialog dialog;
  dialog.Title = "Error";
  dialog.Caption = "Arithmetic overflow";
  dialog.Text = "The other side cannot be computed for this value.";
  dialog.Icon = TTaskDialogIcon::Error;
  dialog.Execute(this);
}
