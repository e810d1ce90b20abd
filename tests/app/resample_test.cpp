// TFormResample: filling on show and the aspect-ratio arithmetic.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "guitest.h"
#include "uResample.h"

namespace {

// Members are destroyed in reverse order: the dialog goes before the form it was given, and the
// scratch configuration outlasts both.
class Resample : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    Show(640, 480);
  }
  // Can be called again within a test; the new dialog then replaces the one made by SetUp().
  void Show(int w, int h) {
    Form->PixView1->PxBitmap().Allocate(w, h, pixkit::px24RGB);
    Dialog = std::make_unique<TFormResample>(Form.get());
    Dialog->show();
  }
  // Writes to the inner line edit, so the text arrives as typing would deliver it, including text
  // that is no number.
  static void Type(TSpinEdit* field, const QString& text) { field->lineEdit()->setText(text); }

  TScratchConfig Config;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<TFormResample> Dialog;
};

TEST_F(Resample, ShowFillsTheRealSizeWithoutTheRatioUpdate) {
  EXPECT_EQ(Dialog->windowTitle(), "Resample");
  EXPECT_EQ(Dialog->AOrgWidth, 640);
  EXPECT_EQ(Dialog->AOrgHeight, 480);
  EXPECT_EQ(Dialog->Width1->text(), "640") << "no clamping to 100";
  EXPECT_EQ(Dialog->Height1->text(), "480");
  EXPECT_FALSE(Dialog->ADontChange);

  // With the box checked before showing, showing still writes both sides as they are.
  Dialog->hide();
  // With the ratio applied while filling, one side could overwrite the other; both must show the
  // image's real size.
  Form->PixView1->PxBitmap().Allocate(12345, 7, pixkit::px24RGB);
  Dialog->MaintainAspectRatio1->setChecked(true);
  Dialog->show();
  EXPECT_EQ(Dialog->Width1->text(), "12345") << "no digit grouping";
  EXPECT_EQ(Dialog->Height1->text(), "7");
}

TEST_F(Resample, KeepsTheAspectRatioWhileTyping) {
  Dialog->MaintainAspectRatio1->setChecked(true);
  Type(Dialog->Width1, "320");
  // The ratio comes from the image size: 320 * 480 / 640 = 240. Below, 100 * 640 / 480 = 133.3
  // loses its fraction.
  EXPECT_EQ(Dialog->Height1->text(), "240");
  Type(Dialog->Height1, "100");
  EXPECT_EQ(Dialog->Width1->text(), "133") << "truncated";
}

TEST_F(Resample, UncheckedLeavesTheOtherFieldAlone) {
  Type(Dialog->Width1, "320");
  EXPECT_EQ(Dialog->Height1->text(), "480");
  Type(Dialog->Height1, "50");
  EXPECT_EQ(Dialog->Width1->text(), "320");
}

TEST_F(Resample, ANonIntegerCountsAs32) {
  Dialog->MaintainAspectRatio1->setChecked(true);
  Type(Dialog->Width1, "");
  // An empty field is taken as 32, and 32 * 480 / 640 = 24.
  EXPECT_EQ(Dialog->Height1->text(), "24");
}

TEST_F(Resample, OverflowIsReportedAndLeavesTheOtherField) {
  Show(65535, 65535);
  Dialog->MaintainAspectRatio1->setChecked(true);
  TDialogRecorder recorder;
  Type(Dialog->Height1, "3");
  // The product 3 * 65535 still fits in 32 bits, so this edit succeeds without a dialog and leaves
  // a 3 that the failing edit must not disturb.
  EXPECT_EQ(Dialog->Width1->text(), "3");
  EXPECT_TRUE(TDialogRecorder::Shown().empty());
  Type(Dialog->Width1, "65535"); // 65535 x 65535 leaves the 32-bit range
  EXPECT_EQ(Dialog->Height1->text(), "3");
  ASSERT_EQ(TDialogRecorder::Shown().size(), 1u);
  EXPECT_EQ(TDialogRecorder::Shown().front().Icon, TTaskDialogIcon::Error);
  EXPECT_TRUE(Dialog->isVisible()) << "the dialog stays open";
  EXPECT_FALSE(Dialog->ADontChange);
}

TEST(ResampleArithmetic, ScaledTruncatesAndDetectsOverflow) {
  EXPECT_EQ(TFormResample::Scaled(320, 480, 640), 240);
  EXPECT_EQ(TFormResample::Scaled(100, 640, 480), 133);
  EXPECT_EQ(TFormResample::Scaled(1, 1, 3), 0);
  // The product is what must fit: 46341 squared is 2147488281, just above 2147483647, while 46340
  // squared is 2147395600. A zero divisor also yields no value.
  EXPECT_EQ(TFormResample::Scaled(46341, 46341, 1), std::nullopt);
  EXPECT_EQ(TFormResample::Scaled(46340, 46340, 46340), 46340);
  EXPECT_EQ(TFormResample::Scaled(5, 5, 0), std::nullopt);
}

TEST_F(Resample, ButtonsCloseWithTheirResults) {
  Dialog->Button1->click();
  EXPECT_EQ(Dialog->result(), QDialog::Accepted);
  Dialog->show();
  Dialog->Button2->click();
  EXPECT_EQ(Dialog->result(), QDialog::Rejected);
}

} // namespace
