// What the GIF module knows about GIF files without decoding them: the content test, the frame
// count, the parameter-only read and the page editor.
#pragma once

#include "formats/codec.h"

namespace pixkit {

// Counts the images of a GIF by walking its blocks from the stream's position: 0 when it does
// not start with "GIF"; a frame cut off by the end of the data still counts; any other error
// ends the walk with what was counted.
int CountGifFrames(TPxStream& Stream);

extern const TPxFormatModule kGifModule;

} // namespace pixkit
