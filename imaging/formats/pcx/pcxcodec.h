// PCX (PaintBrush) reader and writer: 1-bit, 2- and 4-bit packed, 16-colour planar, 8-bit
// colour-mapped and 24-bit three-plane images, plain or run-length encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Reads one PCX image from the stream's position. DataSize is the number of bytes of PCX data
// from there (0 or less: up to the end of the stream). 1-bit single-plane images give px1g, all
// others px24RGB. Bitmap may be null with InfoOnly. Bad data sets Progress.Aborting.
void ReadPcx(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress, int64_t DataSize = 0);

// Writes one PCX image: three 8-bit planes for 3 or more samples (or more than 8 bits);
// otherwise the image's own colours when at most 2, 16 or 256 (by BitsPerSample) occur (black
// and white as one bit plane, up to 16 colours as four bit planes with the header palette, else
// the 256-colour palette), else black and white for a 1-bit request or the quantizer's 16 or
// 256 colours. The bitmap is never changed; a palette write stores the palette in ColorMap.
void WritePcx(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress);

// Appends the run-length encoding of one plane line of Count bytes, plus a 0 pad byte when Count
// is odd.
void PcxEncodeLine(const uint8_t* Line, int Count, std::vector<uint8_t>& Out);

} // namespace pixkit
