#include "model/pxsettings.h"

#include <unistd.h>

namespace pixkit {

TPxGlobalSettings& PxGlobals() {
  static TPxGlobalSettings settings;
  return settings;
}

uint64_t PxTotalPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}

} // namespace pixkit
