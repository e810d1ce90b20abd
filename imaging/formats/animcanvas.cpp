/*
 * Packs a bitmap into BGRA canvas rows without padding, and compares two such canvases row by row
 * to find the box that changed.
 */
#include "formats/animcanvas.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/pxchannels.h"
#include "model/pxbitmaps.h"

namespace pixkit {

// Source must be no larger than the canvas, since rows are merged at the image's own size without
// clipping.
void PxCanvasBGRA(const TPxBitmap& Source, int Width, int Height, std::vector<uint8_t>& Out) {
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* image = &Source;
  if (Source.PixelFormat() != px24RGB) {
    copy = std::make_unique<TPxBitmap>(Source);
    copy->SetPixelFormat(px24RGB);
    image = copy.get();
  }
  const TPxBitmap* alpha = image->AlphaChannelOpt();
  const size_t stride = size_t(Width) * 4;
  Out.assign(stride * size_t(Height), 0);
  std::vector<uint8_t> opaque(size_t(image->Width()), 255);
  for (int y = 0; y < image->Height(); ++y)
    MergeBGRA(image->Scanline(y), alpha ? alpha->Scanline(y) : opaque.data(),
              Out.data() + size_t(y) * stride, size_t(image->Width()));
}

TPxRect PxChangedRect(const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After,
                      int Width, int Height) {
  const size_t stride = size_t(Width) * 4;
  int top = Height, bottom = -1, left = Width, right = -1;
  for (int y = 0; y < Height; ++y) {
    const uint8_t* a = Before.data() + size_t(y) * stride;
    const uint8_t* b = After.data() + size_t(y) * stride;
    if (std::memcmp(a, b, stride) == 0) continue;
    top = std::min(top, y);
    bottom = y;
    // The row is known to differ, so both scans stop inside it without a bounds check.
    int x0 = 0, x1 = Width - 1;
    while (std::memcmp(a + 4 * x0, b + 4 * x0, 4) == 0) ++x0;
    while (std::memcmp(a + 4 * x1, b + 4 * x1, 4) == 0) --x1;
    left = std::min(left, x0);
    right = std::max(right, x1);
  }
  if (bottom < 0) return {0, 0, 1, 1};
  // Right and bottom are inclusive, hence the + 1: differences at (3,2) and (5,4) give {3, 2, 3,
  // 3}.
  return {left, top, right - left + 1, bottom - top + 1};
}

} // namespace pixkit
