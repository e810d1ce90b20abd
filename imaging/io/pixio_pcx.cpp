// TPixIO entry points for PCX. The codec is not written yet: until it lands every load and
// save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

bool TPixIO::LoadFromStreamPCX(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFilePCX(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamPCX(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFilePCX(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
