// Frame editing of a GIF beyond insertion (InsertGifFrame in gifcodec.h): replacing and deleting
// frame GIF_ImageIndex of the GIF that starts at the stream's position. Both walk the whole file
// first and change nothing when a block cannot be followed to the trailer. They return the frame
// count afterwards, 0 with Progress.Aborting set on failure (the stream is then as it was).
#pragma once

#include <cstdint>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

int ReplaceGifFrame(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                    TProgressRec& Progress);
int DeleteGifFrame(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress);

// Removes frame Index (its image and the graphic control extension right before it) from the
// GIF in Data. False when the blocks cannot be followed to the trailer; a frame that does not
// exist removes nothing. Frames receives the frame count before the removal.
bool RemoveGifFrameData(std::vector<uint8_t>& Data, int Index, int& Frames);

} // namespace pixkit
