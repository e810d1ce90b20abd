// Portable anymap (PBM, PGM, PPM; text P1-P3 and binary P4-P6) reader and writer.
#pragma once

#include <string>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Reads one anymap from the stream's position. P1/P4 give px1g; P2, P3, P5, P6 give px24RGB. With
// IOParams.NativePixelFormat, binary greymaps keep one channel (px8g for 8-bit samples, px16g for
// 16-bit) and 16-bit pixmaps give px48RGB. Comments go to PXM_Comments.
// Bitmap may be null with InfoOnly. Bad or truncated data sets Progress.Aborting.
void ReadPxm(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress);

// What the caller asked for: a bitmap, greymap or pixmap (".pbm", ".pgm", ".ppm"), or whatever
// holds the image (".pxm", ".pnm", streams).
enum TPxmTarget : int { pxmAny = 0, pxmBitmap = 4, pxmGreymap = 5, pxmPixmap = 6 };

// The target a file name's extension asks for.
TPxmTarget PxmTargetOf(const std::string& Extension);

// Writes one binary anymap at the stream's position. pxmBitmap gives P4 (black and white by the
// bitmap's dither method), pxmGreymap P5 (grey by the global weights), pxmPixmap P6; 16-bit
// grey and 48-bit images keep 16 bits in P5 and P6. pxmAny chooses by the bitmap and the
// parameters: P4 for px1g, or a 1-bit request whose image is only black and white; P5 for grey
// formats, or an 8-bit one-sample request whose image is grey; P6 otherwise (16-bit samples for
// px48RGB or a 16-bit three-sample request). Colour is never reduced unless asked for. Bitmap
// formats other than px1g, px8g, px16g, px24RGB and px48RGB go through a 24-bit copy; the
// bitmap is never changed.
void WritePxm(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress, TPxmTarget Target = pxmAny);

} // namespace pixkit
