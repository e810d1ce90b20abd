// TForm1: long work (loading, saving, resampling large images) run off the GUI thread.
#include <QLabel>

#include "Unit1.h"
#include "pixjob.h"
#include "pixview.h"

using pixkit::TPxBitmap;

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

bool IsLargeForViewer(const TPxBitmap& Image) {
  return int64_t(Image.Width()) * Image.Height() > TPixView::FullDisplayLimit();
}
} // namespace

bool TForm1::RunLongWork(const std::function<void(TBackgroundJob& Job)>& Work, bool OwnGauge,
                         bool PrepareViewer) {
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
    // The display picture of a large image takes long to build too: it is made on the worker
    // and handed to the viewer before the unlock, which would otherwise build it here (the
    // gauge's own repaint above paints the viewer as well).
    TPxBitmap& image = PixView1->PxBitmap();
    QImage picture;
    bool pictureMade = false;
    completed = RunBackgroundJob(
        [&](TBackgroundJob& Job) {
          Work(Job);
          if (PrepareViewer && IsLargeForViewer(image)) {
            picture = PixView1->PreviewPictureOf(image);
            pictureMade = true;
          }
        },
        hooks);
    if (pictureMade) PixView1->ShowPreview(image, std::move(picture));
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return completed;
}

void TForm1::ShowFrameImage(TPxBitmap& Entry) {
  if (!IsLargeForViewer(Entry)) {
    PixView1->PxBitmap().Assign(Entry);
    PixView1->Update();
    return;
  }
  // A huge frame: its preview is built in the background and shown, then the copy into the
  // viewer (which takes seconds) runs in the background too; the viewer keeps the preview.
  QImage preview;
  RunLongWork([&](TBackgroundJob&) { preview = PixView1->PreviewPictureOf(Entry); }, true, false);
  PixView1->ShowPreview(Entry, std::move(preview));
  RunLongWork([&](TBackgroundJob&) { PixView1->PxBitmap().Assign(Entry); }, true, false);
}
