// TPxBitmap::Resample: scaling through the resampler of proc/.
#include "model/pxbitmaps.h"
#include "ops/pxresample.h"

namespace pixkit {

bool TPxBitmap::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                         bool MaintainAspectRatio, bool ShrinkOnly) {
  int w = 0, h = 0;
  if (IsEmpty() || fIsAlpha ||
      !PxResampleTargetSize(fWidth, fHeight, NewWidth, NewHeight, MaintainAspectRatio, w, h))
    return false;
  if ((w == fWidth && h == fHeight) || (ShrinkOnly && (w > fWidth || h > fHeight))) return false;
  TPxBitmap scaled;
  scaled.MinFileSize = MinFileSize;
  scaled.SetLocation(fLocation);
  if (!PxResample(*this, scaled, w, h, FilterType)) return false;
  scaled.SwitchTo(*this); // keeps this image's parameters, name and settings
  return true;
}

} // namespace pixkit
