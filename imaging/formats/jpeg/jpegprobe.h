// What the JPEG module knows about JPEG files without decoding them: the content tests and the
// parameter-only read. The start search itself is FindJpegStart (jpegcodec.h).
#pragma once

#include "formats/codec.h"

namespace pixkit {

// The 12-byte stream header that TPixIO::StreamHeaders puts before a JPEG ("JFIF", a zero byte).
bool ProbeJpegStreamHeader(TPxProbe& Probe);

extern const TPxFormatModule kJpegModule;

} // namespace pixkit
