// The image data (IDAT chunks) of a large PNG, filtered and deflated on the worker pool.
//
// Libpng filters and compresses row after row inside png_write_row, with no way to hand that
// work to other threads. For large images the writer therefore builds the IDAT chunks itself:
// the rows are cut into pieces of a fixed number of rows (from the row size alone); each piece is
// filtered (the filter of each row chosen as libpng chooses it: the smallest sum of the bytes
// read as signed magnitudes) and deflated as one run of a single zlib stream, primed with the
// last 32 KiB of the data before it and ended with a sync flush, so the pieces join into one
// stream that any inflater reads. The result depends only on the image and the settings, never
// on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

// The stored bytes of row Row (RowBytes long): a pointer into the image or into Scratch
// (ScratchBytes long, the thread's own).
using TPngRowFn = std::function<const uint8_t*(int Row, uint8_t* Scratch)>;

struct TPngIdatJob {
  int Height = 0;
  size_t RowBytes = 0;     // stored bytes of one row, without the filter byte
  int BytesPerPixel = 1;   // filter distance: whole bytes of one pixel, at least 1
  int FilterMask = 0;      // libpng's PNG_FILTER_* bits; none of them means no filter
  int Level = 6;           // deflate level 0..9
  size_t ScratchBytes = 0; // room the row function needs
  TPngRowFn Row;
};

enum class TPngIdatResult { Done, WriteFailed, Cancelled };

// True when an image of Height rows of RowBytes bytes is large enough for the pieces to pay.
bool PngPiecewiseIdat(int Height, size_t RowBytes);

// Writes the IDAT chunks and IEND to Out; reports progress per piece (Per1 per row).
// WriteFailed keeps errno from the failed write.
TPngIdatResult WritePngIdat(TPxStream& Out, const TPngIdatJob& Job, TProgressRec& Progress,
                            double Per1);

} // namespace pixkit
