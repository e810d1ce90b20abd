// WebP reader and writer over libwebp: still images lossy or lossless, with or without alpha,
// animations frame by frame, and the ICC, EXIF and XMP chunks of the extended format.
//
// A file is read into memory whole (as far as its RIFF header says and the stream holds), since
// libwebp works on one buffer. Still images decode in one call; animations go through libwebp's
// animation decoder, which composes every frame on the canvas with its offsets, blending and
// disposal, so frame k is the canvas after the first k + 1 frames. The bitmaps are px24RGB with an
// alpha channel when the file has alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// The composed canvas of the last animation frame read and the decoder that made it: a later
// frame of the same file then costs only the frames between the two, so reading every frame in
// turn stays linear. The caller keeps one cache per file; a cache is dropped when the file
// starts at another position or the stream has another size.
class TPxWebpFrameCache {
public:
  TPxWebpFrameCache();
  ~TPxWebpFrameCache();
  TPxWebpFrameCache(const TPxWebpFrameCache&) = delete;
  TPxWebpFrameCache& operator=(const TPxWebpFrameCache&) = delete;

  void Clear();
  // The frame whose canvas is held, -1 when empty.
  int Frame() const;

  struct TState;
  std::unique_ptr<TState> fState;
};

// Reads frame IOParams.ImageIndex of the WebP at the stream's position (a still image has one
// frame). InfoOnly fills the parameters (size, frame count, delay, loop count, alpha, lossless,
// metadata) without decoding; Bitmap may then be null. Failure sets Progress.Aborting with the
// reason.
void ReadWebp(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
              TProgressRec& Progress, TPxWebpFrameCache* Cache = nullptr);

// Frames of the WebP at the stream's position: 1 for a still image, 0 when it is not a WebP.
// Never raises.
int CountWebpFrames(TPxStream& Stream);

// Encodes one image as a still WebP with WEBP_Quality / WEBP_Lossless, its alpha channel and
// the ICC profile, EXIF block and XMP packet of the parameters. A failure sets Progress.Aborting
// with the reason.
void WriteWebp(TPxStream& Stream, const TPxBitmap& Bitmap, const TIOParams& IOParams,
               TProgressRec& Progress);

// One frame of an animation to write: the image (px24RGB, with or without alpha; other formats
// are converted) and how long it shows, in milliseconds.
struct TPxWebpFrame {
  const TPxBitmap* Bitmap = nullptr;
  int DelayMs = 100;
};

// Encodes the frames as an animated WebP. The canvas is as large as the largest frame; smaller
// frames sit at its top left over transparency. Quality, lossless, loop count (WEBP_LoopCount,
// 0 = endless) and metadata come from IOParams.
void WriteWebpAnimation(TPxStream& Stream, const std::vector<TPxWebpFrame>& Frames,
                        const TIOParams& IOParams, TProgressRec& Progress);

} // namespace pixkit
