// TPixIO entry points for Targa. The codec is not written yet: until it lands every load and
// save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

bool TPixIO::LoadFromStreamTGA(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFileTGA(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamTGA(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFileTGA(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
