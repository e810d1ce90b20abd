#include "formats/jpeg/jpegprobe.h"

#include "formats/jpeg/jpegcodec.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// 0xFF 0xD8 0xFF at one of the first 150 positions.
bool ProbeJpeg(TPxProbe& Probe) {
  return FindJpegStart(Probe.AtBase(), true) >= 0;
}

// The header information, and the resolution as a full read leaves it.
void ReadJpegInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  ReadJpeg(Stream, nullptr, nullptr, IOParams.NativePixelFormat, -1, false, false, false, true,
           false, true, Progress, IOParams);
  JpegDpiFromExif(IOParams);
  IOParams.UpdateDpi(dpiCheckValidity);
}

} // namespace

bool ProbeJpegStreamHeader(TPxProbe& Probe) {
  return Probe.Size() > 12 && Probe.HeadText5() == "JFIF";
}

extern const TPxFormatModule kJpegModule = {ioJPEG, "JPEG", ProbeJpeg, nullptr, ReadJpegInfo, {}};

} // namespace pixkit
