// libFuzzer target: the TIFF reader through TPixIO::LoadFromBuffer. The last byte picks the page,
// the native pixel formats, orientation and single-tile mode, so every path of the reader is
// reachable from one input; the page count and the parameters-only read run too.
#include <cstddef>
#include <cstdint>

#include "formats/tiff/tiffcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixkit;
  const uint8_t mode = size > 0 ? data[size - 1] : 0;
  {
    TPxMemoryStream s(data, size);
    if (CountTIFFPages(s) < 0) __builtin_trap();
  }
  TPixIO io;
  io.Params().NativePixelFormat = mode & 1;
  io.Params().TIFF_EnableAdjustOrientation = mode & 2;
  io.Params().SetImageIndex((mode >> 2) & 1);
  if (mode & 8) io.Params().TIFF_GetTile = (mode >> 4) & 3;
  if (mode & 0x40) io.Params().TIFF_SubIndex = 0;
  const bool ok = io.LoadFromBuffer(data, int64_t(size), ioTIFF);
  if (ok && io.Aborting()) __builtin_trap();
  TPixIO params;
  params.ParamsFromBuffer(data, int64_t(size), ioTIFF);
  return 0;
}
