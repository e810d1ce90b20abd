// Fuzzes content detection, then loads whatever was detected (LoadFromBuffer with format 0).
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixkit;
  TPxMemoryStream stream(data, size);
  TIOFileType type = DetectStreamFormat(stream);
  if (stream.Position() != 0) __builtin_trap(); // detection must restore the position
  if (type == ioUnknown || size == 0) return 0;
  try {
    TPixIO io;
    io.LoadFromBuffer(data, int64_t(size));
  } catch (const EPxException&) {
    // Misuse errors (for example an unsupported pixel format request) are allowed.
  }
  return 0;
}
