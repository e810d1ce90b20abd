/*
 * Tells PNG data by its signature and fills in image parameters without a bitmap, through
 * functions that the module entry at the end bundles.
 */
#include "formats/png/pngprobe.h"

#include <cstring>

#include "formats/png/apng.h"
#include "formats/png/pngcodec.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// A bare eight-byte signature is refused: at least one byte must follow it.
bool ProbePng(TPxProbe& Probe) {
  return Probe.Size() > 8 && IsPngSignature(Probe.Head(), Probe.HeadLen());
}

void ReadPngInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  // An APNG opens with the same signature as a plain PNG, so the stream itself must be examined to
  // pick the reader.
  if (IsApngStream(Stream))
    ReadApngFrame(Stream, nullptr, IOParams, true, Progress);
  else
    ReadPng(Stream, nullptr, IOParams, true, Progress);
  IOParams.UpdateDpi(dpiCheckValidity); // as a full read leaves the resolution
}

} // namespace

bool IsPngSignature(const uint8_t* Data, size_t Size) {
  return Size >= sizeof kPngSignature &&
         std::memcmp(Data, kPngSignature, sizeof kPngSignature) == 0;
}

bool IsPngStream(TPxStream& Stream) {
  const int64_t start = Stream.Position();
  uint8_t head[sizeof kPngSignature];
  // A short read skips the comparison, so unfilled bytes of head are not examined.
  const bool ok = Stream.ReadExact(head, sizeof head) && IsPngSignature(head, sizeof head);
  Stream.Seek(start);
  return ok;
}

extern const TPxFormatModule kPngModule = {ioPNG, "PNG", ProbePng, CountPngFrames, ReadPngInfo, {}};

} // namespace pixkit
