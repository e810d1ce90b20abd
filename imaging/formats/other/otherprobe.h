// Content tests of formats that are registered but have no reader or writer in this system
// (DICOM, JPEG 2000, HD Photo, metafiles, Photoshop, vector and layer files, camera raw, SVG,
// video). They only keep their place in the detection order, so that the formats that are read
// are recognised the same way; each is a module with nothing but a content test.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kHdPhotoModule;
extern const TPxFormatModule kDicomModule;
extern const TPxFormatModule kJp2Module;
extern const TPxFormatModule kJ2kModule;
extern const TPxFormatModule kAviModule;
extern const TPxFormatModule kDcxModule;
extern const TPxFormatModule kWmfModule;
extern const TPxFormatModule kEmfModule;
extern const TPxFormatModule kPsdModule;
extern const TPxFormatModule kPxvModule;
extern const TPxFormatModule kPxnModule;
extern const TPxFormatModule kRawModule;
extern const TPxFormatModule kSvgModule;

} // namespace pixkit
