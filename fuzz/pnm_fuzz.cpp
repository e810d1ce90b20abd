// libFuzzer target: portable anymaps through TPixIO, and a save and reload of what loaded. The
// first byte picks the 16-bit native formats.
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPxBitmap image;
  TPixIO io(image);
  io.Params().NativePixelFormat = size > 0 && (data[0] & 1);
  if (!io.LoadFromBuffer(data, int64_t(size), ioPXM)) return 0;
  if (image.IsEmpty()) __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 256 * 256) return 0;
  TPxMemoryStream out;
  io.SaveToStream(out, ioPXM);
  if (io.Aborting()) __builtin_trap();
  TPxBitmap again;
  TPixIO reader(again);
  if (!reader.LoadFromBuffer(out.Data(), out.Size(), ioPXM)) __builtin_trap();
  if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  return 0;
}
