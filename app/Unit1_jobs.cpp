// TForm1: long work (loading, saving, resampling large images) run off the GUI thread.
#include <QLabel>

#include "Unit1.h"
#include "pixjob.h"
#include "pixview.h"

namespace {
// Locks the viewer's updates for the life of the object: it paints nothing from its image
// while the work may be changing it, and the last unlock shows the result.
struct TViewerLock {
  explicit TViewerLock(TPixView& View) : fView(View) { fView.LockUpdate(); }
  ~TViewerLock() { fView.UnlockUpdate(); }
  TViewerLock(const TViewerLock&) = delete;
  TViewerLock& operator=(const TViewerLock&) = delete;

private:
  TPixView& fView;
};
} // namespace

bool TForm1::RunLongWork(const std::function<void(TBackgroundJob& Job)>& Work, bool OwnGauge) {
  BeginLongLoop();
  TBackgroundJobHooks hooks;
  hooks.Cancelled = [this] { return LongLoopCancelled(); };
  if (OwnGauge) {
    SetGaugeMax(100);
    hooks.Progress = [this](int Percent) {
      SetGaugePosition(std::max(0, Percent));
      GaugeLabel1->setText(Percent >= 0 ? QString::number(Percent) + "%" : QString());
    };
  }
  auto finish = [&] {
    EndLongLoop();
    if (OwnGauge) {
      SetGaugePosition(0);
      GaugeLabel1->clear();
    }
  };
  bool completed;
  try {
    TViewerLock lock(*PixView1);
    completed = RunBackgroundJob(Work, hooks);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return completed;
}

void TForm1::ShowFrameImage(pixkit::TPxBitmap& Entry) {
  if (int64_t(Entry.Width()) * Entry.Height() <= TPixView::FullDisplayLimit()) {
    PixView1->PxBitmap().Assign(Entry);
    PixView1->Update();
    return;
  }
  // A huge frame: its preview is on screen at once, and the copy into the viewer (which takes
  // seconds) runs in the background; the viewer keeps that preview for the copy.
  PixView1->ShowPreviewOf(Entry);
  RunLongWork([&](TBackgroundJob&) { PixView1->PxBitmap().Assign(Entry); });
}
