// TPixIO entry points for TIFF. With StreamHeaders a stream carries a 12-byte block before the
// TIFF data: "TIFF", a zero byte, three zero bytes and the length of the TIFF data (32-bit
// little-endian). Files never carry it. The TIFF data's offsets are relative to its own header.
// The save and page entry points are in pixio_tiffwrite.cpp.
#include <algorithm>

#include "base/pxbytes.h"
#include "formats/tiff/tiffcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr int kTiffStreamHeaderSize = 12;

// Reads the stream header; returns the announced data length, or -1 when it is missing.
int64_t ReadTiffStreamHeader(TPxStream& Stream) {
  uint8_t h[kTiffStreamHeaderSize];
  if (Stream.Read(h, sizeof h) != sizeof h) return -1;
  if (h[0] != 'T' || h[1] != 'I' || h[2] != 'F' || h[3] != 'F' || h[4] != 0) return -1;
  return int64_t(GetLE32(h + 8));
}

// Runs the page loader on Stream at its position. Returns the page count.
int LoadTiff(TPxStream& Stream, TPxBitmap* Bitmap, bool ParamsOnly, std::unique_ptr<TPxMask>& Alpha,
             TProgressRec& Progress, TIOParams& Params) {
  TTIFFLoadOptions opt;
  opt.TranslateBase = true;
  opt.ParamsOnly = ParamsOnly;
  opt.IgnoreAlpha = ParamsOnly;
  // Positional reads go through a read-ahead buffer unless the stream is memory already.
  if (dynamic_cast<TPxMemoryStream*>(&Stream) || dynamic_cast<TPxBufferedReadStream*>(&Stream))
    return LoadTIFFPage(Bitmap, Stream, opt, Alpha, Progress, Params);
  TPxBufferedReadStream buffered(Stream, 8192);
  return LoadTIFFPage(Bitmap, buffered, opt, Alpha, Progress, Params);
}

} // namespace

int TPixIO::LoadFromStreamTIFF(TPxStream& Stream) {
  BeginLoad();
  int64_t length = 0;
  if (StreamHeaders) {
    length = ReadTiffStreamHeader(Stream);
    if (length < 0) {
      SetAborting(true);
      EndLoad(ioTIFF, nullptr);
      return 0;
    }
  }
  const int64_t start = Stream.Position();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  const int pages = LoadTiff(Stream, PxBitmap(), false, alpha, progress, Params());
  // A requested page that is not there leaves the image as it was, and the load fails.
  FailMissingTIFFPage(pages, Params(), progress);
  if (StreamHeaders && length > 0) Stream.Seek(std::min(start + length, Stream.Size()));
  EndLoad(ioTIFF, alpha.get());
  return pages;
}

int TPixIO::LoadFromFileTIFF(const std::filesystem::path& FileName) {
  const bool headers = StreamHeaders;
  StreamHeaders = false;
  int pages = 0;
  try {
    LoadFromFileWith(FileName, [&](TPxStream& s) {
      pages = LoadFromStreamTIFF(s);
      return !Aborting();
    });
  } catch (...) {
    StreamHeaders = headers;
    SetAborting(true);
    throw;
  }
  StreamHeaders = headers;
  return pages;
}

} // namespace pixkit
