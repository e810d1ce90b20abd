// Portable anymap decode of a 4096 x 4096 photo-like image: binary pixmaps (P6) and greymaps (P5)
// with the maximum 255 and a pixmap with the maximum 65535, next to stb_image decoding the same
// bytes. Greymaps are read both ways our reader has: expanded to 24 bits, and as 8-bit grey
// (NativePixelFormat), which is what stb_image returns.
#include "qbbench.h"

#include <string>
#include <vector>

#include "formats/pnm/pnmcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

#ifdef QB_HAVE_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#include <stb_image.h>
#endif

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

enum Kind { kPpm8 = 0, kPgm8 = 1, kPgm8Native = 2, kPpm16 = 3 };

const TPxBitmap& Photo() {
  static const TPxBitmap image = qbfixture::PhotoLike(kSide, kSide);
  return image;
}

// The file of a kind: a header and rows of red, green, blue (or grey) samples.
std::vector<uint8_t> MakeFile(Kind kind) {
  const bool grey = kind == kPgm8 || kind == kPgm8Native;
  const bool wide = kind == kPpm16;
  const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(kSide) + " " +
                             std::to_string(kSide) + "\n" + (wide ? "65535" : "255") + "\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  file.reserve(file.size() + size_t(kPixels) * (grey ? 1 : wide ? 6 : 3));
  for (int y = 0; y < kSide; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(Photo().Scanline(y));
    for (int x = 0; x < kSide; ++x) {
      const TRGB c = row[x];
      if (grey) {
        file.push_back(uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100));
        continue;
      }
      for (uint8_t v : {c.r, c.g, c.b}) {
        file.push_back(v);
        if (wide) file.push_back(uint8_t(v ^ 0x5A)); // a low byte that is not the high one
      }
    }
  }
  return file;
}

const std::vector<uint8_t>& File(Kind kind) {
  static const std::vector<uint8_t> files[] = {MakeFile(kPpm8), MakeFile(kPgm8), MakeFile(kPgm8),
                                               MakeFile(kPpm16)};
  return files[kind];
}

void SetCounters(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Arg: the Kind.
void BM_PnmDecode(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const std::vector<uint8_t>& file = File(kind);
  for (auto _ : state) {
    TPxMemoryStream stream(file.data(), file.size());
    TPxBitmap image;
    TIOParams params;
    params.NativePixelFormat = kind == kPgm8Native;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPxm(stream, &image, params, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  SetCounters(state);
}
BENCHMARK(BM_PnmDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef QB_HAVE_STB
void BM_StbPnmDecode(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const std::vector<uint8_t>& file = File(kind);
  for (auto _ : state) {
    int w, h, n;
    void* pixels = kind == kPpm16
                       ? static_cast<void*>(
                             stbi_load_16_from_memory(file.data(), int(file.size()), &w, &h, &n, 0))
                       : static_cast<void*>(
                             stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0));
    if (!pixels) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  SetCounters(state);
}
BENCHMARK(BM_StbPnmDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_PnmDecode", "BM_StbPnmDecode");
#endif

} // namespace

QB_BENCH_MAIN();
