/*
 * Recognises formats by their content alone: each test compares signatures or header fields in the
 * bytes a probe holds and keeps no state between calls. The HD Photo test goes further and has a
 * TIFF directory parsed. The constants at the end tie each test to a format id and a display name,
 * and callers reach the tests through them.
 */
#include "formats/other/otherprobe.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "formats/tiff/tiffprobe.h"

namespace pixkit {

namespace {

// A little-endian TIFF-style header whose first directory holds the HD Photo tags.
bool ProbeHdPhoto(TPxProbe& p) {
  // The byte order mark is checked first, so other data is turned away before a directory is
  // parsed.
  if (!p.HeadHas(0, "II")) return false;
  TPxTiffProbeDirectory dir;
  if (!ReadTiffProbeDirectory(p, dir)) return false;
  // One missing tag is enough to reject, so a TIFF holding just some of the five does not match.
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
    if (!dir.Find(tag)) return false;
  return true;
}

bool ProbeDicom(TPxProbe& p) {
  return p.HeadHas(128, "DICM");
}

bool ProbeJp2(TPxProbe& p) {
  return p.HeadBE32(0) == 12 && p.HeadBE32(4) == 0x6A502020 && p.HeadBE32(8) == 0x0D0A870A;
}

bool ProbeJ2k(TPxProbe& p) {
  return p.HeadBE32(0) == 0xFF4FFF51;
}

bool ProbeAvi(TPxProbe& p) {
  // RIFF is a container shared with WAV and WebP, so the form type after the four size bytes has
  // to match too.
  return p.HeadHas(0, "RIFF") && p.HeadHas(8, "AVI ");
}

bool ProbeDcx(TPxProbe& p) {
  return p.HeadLE32(0) == 0x3ADE68B1;
}

bool ProbeWmf(TPxProbe& p) {
  // 18 bytes is the plain header's length, the same 9 words tested below; shorter placeable data
  // is refused as well.
  if (p.HeadLen() < 18) return false;
  if (p.HeadLE32(0) == 0x9AC6CDD7) return true; // placeable metafile
  return p.HeadLE16(0) == 1 && p.HeadLE16(2) == 9;
}

bool ProbeEmf(TPxProbe& p) {
  return p.HeadLE32(0) == 1 && p.HeadHas(40, " EMF");
}

bool ProbePsd(TPxProbe& p) {
  // The last field read, the mode, takes up bytes 24 and 25, hence the minimum of 26.
  if (!p.HeadHas(0, "8BPS") || p.HeadLen() < 26) return false;
  const uint16_t version = p.HeadBE16(4), channels = p.HeadBE16(12);
  const uint16_t depth = p.HeadBE16(22), mode = p.HeadBE16(24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 56 &&
         (depth == 1 || depth == 8 || depth == 16 || depth == 32) && mode <= 9;
}

bool ProbePxv(TPxProbe& p) {
  return p.HeadHas(0, "PXV") && std::isdigit(p.HeadByte(3));
}

bool ProbePxn(TPxProbe& p) {
  return p.HeadHas(0, "PIXKITLAYERS");
}

bool ProbeSvg(TPxProbe& p) {
  // The view is bounded by length because the head need not end in a zero. An XML prolog may come
  // before the tag, so it is searched for; with 500 bytes, it must start by offset 496.
  const std::string_view head(reinterpret_cast<const char*>(p.Head()),
                              std::min<size_t>(p.HeadLen(), 500));
  return head.find("<svg") != std::string_view::npos;
}

} // namespace

extern const TPxFormatModule kHdPhotoModule = {ioHDP,   "HD Photo", ProbeHdPhoto,
                                               nullptr, nullptr,    {}};
extern const TPxFormatModule kDicomModule = {ioDICOM, "DICOM", ProbeDicom, nullptr, nullptr, {}};
extern const TPxFormatModule kJp2Module = {ioJP2, "JPEG 2000", ProbeJp2, nullptr, nullptr, {}};
extern const TPxFormatModule kJ2kModule = {ioJ2K, "JPEG 2000", ProbeJ2k, nullptr, nullptr, {}};
extern const TPxFormatModule kAviModule = {ioAVI, "AVI", ProbeAvi, nullptr, nullptr, {}};
extern const TPxFormatModule kDcxModule = {ioDCX, "DCX", ProbeDcx, nullptr, nullptr, {}};
extern const TPxFormatModule kWmfModule = {ioWMF, "WMF", ProbeWmf, nullptr, nullptr, {}};
extern const TPxFormatModule kEmfModule = {ioEMF, "EMF", ProbeEmf, nullptr, nullptr, {}};
extern const TPxFormatModule kPsdModule = {ioPSD, "PSD", ProbePsd, nullptr, nullptr, {}};
extern const TPxFormatModule kPxvModule = {ioPXV, "PXV", ProbePxv, nullptr, nullptr, {}};
extern const TPxFormatModule kPxnModule = {ioPXN, "PXN", ProbePxn, nullptr, nullptr, {}};
// The one entry whose test is not defined above.
extern const TPxFormatModule kRawModule = {ioRAW,   "Camera raw", ProbeCameraRawTiff,
                                           nullptr, nullptr,      {}};
extern const TPxFormatModule kSvgModule = {ioSVG, "SVG", ProbeSvg, nullptr, nullptr, {}};

} // namespace pixkit
