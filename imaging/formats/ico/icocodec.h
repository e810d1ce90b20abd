// Windows icon (.ico) and cursor (.cur) reader, and the icon writer for one image in several
// sizes and depths.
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
struct TPxICOSize;

// Reads the icon entry named by ICO_ImageIndex from the icon file (or, with IsResource, the
// single icon resource) at the stream's position. A stream that holds a BMP file is read as one.
// The transparency comes back in AlphaMask (8 bits, 0 transparent) unless the entry is opaque;
// PNG entries put their alpha straight into the bitmap. Bitmap may be null with InfoOnly.
// Bad data never raises: it sets Progress.Aborting.
void ReadIco(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams,
             std::unique_ptr<TPxMask>& AlphaMask, TProgressRec& Progress, bool InfoOnly);

// The same for cursors (CUR_ImageIndex, hot spot into CUR_XHotSpot and CUR_YHotSpot). A cursor
// always returns its mask, also when it is opaque.
void ReadCur(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams,
             std::unique_ptr<TPxMask>& AlphaMask, TProgressRec& Progress, bool InfoOnly);

// Writes an icon file at the stream's position with one entry per element of the two parallel
// arrays: Bitmap resampled to Sizes[i], stored at BitCounts[i] bits (0: the depth that
// BitsPerSample and SamplesPerPixel name), as a bitmap or, with ICO_Format pxifPNG, as PNG.
// Bitmap is not changed. Failure or cancellation sets Progress.Aborting.
void WriteIco(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              const std::vector<int32_t>& BitCounts, const std::vector<TPxICOSize>& Sizes,
              TProgressRec& Progress);

// True when the alpha holds values other than 0 and 255: such an image needs 32-bit entries, since
// the 1-bit mask of the other depths keeps only fully transparent or opaque pixels.
bool HasPartialAlpha(const TPxBitmap* Alpha);

} // namespace pixkit
