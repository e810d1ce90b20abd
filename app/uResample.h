// TFormResample: the modal dialog asking for the new width and height of the viewer's image,
// optionally keeping the aspect ratio while the user types.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TForm1;

// A spin edit whose text can be read and typed into directly. Text that is not a number stays
// as typed when the field loses focus, Enter is pressed or the dialog closes, where a plain spin
// box would put its last value back: the caller refuses such text instead of resizing to a number
// nobody typed.
class TSpinEdit : public QSpinBox {
  Q_OBJECT
public:
  using QSpinBox::lineEdit;
  using QSpinBox::QSpinBox;

protected:
  void focusOutEvent(QFocusEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  // Runs the spin box's own handling, then puts back text that was not a number.
  template <class F> void KeepTypedText(F&& Base);
};

class TFormResample : public QDialog {
  Q_OBJECT

public:
  explicit TFormResample(TForm1* Owner);

  bool ADontChange = false;
  int AOrgWidth = 0;
  int AOrgHeight = 0;

  QLabel* Label1 = nullptr;
  TSpinEdit* Width1 = nullptr; // with its spin buttons (UpDown1)
  QLabel* Label2 = nullptr;
  TSpinEdit* Height1 = nullptr; // with its spin buttons (UpDown2)
  QCheckBox* MaintainAspectRatio1 = nullptr;
  QLabel* LabelPercent1 = nullptr;
  TSpinEdit* Percent1 = nullptr; // sets both sides to this percent of the original size
  QLabel* LabelFilter1 = nullptr;
  QComboBox* Filter1 = nullptr; // the resampling filter, a TResampleFilter per entry
  QPushButton* Button1 = nullptr; // "Ok"
  QPushButton* Button2 = nullptr; // "Cancel"

  // Reads the owner's viewer image size into the fields without triggering the ratio update.
  void FillFromOwner();
  void Width1Change();
  void Height1Change();
  void Percent1Change();
  // The chosen filter (a TResampleFilter).
  int Filter() const;

  // The other side for Value under the ratio Numerator / Denominator (truncated), or nothing when
  // the product leaves the 32-bit range.
  static std::optional<int> Scaled(int Value, int Numerator, int Denominator);
  // A field's text as a decimal integer, 32 when it is not one.
  static int FieldValue(const QSpinBox* Field);

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void UpdateOther(const QSpinBox* Source, QSpinBox* Target, int Numerator, int Denominator);
  void ReportOverflow();

  TForm1* fOwner;
};
