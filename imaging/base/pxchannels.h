// Codecs such as libpng and libwebp hand out colour with alpha as interleaved BGRA rows; our
// bitmaps keep the colour (BGR) and the alpha in separate planes. These move one row between the
// two layouts (SSSE3 where the processor has it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixkit {

// BGRA row -> BGR row and alpha row, Width pixels.
void SplitBGRA(const uint8_t* Bgra, uint8_t* Bgr, uint8_t* Alpha, size_t Width);
// BGR row and alpha row -> BGRA row, Width pixels.
void MergeBGRA(const uint8_t* Bgr, const uint8_t* Alpha, uint8_t* Bgra, size_t Width);

} // namespace pixkit
