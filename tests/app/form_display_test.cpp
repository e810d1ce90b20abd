// Display of the selected frame, the zoom, fit and alpha controls, the mouse modes, "Remove"
// and "Clear".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include "guitest.h"

namespace {

// Gives each test a visible window of fixed size with an empty frame list. Config is declared
// before Form, so it is built first and destroyed last.
class FrameList : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    Form->resize(1086, 616);
    Form->show();
  }
  // The texts of column 0, top to bottom: the frame numbers, which are not the same as row
  // positions once a frame has been removed.
  QStringList Captions() const {
    QStringList c;
    for (int i = 0; i < Form->RowCount(); ++i) c << Form->Row(i)->text(0);
    return c;
  }
  TScratchConfig Config;
  std::unique_ptr<TForm1> Form;
};

// The colour expected behind an image with alpha. It is read from the palette, so the tests do not
// depend on the desktop's theme.
QColor ButtonFace() {
  return QApplication::palette().color(QPalette::Button);
}

// A colour text as it stands in a row, and whether selecting that row should show the chessboard.
struct TColourCase {
  const char* Text;
  bool Chessboard;
};

// FrameList already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base and make the class ambiguous.
class BackgroundRule : public FrameList, public ::testing::WithParamInterface<TColourCase> {};

// The row's colour text alone decides here: each frame is made the same way, and only the text
// differs. Background style, background colour and samples per pixel must change together.
TEST_P(BackgroundRule, OnlyTheExactRGBA32TextShowsTheChessboard) {
  AddTestFrame(*Form, 20, 10, GetParam().Text);
  Form->SetItemIndex(0);
  TPixView& view = *Form->PixView1;
  if (GetParam().Chessboard) {
    EXPECT_EQ(view.BackgroundStyle(), iebsChessboard);
    EXPECT_EQ(view.BackgroundColor(), ButtonFace());
    EXPECT_EQ(view.IOParams().SamplesPerPixel, 4);
  } else {
    EXPECT_EQ(view.BackgroundStyle(), iebsSolid);
    EXPECT_EQ(view.BackgroundColor(), QColor(Qt::white));
    EXPECT_EQ(view.IOParams().SamplesPerPixel, 3);
  }
  EXPECT_EQ(view.IOParams().BitsPerSample, 8);
}

// The comparison is exact and respects case: "RGBA 32-Bit" gives the chessboard, while "RGBA
// 32-bit" with a small b falls back to solid white and 3 samples.
INSTANTIATE_TEST_SUITE_P(
    Texts, BackgroundRule,
    ::testing::Values(TColourCase{"RGBA 32-Bit", true}, TColourCase{"RGB 24-Bit", false},
                      TColourCase{"RGB 24-bit", false}, TColourCase{"RGB24-bit", false},
                      TColourCase{"RGB24 -bit", false}, TColourCase{"RGBA 32-bit", false}));

// Selecting a row drives the viewer, the window title and the status panels together. The two
// frames differ in size, colour and name, so a value left over from the first would show after the
// second is selected.
TEST_F(FrameList, SelectingARowShowsACopyAndDescribesIt) {
  AddTestFrame(*Form, 1234, 20, "RGB 24-bit", "/tmp/pictures/first.png", 0x0000FF);
  AddTestFrame(*Form, 30, 40, "RGB 24-bit", "/tmp/pictures/second.png", 0x00FF00);
  EXPECT_EQ(Form->ItemIndex(), -1) << "rows are added unselected";
  Form->SetItemIndex(0);

  TPixView& view = *Form->PixView1;
  EXPECT_EQ(view.PxBitmap().Width(), 1234);
  // The low byte of the frame's colour comes back in the third field: 0x0000FF reads as {0, 0,
  // 255}, and 0x00FF00 below as {0, 255, 0}.
  EXPECT_EQ(view.PxBitmap().GetPixels(0, 0), (pixkit::TRGB{0, 0, 255}));
  EXPECT_NE(&view.PxBitmap(), &Form->AQuiverbook->GetImage(0)) << "a copy, not the entry";
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- /tmp/pictures/first.png");
  EXPECT_EQ(view.IOParams().Filename, "/tmp/pictures/first.png");
  EXPECT_EQ(Form->LabelImages1->text(), "Images: 2");
  EXPECT_EQ(Form->StatusPanel(0)->text(), "/tmp/pictures");
  EXPECT_EQ(Form->StatusPanel(1)->text(), "first.png");
  EXPECT_EQ(Form->StatusPanel(2)->text(), "1,234 x 20 pixels");
  EXPECT_EQ(Form->StatusPanel(3)->text(), "RGB 24-bit");
  EXPECT_TRUE(view.TransitionRunning()) << "fade-in";
  EXPECT_TRUE(view.AutoFit());
  EXPECT_TRUE(Form->AFilePath.isEmpty()) << "selection leaves the current file alone";

  Form->SetItemIndex(1);
  EXPECT_EQ(view.PxBitmap().GetPixels(0, 0), (pixkit::TRGB{0, 255, 0}));
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- /tmp/pictures/second.png");
}

// The sample count is changed while the fade is still running. The row's text still says RGBA, so
// a solid background afterwards shows that the end of the transition goes by the viewer's
// parameters and not by the list.
TEST_F(FrameList, TransitionEndResetsTheBackgroundFromTheIOParameters) {
  AddTestFrame(*Form, 10, 10, "RGBA 32-Bit");
  Form->SetItemIndex(0);
  TPixView& view = *Form->PixView1;
  QSignalSpy ended(&view, &TPixView::transitionEnded);
  view.IOParams().SamplesPerPixel = 3;
  // This ends the fade within the call, so the signal can be counted at once. The second
  // transition ends on a timer and needs wait() to run the event loop.
  view.FinishTransition();
  EXPECT_EQ(ended.count(), 1);
  EXPECT_EQ(view.BackgroundStyle(), iebsSolid);
  EXPECT_EQ(view.BackgroundColor(), QColor(Qt::white));

  view.IOParams().SamplesPerPixel = 4;
  view.RunTransition(iettFadeIn, 1); // ends on the next timer tick
  EXPECT_TRUE(ended.wait(2000));
  EXPECT_EQ(view.BackgroundStyle(), iebsChessboard);
}

TEST_F(FrameList, ZoomSliderSetsZoomAndLabel) {
  AddTestFrame(*Form, 50, 50, "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->TrackBar1->setValue(250);
  EXPECT_DOUBLE_EQ(Form->PixView1->Zoom(), 250);
  EXPECT_EQ(Form->LabelZoom1->text(), "250%");

  Form->TrackBar1->setValue(0);
  EXPECT_EQ(Form->LabelZoom1->text(), "0%");
  // Zoom() keeps the 0 that was set, while EffectiveZoom() gives 1 percent, so rendering still
  // produces an image.
  EXPECT_DOUBLE_EQ(Form->PixView1->Zoom(), 0);
  EXPECT_DOUBLE_EQ(Form->PixView1->EffectiveZoom(), 1) << "never divides by a zero zoom";
  const QImage shot = Form->PixView1->RenderToImage();
  EXPECT_FALSE(shot.isNull());
}

// Unchecking "Fit" goes to 100 percent and not to the slider's 300. Checking it again computes the
// zoom from the viewer's size.
TEST_F(FrameList, FitCheckboxSwitchesAutomaticFitting) {
  AddTestFrame(*Form, 50, 25, "RGB 24-bit");
  Form->SetItemIndex(0);
  TPixView& view = *Form->PixView1;
  Form->TrackBar1->setValue(300);

  Form->Fit1->click(); // unchecked
  EXPECT_FALSE(view.AutoFit());
  EXPECT_DOUBLE_EQ(view.Zoom(), 100) << "whatever the slider says";
  EXPECT_TRUE(Form->TrackBar1->isEnabled());

  Form->Fit1->click(); // checked again
  EXPECT_TRUE(view.AutoFit());
  // The smaller ratio wins, so the whole image stays visible. A client area of 800 x 600 would
  // give min(16, 24) * 100 = 1600 percent for this 50 x 25 image.
  const double expected =
      std::min(double(view.ClientWidthPx()) / 50, double(view.ClientHeightPx()) / 25) * 100;
  EXPECT_NEAR(view.Zoom(), expected, 1e-9) << "small images are enlarged";
  EXPECT_FALSE(Form->Label3->isEnabled());
  EXPECT_FALSE(Form->TrackBar1->isEnabled());
  EXPECT_FALSE(Form->LabelZoom1->isEnabled());
  // Checking "Fit" disables the zoom controls, but a refresh looks at the selection and turns them
  // on again even though fitting is still active.
  Form->RefreshCommandStates();
  EXPECT_TRUE(Form->TrackBar1->isEnabled()) << "a selected row re-enables them";
}

TEST_F(FrameList, AlphaChannelCheckboxSwitchesDisplayAndBackground) {
  TPixView& view = *Form->PixView1;
  AddTestFrame(*Form, 5, 5, "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->AlphaChannel2->click();
  EXPECT_TRUE(view.EnableAlphaChannel());
  EXPECT_EQ(view.BackgroundStyle(), iebsChessboard);
  EXPECT_EQ(view.BackgroundColor(), ButtonFace());
  Form->AlphaChannel2->click();
  EXPECT_FALSE(view.EnableAlphaChannel());
  EXPECT_EQ(view.BackgroundStyle(), iebsSolid);
  // Switching alpha off by hand uses the palette's Base colour, whereas selecting a frame without
  // alpha sets plain white.
  EXPECT_EQ(view.BackgroundColor(), QApplication::palette().color(QPalette::Base));
}

// The slider and its label show the viewer's zoom whichever way it changed.
TEST_F(FrameList, ZoomSliderAndLabelFollowFitAndTheWheel) {
  TPixView& view = *Form->PixView1;
  AddTestFrame(*Form, 50, 25, "RGB 24-bit");
  Form->SetItemIndex(0); // "Fit" is checked: small images are enlarged past the slider's end
  // The slider stops at its maximum while the label shows the true zoom: at 800 percent the slider
  // stands at 500 and the label reads "800%".
  const auto expectShown = [&](const char* when) {
    SCOPED_TRACE(when);
    const int percent = int(std::lround(view.Zoom()));
    EXPECT_EQ(Form->TrackBar1->value(), std::min(percent, Form->TrackBar1->maximum()));
    EXPECT_EQ(Form->LabelZoom1->text(), FormatThousands(percent) + "%");
  };
  // Makes sure the zoom lies past the slider's end; otherwise the first check would not cover the
  // capped case.
  ASSERT_GT(view.Zoom(), 500);
  expectShown("fit");

  Form->Fit1->click(); // unchecked: 100 %
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);
  expectShown("unchecked fit");

  const QPointF centre(view.width() / 2.0, view.height() / 2.0);
  // 120 is one notch of a common mouse wheel. Two notches in and three out leave one notch out,
  // which takes 100 percent to 80. The display is checked after every notch, not just at the end.
  for (const int step : {120, 120, -120, -120, -120}) {
    QWheelEvent wheel(centre, view.mapToGlobal(centre), QPoint(), QPoint(0, step), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    expectShown("wheel");
  }
  EXPECT_NEAR(view.Zoom(), 80, 1e-9);

  Form->TrackBar1->setValue(250); // and the slider still drives the viewer
  EXPECT_DOUBLE_EQ(view.Zoom(), 250);
  expectShown("slider");
}

// The box is not clicked at first: the conversion switches alpha on in the viewer and the box has
// to follow. The click afterwards must then switch it off, which fails if the box was left
// unchecked.
TEST_F(FrameList, AlphaChannelBoxIsCheckedWhileAlphaIsShown) {
  TPixView& view = *Form->PixView1;
  AddTestFrame(*Form, 8, 8, "RGB 24-bit");
  Form->SetItemIndex(0);
  ASSERT_FALSE(Form->AlphaChannel2->isChecked());
  Form->Convert32Bit1Click(); // shows the new alpha channel
  ASSERT_TRUE(view.EnableAlphaChannel());
  EXPECT_TRUE(Form->AlphaChannel2->isChecked());
  Form->AlphaChannel2->click();
  EXPECT_FALSE(view.EnableAlphaChannel());
  EXPECT_FALSE(Form->AlphaChannel2->isChecked());
}

TEST_F(FrameList, ClickOnEmptyListSpaceDisablesTheEditCommands) {
  AddTestFrame(*Form, 8, 8, "RGB 24-bit", "/tmp/pictures/a.png");
  AddTestFrame(*Form, 8, 8, "RGB 24-bit", "/tmp/pictures/b.png");
  Form->SetItemIndex(1);
  ASSERT_TRUE(Form->Crop1->isEnabled());
  QWidget* space = Form->ListView1->viewport();
  // The click has to land below the last row, so its position is taken from that row's rectangle,
  // and the test stops if the list has no room there.
  const QRect last = Form->ListView1->visualItemRect(Form->Row(1));
  ASSERT_LT(last.bottom() + 20, space->height()) << "room below the rows";
  QTest::mouseClick(space, Qt::LeftButton, {}, QPoint(10, last.bottom() + 20));
  ASSERT_EQ(Form->ItemIndex(), -1);
  for (QWidget* w : std::initializer_list<QWidget*>{Form->Cut1, Form->Copy1, Form->Paste1,
                                                    Form->Crop1, Form->Remove1, Form->Resample1})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(Form->Crop2->isEnabled());
  EXPECT_TRUE(Form->SaveAs1->isEnabled()) << "rows remain";
}

// The left-button modes and the pixel picker are separate: the modes change MouseInteract(), while
// the picker button changes the cursor and restores it on the second click.
TEST_F(FrameList, MouseModesAndCastCursor) {
  TPixView& view = *Form->PixView1;
  Form->Rectangle1->trigger();
  EXPECT_EQ(view.MouseInteract(), miSelect);
  EXPECT_TRUE(view.GesturesEnabled()) << "gestures stay as they were";
  EXPECT_TRUE(Form->Rectangle1->isChecked());
  EXPECT_TRUE(Form->PanZoom2->isChecked()) << "the two menus do not update each other";
  Form->PanZoom2->trigger();
  EXPECT_EQ(view.MouseInteract(), miZoom | miScroll);

  AddTestFrame(*Form, 5, 5, "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->CastColorAndAlpha1->click();
  EXPECT_TRUE(Form->CastColorAndAlpha1->isChecked());
  EXPECT_EQ(view.ViewerCursor(), crPixPicker);
  EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
  Form->CastColorAndAlpha1->click();
  EXPECT_EQ(view.ViewerCursor(), crPixDefault);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FrameList, RemovingTheThirdOfFiveKeepsNumbersAndSelectsThePrevious) {
  for (int i = 0; i < 5; ++i)
    AddTestFrame(*Form, 10 + i, 10, "RGB 24-bit", QString("/tmp/f%1.png").arg(i));
  Form->SetItemIndex(2);
  Form->Remove1->click();
  // The remaining rows keep their numbers, but positions close up: position 2 now holds f3.png,
  // the frame numbered 4. Rows and images must be removed together or the two lists drift apart.
  EXPECT_EQ(Captions(), QStringList({"1", "2", "4", "5"}));
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 4);
  EXPECT_EQ(Form->AQuiverbook->GetFilename(2), "/tmp/f3.png");
  EXPECT_EQ(Form->ItemIndex(), 1);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 11) << "the second frame is shown";
  EXPECT_EQ(Form->LabelImages1->text(), "Images: 4");
  EXPECT_EQ(Form->CaptureCount1->text(), "Capture Count: 4");
  // Focus is only given within an active window, and a test run may not have one, so an inactive
  // window passes too.
  EXPECT_TRUE(Form->ListView1->hasFocus() || !Form->isActiveWindow());
}

// There is no row before the first, so the selection ends at -1 and the viewer is emptied,
// although two frames remain.
TEST_F(FrameList, RemovingTheFirstRowLeavesNoSelection) {
  for (int i = 0; i < 3; ++i) AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->Remove1->click();
  EXPECT_EQ(Captions(), QStringList({"2", "3"}));
  EXPECT_EQ(Form->ItemIndex(), -1);
  EXPECT_TRUE(Form->PixView1->PxBitmap().IsEmpty()) << "blanked";
  EXPECT_FALSE(Form->Remove1->isEnabled());
}

// Removing the last remaining frame must bring the window back to its starting texts, with no
// count behind the labels.
TEST_F(FrameList, RemovingTheOnlyRowResetsCaptionAndPanels) {
  AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->SetItemIndex(0);
  Form->Remove1->click();
  EXPECT_EQ(Form->RowCount(), 0);
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 0);
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit");
  EXPECT_EQ(Form->LabelImages1->text(), "Images:");
  EXPECT_EQ(Form->CaptureCount1->text(), "Capture Count:");
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(Form->StatusPanel(i)->text().isEmpty());
  EXPECT_EQ(Form->ItemIndex(), -1);
  EXPECT_FALSE(Form->Save1->isEnabled());
}

// New rows are added unselected, so there is no current row when the command is triggered, and
// both lists must stay as they are.
TEST_F(FrameList, RemoveWithoutSelectionDoesNothing) {
  AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->Remove3->trigger();
  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 1);
}

TEST_F(FrameList, ClearEmptiesListViewerAndLabels) {
  for (int i = 0; i < 3; ++i) AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->SetItemIndex(1);
  // The file path and folder label are filled by hand, so the test can tell that Clear resets
  // them.
  Form->AFilePath = "/tmp/x.png";
  Form->LabelFolder1->setText("Folder: /tmp");
  Form->Clear1->click();
  EXPECT_EQ(Form->RowCount(), 0);
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 0);
  EXPECT_TRUE(Form->AFilePath.isEmpty());
  EXPECT_TRUE(Form->PixView1->IOParams().Filename.empty());
  EXPECT_TRUE(Form->PixView1->PxBitmap().IsEmpty());
  // Clear writes a count of 0 here, while removing the only row leaves the label without a number.
  EXPECT_EQ(Form->CaptureCount1->text(), "Capture Count: 0");
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit");
  EXPECT_EQ(Form->LabelFolder1->text(), "Folder: ");
  EXPECT_EQ(Form->LabelImages1->text(), "Images:");
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(Form->StatusPanel(i)->text().isEmpty());
  EXPECT_FALSE(Form->Clear1->isEnabled());

  AddTestFrame(*Form, 10, 10, "RGB24 -bit");
  EXPECT_EQ(Captions(), QStringList({"1"})) << "numbering starts again";
}

TEST_F(FrameList, ViewerSelectionRefreshesCommandStates) {
  AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->SetItemIndex(0);
  // The button is disabled by hand although a frame is selected, so finding it enabled shows that
  // the viewer's selection caused a refresh.
  Form->Cut1->setEnabled(false);
  Form->PixView1->Select(QRect(1, 1, 4, 4));
  EXPECT_TRUE(Form->Cut1->isEnabled());
}

// Texts the window shows in full: the longest button caption, the dimensions of a large frame,
// and the full file name behind each Filename cell.
TEST_F(FrameList, TextsAreNotClipped) {
  QPushButton* cast = Form->CastColorAndAlpha1;
  EXPECT_GE(cast->width(), cast->sizeHint().width()) << "\"Cast Color And Alpha\" is clipped";

  QLabel* dims = Form->StatusPanel(2);
  dims->setText("16,000 x 10,000 pixels");
  // The size hint follows the text just set, so this compares the room the panel has with what the
  // largest dimensions need.
  EXPECT_GE(dims->width(), dims->sizeHint().width()) << "the dimensions panel clips";
  EXPECT_GT(Form->StatusPanel(3)->x(), dims->geometry().right()) << "panels do not overlap";
  EXPECT_EQ(Form->StatusPanel(1)->width(), 248) << "the other panels keep their widths";

  AddTestFrame(*Form, 4, 4, "RGB 24-bit", "/tmp/a rather long folder name/picture.png");
  EXPECT_EQ(Form->Row(0)->text(1), "picture.png");
  EXPECT_EQ(Form->Row(0)->toolTip(1), "/tmp/a rather long folder name/picture.png");
}

// The fixture still owns the window after close(), so its lists can be read. Closing hides the
// window and must empty both the images and the rows.
TEST_F(FrameList, ClosingClearsTheImageList) {
  AddTestFrame(*Form, 10, 10, "RGB 24-bit");
  Form->close();
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 0);
  EXPECT_EQ(Form->RowCount(), 0);
}

} // namespace
