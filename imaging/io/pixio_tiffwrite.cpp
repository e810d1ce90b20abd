// TPixIO entry points that write TIFF: new files, and pages inserted into or replacing pages
// of existing files. The file forms build the result beside the target and replace it only
// when it is complete.
#include <cstring>

#include "base/pxbytes.h"
#include "base/pxsafesave.h"
#include "formats/tiff/tiffwrite.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Writes the component's image as TIFF, either as new data or as a page added to or exchanged in
// existing data. The stream methods run between BeginSave and EndWork and leave the encoding to
// WriteTIFFPage or ReplaceTIFFPage. Inserting into a file edits a copy in the safe writer's
// stream, while replacing edits a copy in memory. Both check the page count and Aborting before
// they reach Commit.
constexpr size_t kTiffStreamHeaderSize = 12;
constexpr size_t kCopyChunk = 1 << 20;

bool CopyWhole(TPxStream& From, TPxStream& To) {
  std::vector<uint8_t> buffer(kCopyChunk);
  From.Seek(0);
  for (;;) {
    const size_t n = From.Read(buffer.data(), buffer.size());
    if (n == 0) return true;
    if (!To.WriteExact(buffer.data(), n)) return false;
  }
}

// A short read gives an empty vector, so a partly read file is not passed on for editing.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& FileName) {
  TPxFileStream in(FileName, fmOpenRead);
  std::vector<uint8_t> data(size_t(in.Size()));
  if (in.ReadAt(0, data.data(), data.size()) != data.size()) data.clear();
  return data;
}

} // namespace

void TPixIO::SaveToStreamTIFF(TPxStream& Stream) {
  BeginSave(ioTIFF);
  TProgressRec progress = MakeProgress();
  // With stream headers: "TIFF", four 0 bytes and the length of the TIFF data that follows.
  int64_t header = -1;
  if (StreamHeaders) {
    header = Stream.Position();
    uint8_t block[kTiffStreamHeaderSize] = {'T', 'I', 'F', 'F'};
    if (!Stream.WriteExact(block, sizeof block)) progress.Fail(pxfIOError, "TIFF: the output could not be written");
  }
  if (!Aborting()) WriteTIFFPage(Stream, false, PxBitmap(), progress, Params());
  if (header >= 0 && !Aborting()) {
    const int64_t end = Stream.Position();
    uint8_t length[4];
    // The length leaves out the header itself: with the header at 100 and the end at 1112, 1112 -
    // 100 - 12 = 1000 goes into bytes 108 to 111.
    PutLE32(length, uint32_t(end - header - int64_t(kTiffStreamHeaderSize)));
    Stream.Seek(header + 8);
    if (!Stream.WriteExact(length, 4)) progress.Fail(pxfIOError, "TIFF: the output could not be written");
    // Returns to the end, so that a caller's next write follows the TIFF data instead of
    // overwriting it.
    Stream.Seek(end);
  }
  EndWork();
}

void TPixIO::SaveToFileTIFF(const std::filesystem::path& FileName) {
  SaveToFileWith(FileName, ioTIFF, [&](TPxStream& s) { SaveToStreamTIFF(s); });
}

int TPixIO::InsertToStreamTIFF(TPxStream& Stream) {
  BeginSave(ioTIFF);
  TProgressRec progress = MakeProgress();
  // The rewind matters for InsertToFileTIFF, whose copy loop leaves the stream at its end.
  Stream.Seek(0);
  const int pages = WriteTIFFPage(Stream, true, PxBitmap(), progress, Params());
  EndWork();
  return Aborting() ? 0 : pages;
}

int TPixIO::InsertToFileTIFF(const std::filesystem::path& FileName) {
  TPxFileStream in(FileName, fmOpenRead);
  TPxSafeFileWriter out(FileName);
  if (!CopyWhole(in, out.Stream())) {
    fAborting = true;
    return 0;
  }
  const int pages = InsertToStreamTIFF(out.Stream());
  if (pages <= 0 || Aborting()) return 0; // the temporary copy goes, the file stays
  out.Commit();
  return pages;
}

int TPixIO::ReplaceStreamTIFF(TPxStream& Stream) {
  BeginSave(ioTIFF);
  TProgressRec progress = MakeProgress();
  Stream.Seek(0);
  const int pages = ReplaceTIFFPage(Stream, *PxBitmap(), Params(), progress);
  EndWork();
  return Aborting() ? 0 : pages;
}

int TPixIO::ReplaceFileTIFF(const std::filesystem::path& FileName) {
  // This check comes before the file is read and returns -1, which callers can tell from the 0 of
  // a failed replacement.
  if (Params().TIFF_ByteOrder != ioLittleEndian) {
    fAborting = true;
    return -1;
  }
  TPxMemoryStream edited(ReadWholeFile(FileName));
  const int pages = ReplaceStreamTIFF(edited);
  if (pages <= 0 || Aborting()) return 0;
  TPxSafeFileWriter out(FileName);
  if (!out.Stream().WriteExact(edited.Data(), size_t(edited.Size()))) {
    fAborting = true;
    return 0;
  }
  out.Commit();
  return pages;
}

} // namespace pixkit
