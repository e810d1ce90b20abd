// libFuzzer target: animated PNG frame assembly (chunk walk, frame streams, composition with
// every disposal and blending, the frame cache), and a write and reread of what loaded. Inputs
// that do not start with the PNG signature are edits of a small animation made here (pairs of
// position and XOR mask), so mutations reach the animation chunks even without APNG files in
// the corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/png/apng.h"
#include "formats/png/pngprobe.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

std::vector<uint8_t> MakeTemplate() {
  TPxBitmap a(12, 9, px24RGB, 0), b(12, 9, px24RGB, 0), c(5, 4, px24RGB, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      a.SetPixels(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 25), 90});
      b.SetPixels(x, y, x > 6 ? TRGB{1, 2, 3} : TRGB{uint8_t(x * 20), uint8_t(y * 25), 90});
    }
  b.AlphaChannel()->Scanline(2)[8] = 40;
  b.AlphaChannelOpt()->SetFull(false);
  TIOParams params;
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteApng(out, {{&a, 30}, {&b, 50}, {&c, 70}}, params, progress);
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

constexpr int64_t kMaxFuzzPixels = int64_t(2048) * 2048;

void LoadEveryFrame(const uint8_t* data, size_t size) {
  TPixIO probe;
  if (!probe.ParamsFromBuffer(data, int64_t(size), ioPNG)) return;
  if (int64_t(probe.Params().Width()) * probe.Params().Height() > kMaxFuzzPixels) return;
  TPxPngFrameCache cache;
  std::vector<TPxBitmap> frames;
  for (int frame = 0; frame < 5; ++frame) {
    TPxBitmap image;
    TPixIO io(image);
    io.PngFrameCache = frame == 3 ? nullptr : &cache;
    io.Params().SetImageIndex(frame);
    if (!io.LoadFromBuffer(data, int64_t(size), ioPNG)) continue;
    if (image.IsEmpty()) __builtin_trap();
    if (frames.size() < 3) frames.push_back(image);
  }
  if (frames.empty()) return;
  std::vector<TPxApngFrame> list;
  for (const TPxBitmap& f : frames) list.push_back({&f, 20});
  TIOParams params;
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteApng(out, list, params, progress);
  if (aborting) __builtin_trap();
  TPxMemoryStream again(out.Data(), out.Size());
  if (CountPngFrames(again) != int(list.size())) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (IsPngSignature(data, size)) {
    LoadEveryFrame(data, size);
    return 0;
  }
  static const std::vector<uint8_t> kTemplate = MakeTemplate();
  std::vector<uint8_t> file = kTemplate;
  for (size_t i = 0; i + 2 < size; i += 3) {
    const size_t at = (size_t(data[i]) << 8 | data[i + 1]) % file.size();
    file[at] ^= data[i + 2];
  }
  if (size % 7 == 1) file.resize(file.size() - size % file.size());
  LoadEveryFrame(file.data(), file.size());
  return 0;
}
