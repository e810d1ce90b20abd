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
// Entries follow WriteIconEntry's rules. Bitmap is not changed. Failure or cancellation sets
// Progress.Aborting and records the reason.
void WriteIco(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              const std::vector<int32_t>& BitCounts, const std::vector<TPxICOSize>& Sizes,
              TProgressRec& Progress);

// What a directory entry says about the entry's data.
struct TPxIconEntryInfo {
  int Width = 0, Height = 0;
  int BitCount = 24; // 1, 4, 8, 24 or 32
};

// Appends the data of one icon entry to Out: Image (never changed) resampled to Size (a side of
// 0: the image's own) and stored at BitCount bits (1, 4, 8, 24 or 32), as a bitmap with its AND
// mask or, with Png, as a complete PNG stream. The rules every icon writer shares:
//   - no side exceeds 256: a larger size is reduced to fit 256 x 256 with its aspect ratio kept,
//     so the directory entry always describes the stored image;
//   - the bitmap header's image size is the exact byte count of the colour and mask rows;
//   - 4- and 8-bit entries keep a px8p image's palette when its indices fit, else the colours are
//     quantized, with index 0 kept black for masked pixels when there are any;
//   - the AND mask marks every pixel whose alpha is not 255; 32-bit entries also keep the alpha.
// Entry receives the stored size and depth. False (with the reason recorded) on failure.
bool WriteIconEntry(std::vector<uint8_t>& Out, const TPxBitmap& Image, TPxICOSize Size,
                    int BitCount, bool Png, TIOParams& Params, TProgressRec& Progress,
                    TPxIconEntryInfo& Entry);

// Fills the 16 directory bytes of an entry whose Size bytes of data start at Offset: sizes of
// 256 are stored as 0; palette entries give their colour count (255 for 256 colours) with planes
// and bit count 0, others planes 1 and their bit count.
void PutIconDirectoryEntry(uint8_t* Dest, const TPxIconEntryInfo& Entry, uint32_t Size,
                           uint32_t Offset);

// True when the alpha holds values other than 0 and 255: such an image needs 32-bit entries, since
// the 1-bit mask of the other depths keeps only fully transparent or opaque pixels.
bool HasPartialAlpha(const TPxBitmap* Alpha);

} // namespace pixkit
