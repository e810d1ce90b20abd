// TPixIO entry points for icons and cursors. The codec is not written yet: until it lands every
// load and save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

bool TPixIO::LoadFromStreamICO(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFileICO(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromStreamCUR(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFileCUR(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamICO(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFileICO(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
