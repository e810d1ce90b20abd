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

// Writes one Targa file of 1, 4, 8, 24 or 32 bits (32 when Alpha is given and SamplesPerPixel is
// not 1) at the stream's position. Only px24RGB and px1g bitmaps are written; others set
// Aborting. The bitmap is never changed; a quantizing write stores the palette in ColorMap.
void WriteTga(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams, const TPxMask* Alpha,
              TProgressRec& Progress);

// Appends the run-length packets of one row of Count pixels of PixelBytes bytes each.
void TgaEncodeRleRow(const uint8_t* Pixels, int Count, int PixelBytes, std::vector<uint8_t>& Out);

} // namespace pixkit
