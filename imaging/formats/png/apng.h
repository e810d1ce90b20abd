// Animated PNG: the frames of an APNG file (acTL, fcTL and fdAT chunks) read and written through
// the PNG codec.
//
// Reading rebuilds each frame as a PNG stream of its own (the file's IHDR with the frame's size,
// the chunks before the image data such as PLTE, tRNS and the colour chunks, the frame's data as
// IDAT) and decodes it with ReadPng; the frames are composed on the canvas with their offsets,
// blending (source, over) and disposal (none, background, previous), so frame k is what shows
// while it plays. When the default image (IDAT) is not part of the animation it is frame 0 and
// the animation frames follow, as Pillow counts them.
//
// Writing encodes each frame with WritePng and puts its image data back as fdAT: the first frame
// is the default image, each later one only the rectangle in which it differs from the frame
// before (blend source, no disposal).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// The canvas after the last frame read of an APNG, and what it takes to go on from there: a
// later frame of the same file costs only the frames between the two. One cache per file; it is
// dropped when the file starts at another position or the stream has another size.
class TPxPngFrameCache {
public:
  TPxPngFrameCache();
  ~TPxPngFrameCache();
  TPxPngFrameCache(const TPxPngFrameCache&) = delete;
  TPxPngFrameCache& operator=(const TPxPngFrameCache&) = delete;

  void Clear();
  // The frame whose canvas is held, -1 when empty.
  int Frame() const;

  struct TState;
  std::unique_ptr<TState> fState;
};

// Frames of the PNG at the stream's position: the animation's (plus the default image when it is
// not part of it) for an APNG, 1 for a still PNG, 0 when it is not a PNG. The position is
// restored; never raises.
int CountPngFrames(TPxStream& Stream);

// True when the PNG at the stream's position carries an animation (an acTL chunk before its
// image data with at least one frame). The position is restored.
bool IsApngStream(TPxStream& Stream);

// Reads frame IOParams.ImageIndex of the APNG at the stream's position, composed as it shows
// (px24RGB, with an alpha channel unless the frame is opaque). The default image outside the
// animation (frame 0 then) is read as a still PNG, and so is frame 0 of a file whose animation
// chunks are damaged (a frame outside the canvas, chunks out of sequence). InfoOnly fills the
// parameters only: size, frame count, PNG_DelayTime, PNG_LoopCount. Failure sets
// Progress.Aborting with the reason.
void ReadApngFrame(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
                   TProgressRec& Progress, TPxPngFrameCache* Cache = nullptr);

// One frame to write and how long it shows, in milliseconds.
struct TPxApngFrame {
  const TPxBitmap* Bitmap = nullptr;
  int DelayMs = 100;
};

// Writes the frames as an APNG whose canvas is as large as the largest frame (smaller frames at
// its top left over transparency). PNG_Compression and PNG_Filter of Options choose the
// encoding, PNG_LoopCount the plays (0 = without end). Failure sets Progress.Aborting.
void WriteApng(TPxStream& Stream, const std::vector<TPxApngFrame>& Frames, const TIOParams& Options,
               TProgressRec& Progress);

} // namespace pixkit
