// libFuzzer target: Targa files through TPixIO, and a save and reload of what loaded. The first
// byte picks the depth and compression of the save.
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPxBitmap image;
  TPixIO io(image);
  if (!io.LoadFromBuffer(data, int64_t(size), ioTGA)) return 0;
  if (image.IsEmpty()) __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 128 * 128) return 0;
  static const int kDepths[][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
  const uint8_t options = size > 0 ? data[0] : 0;
  TIOParams& params = io.Params();
  params.BitsPerSample = kDepths[options & 3][0];
  params.SamplesPerPixel = kDepths[options & 3][1];
  params.TGA_Compressed = options & 4;
  params.TGA_GrayLevel = options & 8;
  TPxMemoryStream out;
  io.SaveToStream(out, ioTGA);
  if (io.Aborting()) __builtin_trap();
  TPxBitmap again;
  TPixIO reader(again);
  if (!reader.LoadFromBuffer(out.Data(), out.Size(), ioTGA)) __builtin_trap();
  if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  return 0;
}
