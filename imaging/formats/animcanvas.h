// What the animation writers (animated PNG, WebP) share: a frame laid on the canvas as BGRA rows,
// and the rectangle in which one canvas differs from the one before.
#pragma once

#include <cstdint>
#include <vector>

namespace pixkit {

class TPxBitmap;

struct TPxRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Source (converted to px24RGB first when needed, alpha 255 without an alpha channel) as the BGRA
// rows of a Width x Height canvas, at its top left over transparency.
void PxCanvasBGRA(const TPxBitmap& Source, int Width, int Height, std::vector<uint8_t>& Out);

// The smallest rectangle holding every pixel in which two canvases of BGRA rows differ; 1 x 1 at
// the origin when none does.
TPxRect PxChangedRect(const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After,
                      int Width, int Height);

} // namespace pixkit
