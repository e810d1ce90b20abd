// Conversion of TPxBitmap rows to the 32-bit pixels the viewer draws (0xAARRGGBB, premultiplied
// when alpha is shown).
#pragma once

#include <QImage>
#include <cstdint>

#include "model/pxbitmaps.h"

namespace pixview {

// Where the alpha of each pixel comes from; both empty means opaque.
struct TAlphaSource {
  const pixkit::TPxBitmap* Channel = nullptr; // separate 8-bit alpha image
  bool RGBAByte = false;                      // 4th byte of px32RGB pixels
};

// The alpha source of Bitmap when ShowAlpha is on (always opaque when it is off).
TAlphaSource AlphaSourceOf(pixkit::TPxBitmap& Bitmap, bool ShowAlpha);

// Converts Count pixels of row Row: columns X0, X0 + Step, X0 + 2 Step, ... (all inside the image).
void ConvertRow(const pixkit::TPxBitmap& Bitmap, const TAlphaSource& Alpha, int Row, int X0,
                int Step, int Count, uint32_t* Dest);

// The whole image (Step 1) or every Step-th pixel of every Step-th row, as RGB32 when opaque or
// ARGB32_Premultiplied with alpha. A null image for an empty bitmap. Reuse, when it has the
// right size and format and is not shared, is written over instead of allocating.
QImage ConvertToImage(pixkit::TPxBitmap& Bitmap, bool ShowAlpha, int Step = 1, QImage Reuse = {});

// The average of every Factor x Factor block of the image (area average; blocks at the right and
// bottom edges average what they hold), as ConvertToImage would give it at Step 1. Thin lines
// stay visible as lighter lines instead of vanishing between samples.
QImage ReduceToImage(pixkit::TPxBitmap& Bitmap, bool ShowAlpha, int Factor, QImage Reuse = {});
// The same for a picture made by ConvertToImage (RGB32 or premultiplied ARGB32).
QImage ShrinkImage(const QImage& Picture, int Factor);

} // namespace pixview
