// libFuzzer target: the PNG reader through TPixIO::LoadFromBuffer, in both pixel-format modes.
// A small decoded image is written back with the PNG writer and read again, which runs the
// writer over whatever the reader can produce and checks that no colour or alpha is lost.
#include <cstddef>
#include <cstdint>

#include "formats/png/pngcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pixkit;
  TPixIO io;
  io.Params().NativePixelFormat = size > 0 && (data[size - 1] & 1);
  if (!io.LoadFromBuffer(data, int64_t(size), ioPNG)) return 0;
  TPxBitmap& image = *io.PxBitmap();
  if (image.IsEmpty() || int64_t(image.Width()) * image.Height() > 512 * 512) return 0;

  // Megabytes of text (inflated from small zTXt chunks) would only make the round trip slow.
  size_t textBytes = 0;
  for (const auto& value : io.Params().PNG_TextValues) textBytes += value.size();
  if (textBytes > 65536) return 0;

  // Write with the depth the file had (palette, grey, RGB) and read the result back.
  TPxMemoryStream encoded;
  io.SaveToStreamPNG(encoded);
  if (io.Aborting()) __builtin_trap(); // writing to memory cannot fail
  TPixIO again;
  if (!again.LoadFromBuffer(encoded.Data(), encoded.Size(), ioPNG)) __builtin_trap();
  const TPxBitmap& back = *again.PxBitmap();
  if (back.Width() != image.Width() || back.Height() != image.Height()) __builtin_trap();
  // The writer keeps every colour and alpha value the reader produced: the layout the file had
  // can always hold them.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t a = image.AlphaChannelOpt() ? image.GetAlpha(x, y) : 255;
      const uint8_t b = back.AlphaChannelOpt() ? back.GetAlpha(x, y) : 255;
      if (a != b || (a != 0 && !(image.GetPixels(x, y) == back.GetPixels(x, y)))) __builtin_trap();
    }
  return 0;
}
