#include "formats/pcx/pcxprobe.h"

#include "formats/pcx/pcxcodec.h"

namespace pixkit {

namespace {

// The 12-byte stream header ("PCX2"), the older 4-byte one ("PCX"), or a PCX header: the
// manufacturer byte 0x0A and a version up to 5.
bool ProbePcx(TPxProbe& Probe) {
  const int64_t size = Probe.Size();
  const std::string text = Probe.HeadText5();
  if (size > 12 && text == "PCX2") return true;
  if (size > 4 && text == "PCX") return true;
  return size > 128 && Probe.HeadByte(0) == 0x0A && Probe.HeadByte(1) <= 5;
}

void ReadPcxInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  ReadPcx(Stream, nullptr, IOParams, true, Progress);
}

} // namespace

extern const TPxFormatModule kPcxModule = {ioPCX, "PCX", ProbePcx, nullptr, ReadPcxInfo, {}};

} // namespace pixkit
