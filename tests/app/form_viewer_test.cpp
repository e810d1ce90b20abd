// The viewer as viewer users expect it: keyboard zoom in step with "Fit", scroll bars, full
// screen, playback of the frames, and the pointer's pixel and the selection in the status bar.
#include <QCheckBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>

#include "commandtest.h"

namespace {
using namespace pixkit;

class ViewerFeatures : public CommandTest {
protected:
  // Keyboard shortcuts need an active window, so tests that press keys wait for activation first.
  void ShowActive() {
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
};

TEST_F(ViewerFeatures, KeyboardZoomKeepsFitAndTheSliderInStep) {
  ShowActive();
  // Far larger than the window, so the fit zoom lies well below the 100 and 125 percent of the
  // steps and cannot be mistaken for them.
  AddTestFrame(*Form, 4000, 3000, "RGB 24-bit");
  Form->SetItemIndex(0);
  ASSERT_TRUE(Form->Fit1->isChecked());
  const double fitZoom = Form->PixView1->Zoom();
  ASSERT_LT(fitZoom, 50);
  struct TCase {
    Qt::Key Key;
    double Zoom; // 0: the fit zoom
    bool Fit;
  };
  // The order matters, since each key starts from the zoom the one before it left: 1 sets 100,
  // plus goes to 125, minus back to 100, "=" acts like plus, and 0 returns to the fit zoom and
  // turns Fit on again.
  const TCase cases[] = {
      {Qt::Key_1, 100, false},     {Qt::Key_Plus, 125, false}, {Qt::Key_Minus, 100, false},
      {Qt::Key_Equal, 125, false}, {Qt::Key_0, 0, true},
  };
  Form->PixView1->setFocus();
  for (const TCase& c : cases) {
    SCOPED_TRACE(QKeySequence(c.Key).toString().toStdString());
    QTest::keyClick(Form->PixView1, c.Key);
    EXPECT_NEAR(Form->PixView1->Zoom(), c.Zoom == 0 ? fitZoom : c.Zoom, 1e-9);
    EXPECT_EQ(Form->Fit1->isChecked(), c.Fit);
    EXPECT_EQ(Form->PixView1->AutoFit(), c.Fit);
    EXPECT_EQ(Form->TrackBar1->isEnabled(), !c.Fit) << "the slider works when Fit is off";
    // The label shows whole percent, so the zoom is rounded the same way here.
    EXPECT_EQ(Form->LabelZoom1->text(), QString::number(std::lround(Form->PixView1->Zoom())) + "%");
  }
}

TEST_F(ViewerFeatures, ScrollBarsAppearWhenTheImageIsLargerThanTheView) {
  TPixView view;
  view.resize(200, 100);
  view.show();
  view.PxBitmap().AllocateColor(500, 80, 0x00FF00);
  view.Update();
  view.SetZoom(100);
  QScrollBar* h = view.HorizontalScrollBar();
  QScrollBar* v = view.VerticalScrollBar();
  EXPECT_TRUE(h->isVisible());
  EXPECT_FALSE(v->isVisible()) << "80 rows fit the view's height";
  // The range is what does not fit: 500 image columns less 200 of the view.
  EXPECT_EQ(h->maximum(), 300);
  // Checks both directions: moving the bar moves the view, and moving the view moves the bar.
  h->setValue(120);
  EXPECT_DOUBLE_EQ(view.ViewOrigin().x(), 120);
  view.SetViewOrigin(QPointF(250, 0));
  EXPECT_EQ(h->value(), 250) << "the bar follows the view";
  view.SetZoom(200);
  EXPECT_TRUE(v->isVisible());
  // At 200 percent the 80 rows take 160 pixels. The full view height of 100 is subtracted although
  // the horizontal bar is needed too, so the bars take no room from the view.
  EXPECT_EQ(v->maximum(), 160 - 100);
  view.Fit();
  EXPECT_FALSE(h->isVisible());
  EXPECT_FALSE(v->isVisible());
}

// While work off the GUI thread holds the viewer locked, a repaint (a window uncovered or shown
// meanwhile) shows the view of the moment of locking, never the image being changed.
TEST_F(ViewerFeatures, ALockedViewerPaintsTheViewOfTheMomentOfLocking) {
  TPixView view;
  view.resize(120, 80);
  view.SetBackgroundStyle(iebsSolid);
  view.show();
  view.PxBitmap().AllocateColor(60, 40, 0x00FF00); // green
  view.Update();
  view.SetZoom(100);
  // The middle of the 120 x 80 view, which lies inside the 60 x 40 image when that is centred.
  const QPoint centre(60, 40);
  view.LockUpdate();
  // Replaces the pixels under the lock. The grab that follows forces a repaint, which must still
  // give the green of the earlier image.
  view.PxBitmap().AllocateColor(60, 40, 0x0000FF); // red, not yet shown
  EXPECT_EQ(view.grab().toImage().pixel(centre), qRgb(0, 255, 0));
  // Unlocking alone must bring up the new image, as no Update call follows.
  view.UnlockUpdate();
  EXPECT_EQ(view.grab().toImage().pixel(centre), qRgb(255, 0, 0));
}

TEST_F(ViewerFeatures, StatusBarShowsThePointersPixelAndTheSelection) {
  ShowActive();
  auto frame = MakeFrame(40, 20, 0x3080FF, 200); // red 255, green 128, blue 48, alpha 200
  Form->AddFrameRow(std::move(frame), "/tmp/a.png", "a.png", "40 x 20 pixels", "RGBA 32-Bit");
  Form->SetItemIndex(0);
  // setChecked does not emit clicked, so the click handler is called by hand to apply the new
  // state.
  Form->Fit1->setChecked(false);
  Form->Fit1Click(); // 100 %
  TPixView& view = *Form->PixView1;
  const QPoint inside(view.width() / 2, view.height() / 2);
  QTest::mouseMove(&view, inside);
  // The expected position comes from the view's own conversion, so the test does not depend on the
  // window's layout.
  const QPoint pixel = view.ScreenToImage(inside);
  EXPECT_EQ(Form->StatusPanel(4)->text(),
            QString::number(pixel.x()) + ", " + QString::number(pixel.y()));
  EXPECT_EQ(Form->StatusPanel(5)->text(), "255, 128, 48, 200");
  // Both pointer panels must be emptied here, or they would go on showing the last pixel.
  QTest::mouseMove(&view, QPoint(2, 2)); // background, outside the image
  EXPECT_EQ(Form->StatusPanel(4)->text(), "");
  EXPECT_EQ(Form->StatusPanel(5)->text(), "");
  // Selected from code without a mouse event, so the panel has to follow the selection itself.
  view.Select(QRect(3, 4, 25, 10));
  EXPECT_EQ(Form->StatusPanel(6)->text(), "25 x 10");
  view.Deselect();
  EXPECT_EQ(Form->StatusPanel(6)->text(), "");
}

TEST_F(ViewerFeatures, F11ShowsTheViewerAloneOnTheWholeScreen) {
  ShowActive();
  QTest::keyClick(Form.get(), Qt::Key_F11);
  EXPECT_TRUE(Form->isFullScreen());
  EXPECT_FALSE(Form->Panel1->isVisible());
  EXPECT_FALSE(Form->statusBar()->isVisible());
  EXPECT_TRUE(Form->PixView1->isVisible());
  for (Qt::Key leave : {Qt::Key_Escape, Qt::Key_F11}) {
    // The first pass starts in the full screen entered above; the second has to enter it again
    // because the first has left it.
    if (!Form->isFullScreen()) QTest::keyClick(Form.get(), Qt::Key_F11);
    QTest::keyClick(Form.get(), leave);
    EXPECT_FALSE(Form->isFullScreen());
    EXPECT_TRUE(Form->Panel1->isVisible());
    EXPECT_TRUE(Form->statusBar()->isVisible());
    EXPECT_TRUE(Form->Gauge1->isVisible());
  }
}

TEST_F(ViewerFeatures, PlaybackShowsEachFrameForItsDelay) {
  ShowActive();
  for (int k = 0; k < 3; ++k) AddTestFrame(*Form, 30, 20, "RGB 24-bit");
  // The second frame came from a GIF with a delay of 30 hundredths.
  TPxBitmap& second = Form->AQuiverbook->GetImage(1);
  second.Params().FileType = ioGIF;
  // GIF delays are in hundredths of a second, so 30 gives the 300 ms expected below.
  second.Params().GIF_DelayTime = 30;
  EXPECT_EQ(Form->FrameDelayMs(0), 100) << "no delay of its own";
  EXPECT_EQ(Form->FrameDelayMs(1), 300);
  Form->SetItemIndex(0);
  Form->PixView1->setFocus();
  QTest::keyClick(Form->PixView1, Qt::Key_Space);
  EXPECT_TRUE(Form->Playing());
  EXPECT_EQ(Form->Play1->text(), "Stop");
  std::vector<int> shown;
  QElapsedTimer clock;
  clock.start();
  // Looks every 5 ms, far less than the shortest delay of 100 ms, and notes a frame when the index
  // changes. Reaching the third takes about 100 + 300 ms; the limit of 3 seconds ends the loop if
  // playback stalls.
  while (shown.size() < 3 && clock.elapsed() < 3000) {
    QTest::qWait(5);
    if (shown.empty() || shown.back() != Form->ItemIndex()) {
      shown.push_back(Form->ItemIndex());
      if (shown.size() > 1)
        EXPECT_FALSE(Form->PixView1->TransitionRunning()) << "played frames show without fading";
    }
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
  Form->Play1->click();
  EXPECT_FALSE(Form->Playing());
  EXPECT_EQ(Form->Play1->text(), "Play");
  const int stoppedAt = Form->ItemIndex();
  // Longer than the longest delay of 300 ms, so a step still pending after the stop would show up.
  QTest::qWait(350);
  EXPECT_EQ(Form->ItemIndex(), stoppedAt);
  // With one frame there is nothing to play.
  Form->Clear1Click();
  AddTestFrame(*Form, 30, 20, "RGB 24-bit");
  Form->Play1->click();
  EXPECT_FALSE(Form->Playing());
  // Play must not stay pressed when playback did not start.
  EXPECT_FALSE(Form->Play1->isChecked());
}
} // namespace
