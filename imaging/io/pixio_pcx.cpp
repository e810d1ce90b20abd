// TPixIO entry points for PCX. With StreamHeaders a stream carries a 12-byte header before the
// data: "PCX2", a zero byte, and the data size at bytes 8 to 11 (older four-byte "PCX" headers
// are read too). Files never carry it.
#include <algorithm>

#include "formats/pcx/pcxcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr int kStreamHeaderSize = 12;

// Reads the stream header; returns the data size (0: up to the end) or -1 when it is missing.
int64_t ReadPcxStreamHeader(TPxStream& Stream) {
  const int64_t start = Stream.Position();
  uint8_t h[kStreamHeaderSize] = {};
  const size_t got = Stream.Read(h, sizeof h);
  if (got < 4 || h[0] != 'P' || h[1] != 'C' || h[2] != 'X') return -1;
  if (h[3] == '2' && got == sizeof h)
    return int64_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24);
  Stream.Seek(start + 4);
  return 0;
}

} // namespace

bool TPixIO::LoadFromStreamPCX(TPxStream& Stream) {
  BeginLoad();
  int64_t dataSize = 0;
  if (StreamHeaders) {
    dataSize = ReadPcxStreamHeader(Stream);
    if (dataSize < 0) {
      SetAborting(true);
      return EndLoad(ioPCX, nullptr);
    }
  }
  const int64_t start = Stream.Position();
  TProgressRec progress = MakeProgress();
  ReadPcx(Stream, PxBitmap(), Params(), false, progress, dataSize);
  // The announced size is not trusted beyond the end of the stream.
  if (dataSize > 0) Stream.Seek(std::min(start + dataSize, Stream.Size()));
  return EndLoad(ioPCX, nullptr);
}

void TPixIO::SaveToStreamPCX(TPxStream& Stream) {
  BeginSave(ioPCX);
  std::unique_ptr<TPxBitmap> copy;
  // Palette images go as they are: the writer keeps their palette and indices.
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px8p, px24RGB}, px24RGB);
  const int64_t header = Stream.Position();
  if (StreamHeaders) {
    const uint8_t h[kStreamHeaderSize] = {'P', 'C', 'X', '2'};
    if (!Stream.WriteExact(h, sizeof h)) SetAborting(true);
  }
  if (!Aborting()) {
    TProgressRec progress = MakeProgress();
    WritePcx(Stream, image, Params(), progress);
  }
  if (StreamHeaders && !Aborting()) {
    const int64_t end = Stream.Position();
    const uint32_t size = uint32_t(end - header - kStreamHeaderSize);
    const uint8_t field[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                              uint8_t(size >> 24)};
    Stream.Seek(header + 8);
    if (!Stream.WriteExact(field, 4)) SetAborting(true);
    Stream.Seek(end);
  }
  EndSave(ioPCX);
}

} // namespace pixkit
