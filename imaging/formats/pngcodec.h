// PNG reader and writer over libpng.
#pragma once

#include "io/pxprogress.h"
#include "io/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Decodes the PNG at the stream's position; InfoOnly stops after the header information.
// Bitmap may be null with InfoOnly. Failure sets Progress.Aborting.
void ReadPng(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress);

// Encodes the bitmap. Failure sets Progress.Aborting.
void WritePng(TPxStream& Stream, TPxBitmap& Bitmap, TIOParams& IOParams, TProgressRec& Progress);

// True when the stream starts with the PNG signature; the position is restored.
bool IsPngStream(TPxStream& Stream);

} // namespace pixkit
