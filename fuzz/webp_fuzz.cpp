// libFuzzer target: WebP files through TPixIO (every frame, with and without the frame cache),
// and a save and reload of what loaded. Inputs that do not start with "RIFF" are edits of a
// small animation made here (pairs of position and XOR mask), so the mutations reach the chunk
// and frame parsing even without WebP files in the corpus.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

std::vector<uint8_t> MakeTemplate() {
  TPxBitmap a(12, 9, px24RGB, 0), b(7, 5, px24RGB, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) a.SetPixels(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 25), 90});
  b.AlphaChannel()->Scanline(2)[3] = 40;
  TIOParams params;
  params.WEBP_Lossless = true;
  params.InputICCProfile.assign(40, 3);
  params.XMP_Info = "<x/>";
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteWebpAnimation(out, {{&a, 30}, {&b, 50}}, params, progress);
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

// A few bytes can legitimately describe a huge canvas; decoding it would measure memory rather
// than find bugs, so such files are only read for their parameters.
constexpr int64_t kMaxFuzzPixels = int64_t(2048) * 2048;

void LoadEveryFrame(const uint8_t* data, size_t size) {
  TPixIO probe;
  if (!probe.ParamsFromBuffer(data, int64_t(size), ioWEBP)) return;
  if (int64_t(probe.Params().Width()) * probe.Params().Height() > kMaxFuzzPixels) return;
  TPxWebpFrameCache cache;
  for (int frame = 0; frame < 4; ++frame) {
    TPxBitmap image;
    TPixIO io(image);
    io.WebpFrameCache = frame & 1 ? nullptr : &cache;
    io.Params().SetImageIndex(frame);
    if (!io.LoadFromBuffer(data, int64_t(size), ioWEBP)) continue;
    if (image.IsEmpty()) __builtin_trap();
    if (frame > 0 || int64_t(image.Width()) * image.Height() > 64 * 64) continue;
    TPxMemoryStream out;
    io.Params().WEBP_Lossless = true;
    io.SaveToStream(out, ioWEBP);
    if (io.Aborting()) __builtin_trap();
    TPxBitmap again;
    TPixIO reader(again);
    if (!reader.LoadFromBuffer(out.Data(), out.Size(), ioWEBP)) __builtin_trap();
    if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 'R' && data[1] == 'I' && data[2] == 'F' && data[3] == 'F') {
    LoadEveryFrame(data, size);
    return 0;
  }
  static const std::vector<uint8_t> kTemplate = MakeTemplate();
  std::vector<uint8_t> file = kTemplate;
  for (size_t i = 0; i + 2 < size && !file.empty(); i += 3) {
    const size_t at = (size_t(data[i]) << 8 | data[i + 1]) % file.size();
    file[at] ^= data[i + 2];
  }
  if (size % 7 == 1 && !file.empty()) file.resize(file.size() - size % file.size());
  LoadEveryFrame(file.data(), file.size());
  return 0;
}
