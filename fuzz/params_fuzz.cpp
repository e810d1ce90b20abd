// libFuzzer target: the parameter-only reads of every format (TPixIO::ParamsFromBuffer), the
// format chosen by the first byte, then by the content. A parameter read must never touch the
// image, must give a reason exactly when it fails, and must agree with a full load on the width
// whenever both succeed with an image.
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixkit;
  static const TIOFileType kTypes[] = {ioUnknown, ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP,
                                       ioICO,     ioCUR,  ioPNG, ioTGA,  ioPXM, ioWBMP};
  if (size < 1) return 0;
  const TIOFileType type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const uint8_t* file = data + 1;
  const int64_t length = int64_t(size - 1);
  TPxBitmap untouched(1, 1, px24RGB);
  TPixIO info(untouched);
  info.Params().SetImageIndex(data[0] >> 5);
  const bool read = info.ParamsFromBuffer(file, length, type);
  if (untouched.Width() != 1 || untouched.Height() != 1) __builtin_trap();
  if (read == info.LastFailure().Failed()) __builtin_trap(); // a reason exactly for a failure
  if (!read || length > 65536) return 0;
  // Small inputs only: a full load of what the header claims may be large.
  if (int64_t(info.Params().Width()) * info.Params().Height() > 1 << 20) return 0;
  TPixIO full;
  full.Params().SetImageIndex(data[0] >> 5);
  try {
    if (full.LoadFromBuffer(file, length, info.Params().FileType) &&
        !full.PxBitmap()->IsEmpty() && full.Params().Width() != info.Params().Width())
      __builtin_trap();
  } catch (const EPxException&) {
  }
  return 0;
}
