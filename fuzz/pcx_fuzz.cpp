// libFuzzer target: PCX files through TPixIO, and a save and reload of what loaded. The first
// byte picks the depth and compression of the save and the stream header mode of the load.
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = size > 0 ? data[0] : 0;
  TPxBitmap image;
  TPixIO io(image);
  io.StreamHeaders = options & 16;
  if (!io.LoadFromBuffer(data, int64_t(size), ioPCX)) return 0;
  if (image.IsEmpty()) __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 128 * 128) return 0;
  static const int kDepths[][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
  TIOParams& params = io.Params();
  params.BitsPerSample = kDepths[options & 3][0];
  params.SamplesPerPixel = kDepths[options & 3][1];
  params.PCX_Compression = options & 4 ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  TPxMemoryStream out;
  io.SaveToStream(out, ioPCX);
  if (io.Aborting()) __builtin_trap();
  TPxBitmap again;
  TPixIO reader(again);
  reader.StreamHeaders = io.StreamHeaders;
  if (!reader.LoadFromBuffer(out.Data(), out.Size(), ioPCX)) __builtin_trap();
  if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  return 0;
}
