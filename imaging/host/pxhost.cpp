/*
 * Holds the process-wide clipboard pointer in an atomic, so setting and reading need no lock.
 */
#include "host/pxhost.h"

#include <atomic>

namespace pixkit {

namespace {
std::atomic<TPxClipboard*> gClipboard{nullptr};
}

TPxClipboard* PxDefaultClipboard() {
  return gClipboard.load();
}

void PxSetDefaultClipboard(TPxClipboard* Clipboard) {
  gClipboard.store(Clipboard);
}

} // namespace pixkit
