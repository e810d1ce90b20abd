// TPixIO load entry points for TIFF. The reader is not written yet: until it lands every load
// ends with Aborting set. The save and page entry points are in pixio_tiffwrite.cpp.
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

} // namespace pixkit
