// Resampling: the target-size rule, the nearest-pixel resize for every pixel format and the
// filtered (separable, two-pass) resize for 8-bit grey and 24/32-bit colour.
#pragma once

#include <functional>

#include "model/pxbitmaps.h"

namespace pixkit {

// Resolves a requested size against the image's w0 x h0 (see docs/editing.md): 0 keeps a side,
// -1 follows the other side's proportion, another negative value is its magnitude, and with
// MaintainAspectRatio the image's proportions are fitted inside the result. False when both
// requested sides are negative (nothing to resize) or the image is empty.
bool PxResampleTargetSize(int w0, int h0, int W, int H, bool MaintainAspectRatio, int& Width,
                          int& Height);

// Percentage callback of a resize.
using TPxResampleProgress = std::function<void(int Percent)>;

// Nearest-pixel copy of Source into Dest, which must already be allocated in Source's format;
// the palette and, when Source has one, the alpha channel (with its Full flag) go along.
void PxResizeNearest(const TPxBitmap& Source, TPxBitmap& Dest,
                     const TPxResampleProgress& Progress = {});

// True when FilterType has a filtered path for Source's format (else the nearest resize runs).
bool PxFilterSupported(const TPxBitmap& Source, TResampleFilter FilterType);

// Writes Source scaled to DestWidth x DestHeight into Dest (allocated here, Source's format).
// Filters other than rfNone / rfNearest run as separable filters where PxFilterSupported says
// so; colour is weighted by alpha. False when Dest cannot be allocated.
bool PxResample(const TPxBitmap& Source, TPxBitmap& Dest, int DestWidth, int DestHeight,
                TResampleFilter FilterType, const TPxResampleProgress& Progress = {});

} // namespace pixkit
