// Truevision Targa reader and writer: colour-mapped, true-colour and grey images, plain or
// run-length encoded, with the TGA 2.0 extension area and footer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TPxMask;
class TIOParams;

// Reads one Targa image starting at the stream's position. Depth 1 gives px1g, the others
// px24RGB. Without NoAlpha, alpha from 32-bit pixels or 32-bit colour-map entries comes back in
// AlphaMask (8-bit) when some value is nonzero. Bitmap may be null with InfoOnly. Bad data sets
// Progress.Aborting.
void ReadTga(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool NoAlpha,
             std::unique_ptr<TPxMask>& AlphaMask, bool InfoOnly, TProgressRec& Progress);

// Writes one Targa file at the stream's position: 24 or 32 bits (32 when Alpha is given) unless
// SamplesPerPixel is 1; then 8-bit grey for a bilevel image or a TGA_GrayLevel request, else an
// 8-bit colour map holding the image's own colours when at most 2, 16 or 256 (by
// BitsPerSample) occur, or with 32-bit entries its colour + alpha pairs when Alpha has
// transparency and at most 256 pairs occur; else 32-bit pixels for transparency, black and
// white for a 1-bit request, or the quantizer's palette. Only
// px24RGB and px1g bitmaps are written; others set Aborting. The bitmap is never changed; a
// mapped write stores its palette in ColorMap.
void WriteTga(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams, const TPxMask* Alpha,
              TProgressRec& Progress);

// Appends the run-length packets of one row of Count pixels of PixelBytes bytes each.
void TgaEncodeRleRow(const uint8_t* Pixels, int Count, int PixelBytes, std::vector<uint8_t>& Out);

} // namespace pixkit
