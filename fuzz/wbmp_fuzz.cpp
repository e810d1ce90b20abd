// libFuzzer target: wireless bitmaps through TPixIO, and a save and reload of what loaded.
#include <cstddef>
#include <cstdint>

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
  if (again.Width() > 255 || again.Height() > 255) __builtin_trap();
  return 0;
}
