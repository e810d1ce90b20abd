// Windows bitmap (BMP) reader and writer.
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

// Reads one BMP starting at the stream's position. MaxSize is the number of bytes that belong to
// the BMP (0 or less: unknown). AlphaMask receives an 8-bit mask when 32-bit pixels carried a
// usable alpha channel. Bitmap may be null with InfoOnly. Failure sets Progress.Aborting and
// records the reason ("BMP: palette runs past the end of the file").
void ReadBmp(TPxStream& Stream, TPxBitmap* Bitmap, int64_t MaxSize, bool NoAlphaMask,
             std::unique_ptr<TPxMask>& AlphaMask, bool NoFileHeader, bool InfoOnly,
             TProgressRec& Progress, TIOParams& IOParams);

// Writes one complete BMP at the stream's position; the bitmap is never changed. Failure sets
// Progress.Aborting and records the reason.
void WriteBmp(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              bool HandleTransparency, TProgressRec& Progress);

// Appends the RLE8 (or, with Rle4, RLE4) commands of one row of Count palette indices, one index
// per byte, ending with the end-of-line escape (0, 0).
void BmpEncodeRleRow(const uint8_t* Indices, int Count, bool Rle4, std::vector<uint8_t>& Out);

} // namespace pixkit
