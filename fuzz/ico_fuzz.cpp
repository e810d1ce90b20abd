// libFuzzer target: the icon and cursor readers through TPixIO::LoadFromBuffer. The last input
// byte picks the format, the entry index and the options; a small decoded image is written back
// as an icon in two sizes and a depth chosen by the input, and read again.
#include <cstddef>
#include <cstdint>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixkit;
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const TIOFileType format = (options & 1) ? ioCUR : ioICO;
  TPixIO io;
  TIOParams& params = io.Params();
  params.SetImageIndex((options >> 1) & 3);
  params.NativePixelFormat = options & 8;
  params.IsResource = (options & 0x70) == 0x70;
  if (options & 0x80) params.ICO_Background = params.CUR_Background = TRGB{};
  if (!io.LoadFromBuffer(data, int64_t(size), format)) return 0;
  TPxBitmap& image = *io.PxBitmap();
  if (image.IsEmpty()) __builtin_trap(); // success means pixels
  const TPxBitmap* alpha = image.AlphaChannelOpt();
  if (alpha && (alpha->Width() != image.Width() || alpha->Height() != image.Height()))
    __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 128 * 128) return 0;

  static const int kBits[] = {1, 4, 8, 24, 32, 0, 1, 8};
  TPixIO writer(image);
  TIOParams& out = writer.Params();
  out.ICO_Format = (options & 0x10) ? pxifPNG : pxifICO;
  out.ICO_Sizes[0] = {image.Width(), image.Height()};
  out.ICO_BitCount[0] = kBits[(options >> 5) & 7];
  out.ICO_Sizes[1] = {7, 3};
  out.ICO_BitCount[1] = kBits[(options >> 2) & 7];
  TPxMemoryStream encoded;
  writer.SaveToStreamICO(encoded);
  if (writer.Aborting()) __builtin_trap(); // writing to memory cannot fail
  for (int index = 0; index < 2; ++index) {
    TPixIO again;
    again.Params().SetImageIndex(index);
    if (!again.LoadFromBuffer(encoded.Data(), encoded.Size(), ioICO)) __builtin_trap();
    if (again.PxBitmap()->Width() != (index ? 7 : image.Width())) __builtin_trap();
  }
  return 0;
}
