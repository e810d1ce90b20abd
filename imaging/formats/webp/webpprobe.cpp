#include "formats/webp/webpprobe.h"

#include "formats/webp/webpcodec.h"

namespace pixkit {

namespace {

// A RIFF form of type "WEBP" with room for at least one chunk header.
bool ProbeWebp(TPxProbe& Probe) {
  return Probe.Size() >= 20 && Probe.HeadHas(0, "RIFF") && Probe.HeadHas(8, "WEBP");
}

void ReadWebpInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  ReadWebp(Stream, nullptr, IOParams, true, Progress);
}

} // namespace

extern const TPxFormatModule kWebpModule = {ioWEBP,          "WebP",       ProbeWebp,
                                            CountWebpFrames, ReadWebpInfo, {}};

} // namespace pixkit
