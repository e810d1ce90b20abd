// TForm1: what the viewer offers beyond the commands: keyboard zoom in step with "Fit", full
// screen (F11), playback of the list's frames with their delays (Play or Space), and the
// pointer's pixel, its colour and the selection's size in the status bar.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "Unit1.h"
#include "model/tioparams.h"
#include "pixview.h"

namespace {
constexpr int kDefaultFrameDelayMs = 100;
// Delays this short are taken as "none given", as browsers do with GIF delays of 0 and 1.
constexpr int kShortestFrameDelayMs = 20;
constexpr int kPositionPanel = 4, kColourPanel = 5, kSelectionPanel = 6;
} // namespace

void TForm1::SetupViewerFeatures() {
  fPlayTimer = new QTimer(this);
  fPlayTimer->setSingleShot(true);
  connect(fPlayTimer, &QTimer::timeout, this, &TForm1::PlayNextFrame);
  connect(Play1, &QToolButton::toggled, this, &TForm1::SetPlaying);
  for (QWidget* w : std::initializer_list<QWidget*>{PixView1, ListView1}) {
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), w);
    space->setContext(Qt::WidgetWithChildrenShortcut);
    connect(space, &QShortcut::activated, Play1, &QToolButton::toggle);
  }
  auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
  connect(fullScreen, &QShortcut::activated, this, &TForm1::ToggleFullScreen);
  fLeaveFullScreen = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  fLeaveFullScreen->setEnabled(false);
  connect(fLeaveFullScreen, &QShortcut::activated, this, &TForm1::ToggleFullScreen);

  connect(PixView1, &TPixView::autoFitChanged, this, [this](bool On) {
    const QSignalBlocker blocker(Fit1);
    Fit1->setChecked(On);
    SetZoomControlsEnabled(!On);
  });
  connect(PixView1, &TPixView::pointerMoved, this, &TForm1::ShowPointerStatus);
  connect(PixView1, &TPixView::selectionChanging, this, &TForm1::ShowSelectionStatus);
  connect(PixView1, &TPixView::selectionChanged, this, &TForm1::ShowSelectionStatus);
}

// ---- Status bar

void TForm1::ShowPointerStatus(QPoint ImagePoint, bool Inside) {
  if (!Inside) {
    StatusPanel(kPositionPanel)->clear();
    StatusPanel(kColourPanel)->clear();
    return;
  }
  pixkit::TPxBitmap& image = PixView1->PxBitmap();
  StatusPanel(kPositionPanel)
      ->setText(QString::number(ImagePoint.x()) + ", " + QString::number(ImagePoint.y()));
  const pixkit::TRGB c = image.GetPixels(ImagePoint.x(), ImagePoint.y());
  QString colour = QString("%1, %2, %3").arg(c.r).arg(c.g).arg(c.b);
  if (image.HasAlphaChannel())
    colour += ", " + QString::number(image.GetAlpha(ImagePoint.x(), ImagePoint.y()));
  StatusPanel(kColourPanel)->setText(colour);
}

void TForm1::ShowSelectionStatus() {
  const QRect r = PixView1->SelectionRect();
  StatusPanel(kSelectionPanel)
      ->setText(r.isEmpty() ? QString()
                            : DimensionsText(r.width(), r.height(), " x ").remove(" pixels"));
}

// ---- Full screen: the viewer alone on the whole screen

void TForm1::ToggleFullScreen() {
  const bool enter = !isFullScreen();
  for (QWidget* w :
       std::initializer_list<QWidget*>{Panel1, statusBar(), Gauge1, GaugeLabel1, Play1, Exit2})
    w->setVisible(!enter);
  fLeaveFullScreen->setEnabled(enter);
  if (enter) {
    fMaximisedBeforeFullScreen = isMaximized();
    showFullScreen();
    PixView1->setFocus();
  } else if (fMaximisedBeforeFullScreen) {
    showMaximized();
  } else {
    showNormal();
  }
}

// ---- Playback of the list's frames

bool TForm1::Playing() const {
  return fPlayTimer && fPlayTimer->isActive();
}

void TForm1::SetPlaying(bool On) {
  if (On && RowCount() < 2) On = false; // nothing to play
  {
    const QSignalBlocker blocker(Play1);
    Play1->setChecked(On);
  }
  Play1->setText(On ? "Stop" : "Play");
  if (!On) {
    fPlayTimer->stop();
    return;
  }
  fPlayTimer->start(FrameDelayMs(std::max(0, ItemIndex())));
}

int TForm1::FrameDelayMs(int Index) const {
  if (Index < 0 || Index >= AQuiverbook->ImageCount()) return kDefaultFrameDelayMs;
  pixkit::TPxBitmap& image = AQuiverbook->GetImage(Index);
  const int delay = image.HasParams() ? image.Params().ImageDelayTime() : 0;
  return delay < kShortestFrameDelayMs ? kDefaultFrameDelayMs : delay;
}

void TForm1::PlayNextFrame() {
  // Playback pauses while long work or a modal dialog runs (they rely on the frame shown), and
  // stops when fewer than two frames are left.
  if (RowCount() < 2) return SetPlaying(false);
  if (fLoopDepth > 0 || QApplication::activeModalWidget()) {
    fPlayTimer->start(kDefaultFrameDelayMs);
    return;
  }
  const int next = (std::max(0, ItemIndex()) + 1) % RowCount();
  fPlayingStep = true; // shown without the fade-in
  SetItemIndex(next);
  fPlayingStep = false;
  fPlayTimer->start(FrameDelayMs(next));
}
