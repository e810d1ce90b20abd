// TPixIO entry points for wireless bitmaps. The codec is not written yet: until it lands every load
// and save ends with Aborting set. The codec's engineer replaces this file.
#include "io/pixio.h"

namespace pixkit {

bool TPixIO::LoadFromStreamWBMP(TPxStream& Stream) {
  return Unsupported(pxwkLoad);
}

bool TPixIO::LoadFromFileWBMP(const std::filesystem::path& FileName) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamWBMP(TPxStream& Stream) {
  Unsupported(pxwkSave);
}

void TPixIO::SaveToFileWBMP(const std::filesystem::path& FileName) {
  Unsupported(pxwkSave);
}

} // namespace pixkit
