// libFuzzer target: wireless bitmaps through TPixIO, and a save and reload of what loaded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPxBitmap image;
  TPixIO io(image);
  if (!io.LoadFromBuffer(data, int64_t(size), ioWBMP)) return 0;
  if (image.IsEmpty() || image.PixelFormat() != px1g) __builtin_trap();
  TPxMemoryStream out;
  io.SaveToStream(out, ioWBMP);
  if (io.Aborting()) __builtin_trap();
  TPxBitmap again;
  TPixIO reader(again);
  if (!reader.LoadFromBuffer(out.Data(), out.Size(), ioWBMP)) __builtin_trap();
  // Images of any size are written whole: the reload gives back the same pixels.
  if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  const size_t rowBytes = (size_t(image.Width()) + 7) / 8;
  const uint8_t tailMask = uint8_t(0xFF00 >> ((image.Width() - 1) % 8 + 1));
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* a = image.Scanline(y);
    const uint8_t* b = again.Scanline(y);
    if (std::memcmp(a, b, rowBytes - 1) != 0 || ((a[rowBytes - 1] ^ b[rowBytes - 1]) & tailMask))
      __builtin_trap();
  }
  return 0;
}
