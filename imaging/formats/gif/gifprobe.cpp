#include "formats/gif/gifprobe.h"
#include "formats/gif/gifpages.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/pxbuffered.h"
#include "formats/gif/gifcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Skips data sub-blocks up to the zero terminator. False when the data end first.
bool SkipSubBlocks(TPxBufferedReadStream& s, int64_t size) {
  for (;;) {
    const int length = s.ReadByte();
    if (length < 0) return false;
    if (length == 0) return true;
    if (s.Position() + length > size) return false;
    s.Skip(size_t(length));
  }
}

// Walks the blocks of a GIF and hands the width and height of each image descriptor to Frame
// (which returns false to stop). Returns the number of images met, 0 for data that are no GIF.
template <class F> int WalkGifImages(TPxStream& Stream, F Frame) {
  TPxBufferedInput input(Stream);
  TPxBufferedReadStream& s = *input;
  const int64_t size = s.Size();
  uint8_t header[13];
  if (s.Read(header, 13) != 13 || std::memcmp(header, "GIF", 3) != 0) return 0;
  if (header[10] & 0x80) s.Skip(size_t(3) << ((header[10] & 7) + 1));
  int frames = 0;
  for (;;) {
    const int block = s.ReadByte();
    if (block < 0 || block == 0x3B) break;
    if (block == 0x21) {
      if (s.ReadByte() < 0) break;
      // A sub-block cut short runs to the end of the file, which ends the walk.
      if (!SkipSubBlocks(s, size)) break;
    } else if (block == 0x2C) {
      ++frames;
      uint8_t descriptor[9];
      if (s.Read(descriptor, 9) != 9) break;
      if (!Frame(descriptor[4] | descriptor[5] << 8, descriptor[6] | descriptor[7] << 8)) break;
      if (descriptor[8] & 0x80) s.Skip(size_t(3) << ((descriptor[8] & 7) + 1));
      if (s.ReadByte() < 0) break; // LZW minimum code size
      if (!SkipSubBlocks(s, size)) break;
    }
    // Any other byte is ignored.
  }
  return frames;
}

bool ProbeGif(TPxProbe& Probe) {
  return Probe.Size() > 13 && Probe.HeadHas(0, "GIF");
}

// The parameters of frame GIF_ImageIndex as a full read leaves them: a frame of an animation
// is shown on the logical screen, which grows to the largest frame drawn up to it.
void ReadGifInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  const int64_t start = Stream.Position();
  int count = 0;
  std::unique_ptr<TPxMask> alpha;
  ReadGifFrame(Stream, nullptr, count, false, alpha, true, Progress, IOParams);
  if (Progress.Aborting || IOParams.GIF_RAWLoad || count < 2) return;
  const int wanted = IOParams.GIF_ImageIndex;
  int width = IOParams.GIF_WinWidth, height = IOParams.GIF_WinHeight, index = 0;
  Stream.Seek(start);
  WalkGifImages(Stream, [&](int w, int h) {
    width = std::max(width, w);
    height = std::max(height, h);
    return ++index <= wanted;
  });
  IOParams.GIF_Action = ioGIF_DrawBackground;
  IOParams.GIF_XPos = 0;
  IOParams.GIF_YPos = 0;
  IOParams.SetWidth(width);
  IOParams.SetHeight(height);
}

} // namespace

int CountGifFrames(TPxStream& Stream) {
  try {
    return WalkGifImages(Stream, [](int, int) { return true; });
  } catch (...) {
    return 0;
  }
}

extern const TPxFormatModule kGifModule = {
    ioGIF, "GIF", ProbeGif, CountGifFrames, ReadGifInfo, {InsertGifFrame, ReplaceGifFrame, DeleteGifFrame}};

} // namespace pixkit
