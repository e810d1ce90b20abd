// TPixIO entry points for portable anymaps. The codec is not written yet: until it lands every load
// and save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

bool TPixIO::LoadFromStreamPXM(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFilePXM(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamPXM(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFilePXM(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
