// Portable anymap (PBM, PGM, PPM; text P1-P3 and binary P4-P6) reader and writer.
#pragma once

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Reads one anymap from the stream's position. P1/P4 give px1g; P2, P3, P5, P6 give px24RGB, or
// px16g/px48RGB for 16-bit samples with IOParams.NativePixelFormat. Comments go to PXM_Comments.
// Bitmap may be null with InfoOnly. Bad or truncated data sets Progress.Aborting.
void ReadPxm(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress);

// Writes one binary anymap (P4, P5 or P6, chosen from the bitmap and BitsPerSample and
// SamplesPerPixel) at the stream's position. The bitmap is never changed.
void WritePxm(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress);

} // namespace pixkit
