// TPixIO entry points that insert a frame into a GIF file or replace one of its frames. The new
// file is built in memory and replaces the old one only when it is complete.
#include <algorithm>

#include "base/pxsafesave.h"
#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

using Bytes = std::vector<uint8_t>;

// End of the data sub-blocks that start at P (after the zero-length block); 0 when cut short.
size_t SubBlocksEnd(const Bytes& D, size_t P) {
  while (P < D.size()) {
    const size_t n = D[P];
    if (n == 0) return P + 1;
    P += 1 + n;
  }
  return 0;
}

// End of the block at P (an extension or an image); 0 when it is cut short or unknown.
size_t GifBlockEnd(const Bytes& D, size_t P) {
  if (P >= D.size()) return 0;
  if (D[P] == 0x21) return P + 2 <= D.size() ? SubBlocksEnd(D, P + 2) : 0;
  if (D[P] != 0x2C || P + 10 > D.size()) return 0;
  size_t q = P + 10;
  if (D[P + 9] & 0x80) q += 3 * (size_t(2) << (D[P + 9] & 7));
  if (q + 1 > D.size()) return 0;
  return SubBlocksEnd(D, q + 1);
}

// Removes frame Index (its image block and the graphic control extension right before it).
// False when the file cannot be walked to its trailer; a missing frame removes nothing.
bool RemoveGifFrame(Bytes& D, int Index) {
  if (D.size() < 13 || D[0] != 'G' || D[1] != 'I' || D[2] != 'F') return false;
  size_t p = 13;
  if (D[10] & 0x80) p += 3 * (size_t(2) << (D[10] & 7));
  if (p > D.size()) return false;
  size_t lastControl = 0;
  bool controlBefore = false;
  int frame = 0;
  while (p < D.size() && D[p] != 0x3B) {
    const size_t end = GifBlockEnd(D, p);
    if (end == 0) return false;
    if (D[p] == 0x2C) {
      if (frame == Index) {
        const size_t from = controlBefore ? lastControl : p;
        D.erase(D.begin() + std::ptrdiff_t(from), D.begin() + std::ptrdiff_t(end));
        return true;
      }
      ++frame;
      controlBefore = false;
    } else {
      controlBefore = D[p + 1] == 0xF9;
      if (controlBefore) lastControl = p;
    }
    p = end;
  }
  return p < D.size(); // the trailer was reached
}

} // namespace

// Shared by insert and replace: Data holds the GIF to change; Remove deletes the frame first.
static int EditGifFile(TPixIO& IO, TIOParams& Params, TPxBitmap& Bitmap, TProgressRec& Progress,
                       const std::filesystem::path& FileName, bool Remove) {
  Bytes data;
  {
    TPxFileStream in(FileName, fmOpenRead);
    data.resize(size_t(in.Size()));
    if (in.ReadAt(0, data.data(), data.size()) != data.size())
      return Progress.Fail(pxfIOError, "GIF: the file could not be read"), 0;
  }
  if (Remove && !RemoveGifFrame(data, std::max(0, Params.GIF_ImageIndex)))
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
  Bytes result(stream.Data(), stream.Data() + stream.Size());
  if (!FinishGifData(result, 0, Params.GIF_WinWidth, Params.GIF_WinHeight))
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
