/*
 * Edits one frame of a GIF at block level, in memory. The bytes from the stream's position to its
 * end are loaded, the blocks are walked to the trailer, and the chosen frame's bytes are cut from
 * the buffer. Deleting writes that buffer back; replacing first passes it to InsertGifFrame. The
 * stream is written only after these steps succeed.
 */
#include "formats/gif/gifpages.h"

#include <algorithm>

#include "formats/gif/gifcodec.h"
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
    // A length that runs past the data pushes P beyond the end, so the loop stops and the result
    // is 0.
    P += 1 + n;
  }
  return 0;
}

// End of the block at P (an extension or an image); 0 when it is cut short or unknown.
size_t BlockEnd(const Bytes& D, size_t P) {
  if (P >= D.size()) return 0;
  // The 2 covers the introducer and the label; sub-blocks follow.
  if (D[P] == 0x21) return P + 2 <= D.size() ? SubBlocksEnd(D, P + 2) : 0;
  if (D[P] != 0x2C || P + 10 > D.size()) return 0;
  size_t q = P + 10;
  // A local colour table has 2^(n+1) entries of 3 bytes: packed byte 0x81 gives 4 entries, so 12
  // bytes.
  if (D[P + 9] & 0x80) q += 3 * (size_t(2) << (D[P + 9] & 7));
  if (q + 1 > D.size()) return 0;
  // The byte at q is the LZW minimum code size, not a sub-block length.
  return SubBlocksEnd(D, q + 1);
}

bool ReadRest(TPxStream& Stream, Bytes& Data) {
  const int64_t start = Stream.Position();
  const int64_t size = Stream.Size() - start;
  if (size <= 0) return false;
  Data.resize(size_t(size));
  return Stream.ReadAt(start, Data.data(), Data.size()) == Data.size();
}

bool WriteRest(TPxStream& Stream, int64_t Start, const Bytes& Data) {
  Stream.Seek(Start);
  if (!Stream.WriteExact(Data.data(), Data.size())) return false;
  // Drops the old tail when the new data are shorter.
  Stream.Truncate(Start + int64_t(Data.size()));
  Stream.Seek(Start);
  return true;
}

} // namespace

bool RemoveGifFrameData(Bytes& D, int Index, int& Frames) {
  Frames = 0;
  if (D.size() < 13 || D[0] != 'G' || D[1] != 'I' || D[2] != 'F') return false;
  size_t p = 13;
  if (D[10] & 0x80) p += 3 * (size_t(2) << (D[10] & 7));
  if (p > D.size()) return false;
  size_t control = 0, removeFrom = 0, removeTo = 0;
  bool controlBefore = false;
  while (p < D.size() && D[p] != 0x3B) {
    const size_t end = BlockEnd(D, p);
    if (end == 0) return false;
    if (D[p] == 0x2C) {
      if (Frames == Index) removeFrom = controlBefore ? control : p, removeTo = end;
      ++Frames;
      controlBefore = false;
    } else {
      // D[p + 1] exists because BlockEnd accepted the extension.
      controlBefore = D[p + 1] == 0xF9;
      if (controlBefore) control = p;
    }
    p = end;
  }
  if (p >= D.size()) return false; // no trailer
  // Erasing waits until the trailer is found, so a failed walk leaves D intact. An Index that
  // matched no image leaves both bounds 0.
  if (removeTo > removeFrom) D.erase(D.begin() + std::ptrdiff_t(removeFrom), D.begin() + std::ptrdiff_t(removeTo));
  return true;
}

int ReplaceGifFrame(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                    TProgressRec& Progress) {
  const int64_t start = Stream.Position();
  Bytes data;
  int frames = 0;
  // A negative index means the first frame here, whereas DeleteGifFrame rejects it.
  if (!ReadRest(Stream, data) || !RemoveGifFrameData(data, std::max(0, IOParams.GIF_ImageIndex), frames))
    return Progress.Fail(pxfMalformed, "GIF: the file's blocks cannot be followed"), 0;
  TPxMemoryStream edited(std::move(data));
  const int count = InsertGifFrame(edited, Bitmap, IOParams, Progress);
  if (count <= 0 || Progress.Aborting) return Progress.Fail(pxfMalformed, "GIF: the frame could not be inserted"), 0;
  const Bytes out(edited.Data(), edited.Data() + edited.Size());
  if (!WriteRest(Stream, start, out)) return Progress.Fail(pxfIOError, "GIF: the output could not be written"), 0;
  return count;
}

int DeleteGifFrame(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  const int64_t start = Stream.Position();
  Bytes data;
  int frames = 0;
  const int index = IOParams.GIF_ImageIndex;
  if (!ReadRest(Stream, data) || !RemoveGifFrameData(data, index, frames))
    return Progress.Fail(pxfMalformed, "GIF: the file's blocks cannot be followed"), 0;
  // Checked after the walk, which supplies the frame count; a bad index has removed nothing.
  if (index < 0 || index >= frames) return Progress.Fail(pxfMalformed, "GIF: the frame does not exist"), 0;
  if (frames == 1) return Progress.Fail(pxfUnsupported, "GIF: a GIF keeps at least one frame"), 0;
  if (!WriteRest(Stream, start, data)) return Progress.Fail(pxfIOError, "GIF: the output could not be written"), 0;
  return frames - 1;
}

} // namespace pixkit
