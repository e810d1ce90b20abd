// TPixProc: Resample and ResampleTo.
#include "proc/pixproc.h"
#include "ops/pxresample.h"

namespace pixkit {

// Writes to Target and leaves the processor's own image alone, so it saves no undo state and
// announces no change. Target must be another bitmap, because the image is read while Target is
// written.
void TPixProc::ResampleTo(TPxBitmap& Target, int TargetWidth, int TargetHeight,
                          TResampleFilter FilterType, bool MaintainAspectRatio) {
  TPxBitmap* image = UsableBitmap();
  if (!image || image->IsEmpty() || &Target == image) return;
  int w = 0, h = 0;
  if (!PxResampleTargetSize(image->Width(), image->Height(), TargetWidth, TargetHeight,
                            MaintainAspectRatio, w, h))
    return;
  PxResample(*image, Target, w, h, FilterType, [this](int Percent) { Progress(Percent); });
}

// An unchanged size returns before SaveUndo, so it adds no history entry.
void TPixProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                        bool MaintainAspectRatio) {
  TPxBitmap* image = UsableBitmap();
  if (!image || image->IsEmpty()) return;
  int w = 0, h = 0;
  if (!PxResampleTargetSize(image->Width(), image->Height(), NewWidth, NewHeight,
                            MaintainAspectRatio, w, h) ||
      (w == image->Width() && h == image->Height()))
    return;
  if (AutoUndo) SaveUndo();
  TPxBitmap scaled;
  // Set before the resampling so that the result chooses its storage by the image's own threshold.
  scaled.MinFileSize = image->MinFileSize;
  // The result is built in a separate bitmap, so a failure here leaves the image's pixels as they
  // were.
  if (!PxResample(*image, scaled, w, h, FilterType, [this](int Percent) { Progress(Percent); }))
    return;
  scaled.SwitchTo(*image); // the image keeps its parameters
  ImageChanged();
}

} // namespace pixkit
