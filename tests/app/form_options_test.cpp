// Options kept between runs, the version in About, resampling by percent with a filter, and the
// colour drop-down's "Custom..." entry and height.
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QTest>

#include "commandtest.h"
#include "inifile.h"
#include "uResample.h"

namespace {
using namespace pixkit;

// Builds forms on a scratch configuration to check how options are restored and which values
// replace bad ones, then drives the resample dialog and the colour drop-down. RunResampleDialog
// and RunColorDialog are replaceable functions called in place of the modal dialogs, so a test
// assigns them before it triggers the command. The results are read from the viewer's bitmap, from
// AQuiverbook and from the controls.
TEST(Options, CaptureDelayCursorFitAndFilterSurviveARestart) {
  // Declared before the forms so that it is destroyed after them and the settings stay available
  // for as long as a form exists.
  TScratchConfig config;
  {
    TForm1 form;
    EXPECT_EQ(form.CaptureDelay1->value(), 500); // first run: the design values
    EXPECT_TRUE(form.Fit1->isChecked());
    form.CaptureDelay1->setValue(1200);
    form.ShowCursor1->setChecked(true);
    form.Fit1->setChecked(false);
    form.AResampleFilter = rfLanczos3;
  }
  // The first form was destroyed at the end of the inner block, so what this one shows can come
  // only from the stored settings.
  TForm1 form;
  EXPECT_EQ(form.CaptureDelay1->value(), 1200);
  EXPECT_TRUE(form.ShowCursor1->isChecked());
  EXPECT_FALSE(form.Fit1->isChecked());
  EXPECT_FALSE(form.PixView1->AutoFit()) << "the viewer follows the restored box";
  EXPECT_EQ(form.PixView1->Zoom(), 100);
  EXPECT_EQ(form.AResampleFilter, rfLanczos3);
}

TEST(Options, ValuesOutOfRangeFallBackSafely) {
  TScratchConfig config;
  // Each bad value is handled in its own way: 99999 is limited to 5000, "x" leaves the box
  // unchecked, and filter 77 becomes rfNone. Fit=0 is valid and must still be read among them.
  config.WriteIni("[Options]\nCaptureDelay=99999\nCaptureCursor=x\nFit=0\nResampleFilter=77\n");
  TForm1 form;
  EXPECT_EQ(form.CaptureDelay1->value(), 5000);
  EXPECT_FALSE(form.ShowCursor1->isChecked());
  EXPECT_FALSE(form.Fit1->isChecked());
  EXPECT_EQ(form.AResampleFilter, rfNone);
}

TEST(About, NamesTheVersion) {
  TScratchConfig config;
  TForm1 form;
  TDialogRecorder dialogs;
  form.About1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  // The two literals are joined at compile time, so QB_VERSION has to be a string literal.
  EXPECT_TRUE(dialogs.Shown()[0].Text.endsWith("Version " QB_VERSION))
      << dialogs.Shown()[0].Text.toStdString();
  // With an empty version, the check above would accept a text that merely ends in "Version ".
  EXPECT_FALSE(QString(QB_VERSION).isEmpty());
}

// ---- Resample by percent, with a filter

class ResampleOptions : public CommandTest {
protected:
  // A 4 x 4 frame of one-pixel black and white columns, selected.
  void Stripes() {
    auto image = MakeFrame(4, 4, 0);
    // The frame starts black and columns 1 and 3 turn white, so neighbouring columns always differ
    // and any mixing of them gives grey.
    for (int y = 0; y < 4; ++y)
      for (int x = 1; x < 4; x += 2) image->SetPixels(x, y, TRGB{255, 255, 255});
    // Ownership of the frame moves to the form, so image must not be used after this call.
    Form->AddFrameRow(std::move(image), "/tmp/f/stripes.png", "stripes.png",
                      TForm1::DimensionsText(4, 4), "RGB 24-bit");
    Form->SetItemIndex(0);
  }
  // Whether every pixel of the shown frame is pure black or white.
  bool OnlyBlackAndWhite() const {
    const TPxBitmap& image = Form->PixView1->PxBitmap();
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) {
        const TRGB c = image.GetPixels(x, y);
        if ((c.r != 0 && c.r != 255)) return false;
      }
    return true;
  }
};

TEST_F(ResampleOptions, PercentSetsBothSidesFromTheOriginalSize) {
  TFormResample dialog(Form.get());
  Form->PixView1->PxBitmap().Allocate(640, 480, px24RGB);
  // The bitmap was resized behind the dialog's back, so the dialog has to read the size again
  // before percentages are worked out.
  dialog.FillFromOwner();
  EXPECT_EQ(dialog.Percent1->value(), 100);
  struct Case {
    int percent;
    const char *width, *height;
  };
  // Results are rounded to the nearest pixel: 1% of 640 x 480 is 6.4 x 4.8, giving 6 and 5. They
  // start from the original size and not from the last result: 33% after 50% gives 211, not a
  // third of 320.
  for (const Case& c : {Case{50, "320", "240"}, Case{33, "211", "158"}, Case{250, "1600", "1200"},
                        Case{1, "6", "5"}}) {
    dialog.Percent1->setValue(c.percent);
    EXPECT_EQ(dialog.Width1->lineEdit()->text(), c.width) << c.percent;
    EXPECT_EQ(dialog.Height1->lineEdit()->text(), c.height) << c.percent;
  }
  // With the proportions kept, typing a side shows its percent.
  dialog.MaintainAspectRatio1->setChecked(true);
  dialog.Width1->lineEdit()->setText("320");
  EXPECT_EQ(dialog.Height1->lineEdit()->text(), "240");
  EXPECT_EQ(dialog.Percent1->value(), 50);
  // 120 of 480 rows is 25%, so typing the height updates the percentage as typing the width does.
  dialog.Height1->lineEdit()->setText("120");
  EXPECT_EQ(dialog.Percent1->value(), 25);
  dialog.MaintainAspectRatio1->setChecked(false);

  // A tiny image never goes below one pixel.
  Form->PixView1->PxBitmap().Allocate(3, 2, px24RGB);
  dialog.FillFromOwner();
  // 10% of 3 x 2 is 0.3 x 0.2, which would round to zero on both sides.
  dialog.Percent1->setValue(10);
  EXPECT_EQ(dialog.Width1->lineEdit()->text(), "1");
  EXPECT_EQ(dialog.Height1->lineEdit()->text(), "1");
}

TEST_F(ResampleOptions, TheChosenFilterIsUsedAndOfferedNextTime) {
  Stripes();
  int offered = -1;
  auto halve = [&](TResampleFilter Filter) {
    // Filter is copied because the form keeps this function after halve has returned, when the
    // parameter is gone.
    Form->RunResampleDialog = [&, Filter](TFormResample& d) {
      d.FillFromOwner();
      // Read before the next line changes the selection, so it holds what the dialog offered by
      // itself.
      offered = d.Filter();
      d.Filter1->setCurrentIndex(d.Filter1->findData(int(Filter)));
      d.Percent1->setValue(50);
      return true;
    };
    Form->Resample1Click();
  };
  halve(rfNone);
  EXPECT_EQ(offered, rfNone);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 2);
  EXPECT_TRUE(OnlyBlackAndWhite()) << "nearest pixels";
  // Brings back the four-column stripes; the second filter would otherwise start from the image
  // already halved.
  Form->Undo1Click();
  halve(rfTriangle);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 2);
  EXPECT_FALSE(OnlyBlackAndWhite()) << "the filter mixes the columns";
  EXPECT_EQ(Form->AResampleFilter, rfTriangle);
  // No undo is needed here, as only the preselected filter is checked and not the pixels.
  halve(rfLanczos3);
  EXPECT_EQ(offered, rfTriangle) << "the last filter is preselected";
}

// ---- Colour drop-down

class ColourBox : public CommandTest {
protected:
  void Choose(int Index) {
    Form->ColorBox1->setCurrentIndex(Index);
    // Qt emits activated only when a user picks an entry, so setting the index in code would not
    // reach the handler.
    emit Form->ColorBox1->activated(Index);
  }
  // Looked up at each use, because adding a colour moves this entry down.
  int CustomIndex() const { return Form->ColorBox1->findText("Custom..."); }
};

TEST_F(ColourBox, CustomAsksForAColourAndAddsIt) {
  QComboBox* box = Form->ColorBox1;
  ASSERT_EQ(CustomIndex(), box->count() - 1);
  EXPECT_EQ(box->findText("transparent"), -1) << "no colour to cast";
  EXPECT_EQ(box->currentText(), "white");
  QColor offered;
  Form->RunColorDialog = [&](const QColor& Initial) {
    offered = Initial;
    return QColor(0x12, 0x34, 0x56);
  };
  // Choosing red first gives the dialog a known colour to start from, different from the initial
  // white.
  Choose(box->findText("red"));
  Choose(CustomIndex());
  EXPECT_EQ(offered, QColor(Qt::red)) << "the dialog starts at the colour in use";
  EXPECT_EQ(box->currentText(), "#123456");
  EXPECT_EQ(box->currentData().value<QColor>(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(CustomIndex(), box->count() - 1) << "Custom... stays last";

  // Cancelled: the colour in use stays.
  Form->RunColorDialog = [](const QColor&) { return QColor(); };
  Choose(CustomIndex());
  EXPECT_EQ(box->currentText(), "#123456");

  // The cast paints with the custom colour.
  Form->AddFrameRow(MakeFrame(4, 4, 0xFFFFFF), "/tmp/f/w.png", "w.png",
                    TForm1::DimensionsText(4, 4), "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->CastColorAndAlpha1->setChecked(true);
  Form->Transparent1->setChecked(false);
  QPoint client;
  // Zoom and position decide where a pixel lands in the viewer, so the widget is searched for a
  // point that maps to image pixel (1, 1). The break leaves only the inner loop; the outer one
  // ends because client is no longer null.
  for (int x = 0; x < Form->PixView1->width() && client.isNull(); ++x)
    for (int y = 0; y < Form->PixView1->height(); ++y)
      if (Form->PixView1->ScreenToImage(QPoint(x, y)) == QPoint(1, 1)) {
        client = QPoint(x, y);
        break;
      }
  ASSERT_FALSE(client.isNull());
  Form->PixView1MousePressed(client, Qt::LeftButton);
  const TRGB c = Form->AQuiverbook->GetImage(0).GetPixels(1, 1);
  EXPECT_EQ((std::array<int, 3>{c.r, c.g, c.b}), (std::array<int, 3>{0x12, 0x34, 0x56}));
}

TEST_F(ColourBox, TheListScrollsInsteadOfFillingTheScreen) {
  Form->show();
  // The popup is placed relative to its window, which must be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QComboBox* box = Form->ColorBox1;
  ASSERT_GT(box->count(), 100);
  box->showPopup();
  QAbstractItemView* view = box->view();
  QWidget* popup = view->window();
  ASSERT_TRUE(popup->isVisible());
  const int rowHeight = view->sizeHintForRow(0);
  // Allows the visible rows plus two more and 16 pixels for the frame. With 10 visible rows of 20
  // pixels the limit is 256, while 100 rows would need 2000.
  EXPECT_LE(popup->height(), (box->maxVisibleItems() + 2) * rowHeight + 16);
  // A maximum above zero means that some rows lie outside the view and can be scrolled to.
  EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
  box->hidePopup();
}

} // namespace
