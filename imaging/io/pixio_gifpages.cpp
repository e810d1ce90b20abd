// TPixIO entry points that insert a frame into a GIF file or replace one of its frames. The new
// file is built in memory and replaces the old one only when it is complete.
#include <algorithm>

#include "base/pxsafesave.h"
#include "formats/gif/gifcodec.h"
#include "formats/gif/gifpages.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

// Shared by insert and replace: Data holds the GIF to change; Remove deletes the frame first.
static int EditGifFile(TPixIO& IO, TIOParams& Params, TPxBitmap& Bitmap, TProgressRec& Progress,
                       const std::filesystem::path& FileName, bool Remove) {
  std::vector<uint8_t> data;
  {
    TPxFileStream in(FileName, fmOpenRead);
    data.resize(size_t(in.Size()));
    if (in.ReadAt(0, data.data(), data.size()) != data.size())
      return Progress.Fail(pxfIOError, "GIF: the file could not be read"), 0;
  }
  // An edited animation keeps how it loops; a file without a looping extension gets the
  // endless loop.
  const int loopCount = std::max(GifDataLoopCount(data), 0);
  int frames = 0;
  if (Remove && !RemoveGifFrameData(data, std::max(0, Params.GIF_ImageIndex), frames))
    return Progress.Fail(pxfMalformed, "GIF: the file's blocks cannot be followed"), 0;
  // As the multi-frame writer does: an alpha channel that is all 255 adds no transparent entry.
  TPxBitmap work(Bitmap);
  work.HasAlphaChannel(true);
  work.DefaultDitherMethod = IO.DefaultDitherMethod;
  Params.GIF_WinWidth = std::max(Params.GIF_WinWidth, Params.GIF_XPos + work.Width());
  Params.GIF_WinHeight = std::max(Params.GIF_WinHeight, Params.GIF_YPos + work.Height());
  TPxMemoryStream stream(std::move(data));
  const int count = InsertGifFrame(stream, work, Params, Progress);
  if (count <= 0 || Progress.Aborting) return Progress.Fail(pxfMalformed, "GIF: the frame could not be inserted"), 0;
  std::vector<uint8_t> result(stream.Data(), stream.Data() + stream.Size());
  if (!FinishGifData(result, loopCount, Params.GIF_WinWidth, Params.GIF_WinHeight))
    return Progress.Fail(pxfMalformed, "GIF: the result is no GIF"), 0;
  TPxSafeFileWriter out(FileName);
  if (!out.Stream().WriteExact(result.data(), result.size()))
    return Progress.Fail(pxfIOError, "GIF: the file could not be written"), 0;
  out.Commit();
  return count;
}

int TPixIO::InsertToFileGIF(const std::filesystem::path& FileName) {
  BeginSave(ioGIF);
  TProgressRec progress = MakeProgress();
  const int count = EditGifFile(*this, Params(), *PxBitmap(), progress, FileName, false);
  EndWork();
  return Aborting() ? 0 : count;
}

int TPixIO::ReplaceFileGIF(const std::filesystem::path& FileName) {
  BeginSave(ioGIF);
  TProgressRec progress = MakeProgress();
  const int count = EditGifFile(*this, Params(), *PxBitmap(), progress, FileName, true);
  EndWork();
  return Aborting() ? 0 : count;
}

} // namespace pixkit
