// JPEG reader and writer over libjpeg.
#pragma once

#include <cstdint>

#include "io/pxprogress.h"
#include "io/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Decodes the JPEG at the stream's position. TablesStream (may be null) is read first for its
// tables (abbreviated streams, as in TIFF). MaxRows -1 means all rows. Bitmap may be null with
// InfoOnly. Failure sets Progress.Aborting.
void ReadJpeg(TPxStream& Stream, TPxStream* TablesStream, TPxBitmap* Bitmap,
              bool NativePixelFormat, int MaxRows, bool ReadICC, bool ApplyCMS, bool InvertCMYK,
              bool ReadMetaData, bool KeepYCbCr, bool InfoOnly, TProgressRec& Progress,
              TIOParams& IOParams);

// Encodes the bitmap with the JPEG parameters of IOParams. Failure sets Progress.Aborting.
void WriteJpeg(TPxStream& Stream, TPxBitmap& Bitmap, TIOParams& IOParams, TProgressRec& Progress);

// Looks for 0xFF 0xD8 0xFF at the current position and, with Search, at each position up to
// 149 bytes further. Returns the position found or -1; the stream position is restored.
int64_t FindJpegStart(TPxStream& Stream, bool Search);

} // namespace pixkit
