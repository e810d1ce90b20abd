// Files that hold several images: frame counting, readability and the multi-image icon writer.
#pragma once

#include <filesystem>
#include <vector>

#include "base/pxfailure.h"

namespace pixkit {

class TPixIO;
class TIOParams;

// Frames or pages in the file (see docs/io-dispatch.md for the rules per format). Values below
// 2 mean "make one ordinary load". Raises std::system_error when the file cannot be opened,
// except for GIF (0).
int CountFileFrames(const std::filesystem::path& FileName);

// Whether the extension names a readable format; Default answers for video and media files.
bool IsReadableFile(const std::filesystem::path& FileName, bool Default = false);

// Writes one icon entry per view (its image and parameter block) into FileName, replacing the
// file only when everything was written. Images that are not px1g, px8p or px24RGB are written
// as px24RGB; the images themselves are never changed. Raises std::system_error when the file
// cannot be created; EPxException "Bitmap is not valid" for an empty image.
void WriteIconFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views);

// Writes the views' images as the frames of one animated WebP into FileName, replacing the file
// only when everything was written. Frame k shows for DelaysMs[k] (the last entry holds for the
// frames after it); without DelaysMs for its parameters' ImageDelayTime (the GIF or WebP delay
// it was loaded with), DefaultDelayMs when that is 0. Quality, lossless mode, loop count and
// metadata come from Options. Returns false with the reason in Failure; raises
// std::system_error when the file cannot be created.
bool WriteWebpFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views,
                   const TIOParams& Options, int DefaultDelayMs, TPxFailure& Failure,
                   const std::vector<int>& DelaysMs = {});

// The same as an animated PNG; Options give PNG_Compression, PNG_Filter and PNG_LoopCount.
bool WriteApngFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views,
                   const TIOParams& Options, int DefaultDelayMs, TPxFailure& Failure,
                   const std::vector<int>& DelaysMs = {});

} // namespace pixkit
