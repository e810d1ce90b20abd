// Helpers shared by the processor's sources (not part of the public interface).
#pragma once

#include "model/pxbitmaps.h"

namespace pixkit::proc {

// An inclusive rectangle.
struct Box {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  int Width() const { return x2 - x1 + 1; }
  int Height() const { return y2 - y1 + 1; }
  bool Empty() const { return x2 < x1 || y2 < y1; }
};

// The mask's bounding box clipped to the mask and the image; false when nothing is left.
bool SelectionBox(const TPxMask& Mask, const TPxBitmap& Image, Box& Result);

inline bool MaskSet(const uint8_t* row, int x, int bits) {
  return bits == 1 ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] != 0;
}

// Copies the pixels of Src's Width x Height rectangle at (sx, sy) to Dst at (dx, dy) where the
// mask, read at (mx, my) for the rectangle's corner, is set. Src and Dst share a pixel format.
// When Dst has an alpha channel, the copied pixels take Src's alpha (255 when Src has none).
// Everything is clipped to the three images.
void MaskCopy(const TPxBitmap& Src, TPxBitmap& Dst, int sx, int sy, int dx, int dy, int Width,
              int Height, const TPxMask& Mask, int mx, int my);

// Sets the alpha of the pixels of Box whose mask is set to Value.
void MaskSetAlpha(TPxBitmap& Alpha, const TPxMask& Mask, const Box& Region, uint8_t Value);

// The value TPxBitmap::Fill takes to paint Image's format with Colour (opaque).
double FillValueFor(const TPxBitmap& Image, TColor Colour);

// Index of the palette entry nearest to c (squared distance).
int NearestPaletteIndex(const TPxBitmap& Image, TRGB c);

// Image with Source's pixels in Target's pixel format; a palette target maps every pixel to the
// nearest entry of Target's palette. Source's alpha goes along.
void ConvertLike(TPxBitmap& Source, const TPxBitmap& Target);

} // namespace pixkit::proc
