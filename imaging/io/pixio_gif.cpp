// TPixIO entry points for GIF. The codec is not written yet: until it lands every load and
// save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

int TPixIO::LoadFromStreamGIF(TPxStream& Stream) {
  Unsupported(pxwkLoad);
  return 0;
}

int TPixIO::LoadFromFileGIF(const std::filesystem::path& FileName) {
  Unsupported(pxwkLoad);
  return 0;
}

void TPixIO::SaveToStreamGIF(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFileGIF(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
