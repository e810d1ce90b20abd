/*
 * Turns the process-wide settings and the machine's memory size into the limits in force: a
 * positive setting wins, otherwise a value is derived when asked for.
 */
#include "model/pxsettings.h"

#include <unistd.h>

#include <algorithm>

namespace pixkit {

TPxGlobalSettings& PxGlobals() {
  static TPxGlobalSettings settings;
  return settings;
}

namespace {
uint64_t ReadPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return uint64_t(pages) * uint64_t(pageSize);
}
} // namespace

uint64_t PxTotalPhysicalMemory() {
  // Read once per process, so a failed read stays 0 as well.
  static const uint64_t total = ReadPhysicalMemory();
  return total;
}

int PxThreadLimit() {
  const int cap = PxGlobals().MaxThreads;
  return cap > 0 ? cap : PxHardwareThreads();
}

int64_t TPxLimits::ImageBytes() const {
  if (MaxImageBytes > 0) return MaxImageBytes;
  constexpr int64_t kCeiling = int64_t(1) << 40, kFloor = int64_t(256) << 20;
  const uint64_t total = PxTotalPhysicalMemory();
  if (total == 0) return kCeiling;
  // With 8 GiB of memory this gives 32 GiB or 6 GiB.
  const uint64_t share = PxGlobals().AutoLocateOnDisk ? total * 4 : total / 4 * 3;
  return int64_t(std::clamp<uint64_t>(share, kFloor, kCeiling));
}

int64_t TPxLimits::JpegMemoryBytes() const {
  if (MaxJpegMemory > 0) return MaxJpegMemory;
  // An unreadable memory size counts as 0 here, which leaves the 512 MiB floor.
  return std::max<int64_t>(int64_t(PxTotalPhysicalMemory() / 4 * 3), int64_t(512) << 20);
}

} // namespace pixkit
