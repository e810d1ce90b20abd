/*
 * Defines the WBMP format entry, whose info callback runs ReadWbmp in info-only mode and needs no
 * bitmap.
 */
#include "formats/wbmp/wbmpprobe.h"

#include "formats/wbmp/wbmpcodec.h"

namespace pixkit {

namespace {

void ReadWbmpInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  ReadWbmp(Stream, nullptr, IOParams, true, Progress);
}

} // namespace

extern const TPxFormatModule kWbmpModule = {ioWBMP, "WBMP", nullptr, nullptr, ReadWbmpInfo, {}};

} // namespace pixkit
