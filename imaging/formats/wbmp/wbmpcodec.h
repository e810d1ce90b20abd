// Wireless bitmap (WBMP, type 0) reader and writer: black-and-white images in px1g.
#pragma once

#include <cstdint>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Reads one WBMP from the stream's position into a px1g bitmap (may be null with InfoOnly).
// Bad or truncated data sets Progress.Aborting.
void ReadWbmp(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
              TProgressRec& Progress);

// Writes one WBMP (type 0) of the whole image at the stream's position; other formats are
// written from a black-and-white copy made by the bitmap's dither method. An empty image sets
// Aborting. The bitmap is never changed.
void WriteWbmp(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
               TProgressRec& Progress);

// Appends Value as a WBMP multi-byte integer (7 bits per byte, most significant group first).
void WbmpPutInt(uint32_t Value, std::vector<uint8_t>& Out);

} // namespace pixkit
