// TPixIO entry points for TIFF. The codec is not written yet: until it lands every load and
// save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

int TPixIO::LoadFromStreamTIFF(TPxStream& Stream) {
  Unsupported(pxwkLoad);
  return -1;
}

int TPixIO::LoadFromFileTIFF(const std::filesystem::path& FileName) {
  Unsupported(pxwkLoad);
  return -1;
}

void TPixIO::SaveToStreamTIFF(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFileTIFF(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
