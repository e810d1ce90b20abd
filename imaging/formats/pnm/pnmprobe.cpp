/*
 * Recognises a portable anymap from its first bytes and offers that test, together with an
 * information-only read that hands the work to ReadPxm without a bitmap, as one constant module
 * record.
 */
#include "formats/pnm/pnmprobe.h"

#include <cctype>

#include "formats/pnm/pnmcodec.h"

namespace pixkit {

namespace {

// "P1" to "P6", then a readable positive width and height.
bool ProbePxm(TPxProbe& Probe) {
  const uint8_t* h = Probe.Head();
  const size_t n = Probe.HeadLen();
  if (n < 3 || h[0] != 'P' || h[1] < '1' || h[1] > '6') return false;
  size_t i = 2;
  if (!std::isspace(h[i]) && h[i] != '#') return false;
  for (int field = 0; field < 2; ++field) {
    // Separators and comment lines.
    while (i < n && (std::isspace(h[i]) || h[i] == '#')) {
      if (h[i] == '#')
        while (i < n && h[i] != '\n' && h[i] != '\r') ++i;
      else
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    // Ten digits reach at most 9999999999, which int64_t holds, so a long digit string cannot
    // overflow the value.
    while (i < n && std::isdigit(h[i]) && digits < 10)
      value = value * 10 + (h[i++] - '0'), ++digits;
    if (digits == 0 || value <= 0) return false;
  }
  return true;
}

void ReadPxmInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  ReadPxm(Stream, nullptr, IOParams, true, Progress);
}

} // namespace

extern const TPxFormatModule kPxmModule = {ioPXM, "PNM", ProbePxm, nullptr, ReadPxmInfo, {}};

} // namespace pixkit
