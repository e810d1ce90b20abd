/*
 * Recognises BMP data by its leading "BM" and gets the parameters through ReadBmp, dropping any
 * mask that comes back.
 */
#include "formats/bmp/bmpprobe.h"

#include <memory>

#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"

namespace pixkit {

namespace {

bool ProbeBmp(TPxProbe& Probe) {
  // Exactly 14 bytes, a bare file header, is refused.
  return Probe.Size() > 14 && Probe.HeadHas(0, "BM");
}

void ReadBmpInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPxMask> alpha;
  ReadBmp(Stream, nullptr, 0, true, alpha, false, true, Progress, IOParams);
}

} // namespace

extern const TPxFormatModule kBmpModule = {ioBMP, "BMP", ProbeBmp, nullptr, ReadBmpInfo, {}};

} // namespace pixkit
