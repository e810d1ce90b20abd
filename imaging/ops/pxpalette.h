// The exact palette of an image: its distinct colour + alpha pairs, for writers that can store
// a palette (with alpha where the format allows) without losing a colour.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/pxbitmaps.h"
#include "model/pxtypes.h"

namespace pixkit {

// The 8-bit alpha row y of an image, or null for an opaque image.
using TPxAlphaRows = std::function<const uint8_t*(int y)>;

// Alpha rows of an alpha bitmap (px8g of the image's size), or none when Alpha is null or does
// not fit Image.
TPxAlphaRows PxAlphaRowsOf(const TPxBitmap& Image, const TPxBitmap* Alpha);

// True when some alpha value of the rows is below 255.
bool PxHasTransparency(const TPxAlphaRows& Alpha, int Width, int Height);

struct TPxExactPalette {
  std::vector<TRGBA> Entries;   // colour and alpha (a = 255 without alpha), in the order first met
  std::vector<uint8_t> Indices; // one per pixel, rows top-down
  bool HasAlpha = false;        // some entry has alpha below 255
};

// The distinct pairs of Rgb (px24RGB) and Alpha (null rows: 255) when there are at most Limit
// (1..256) of them; false otherwise. Pixels with alpha 0 keep their colour (a writer that
// stores alpha keeps hidden colours too).
bool PxExactPalette(const TPxBitmap& Rgb, const TPxAlphaRows& Alpha, int Limit,
                    TPxExactPalette& Out);

// Colors (2..256) entries from the quantizer over Rgb (px24RGB) and an index per pixel; every
// entry opaque.
void PxQuantizedPalette(const TPxBitmap& Rgb, int Colors, TPxExactPalette& Out);

// The colours of a px24RGB image when it has exactly two, ordered darker first by the global
// grey weights; false for one colour or more than two.
bool PxTwoColours(const TPxBitmap& Rgb, TRGB& Dark, TRGB& Light);

} // namespace pixkit
