// libFuzzer target: the JPEG reader through TPixIO::LoadFromBuffer.
#include <cstddef>
#include <cstdint>

#include "formats/jpeg/jpegcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// Images larger than this are only read for their parameters: a few bytes can legitimately
// describe a huge image, and decoding it would measure memory rather than find bugs.
constexpr int64_t kMaxFuzzPixels = int64_t(4096) * 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    PxGlobals().Limits.MaxJpegMemory = int64_t(256) << 20;
    return true;
  }();
  (void)init;
  TPixIO io;
  if (!io.ParamsFromBuffer(data, int64_t(size), ioJPEG)) return 0;
  const TIOParams& p = io.Params();
  if (int64_t(p.Width()) * p.Height() > kMaxFuzzPixels) return 0;
  // Vary the read options with the input so that every output path is reached.
  const uint8_t knob = size ? data[size - 1] : 0;
  TPixIO reader;
  reader.Params().NativePixelFormat = knob & 1;
  reader.Params().JPEG_Scale = TIOJPEGScale((knob >> 1) % 5);
  reader.Params().LoadToWidth = reader.Params().LoadToHeight = 40;
  reader.Params().JPEG_EnableAdjustOrientation = knob & 0x10;
  reader.LoadFromBuffer(data, int64_t(size), ioJPEG);
  return 0;
}
