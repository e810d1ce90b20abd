// GIF decode and encode of a 2048 x 2048 palette image (LZW coding dominates both).
#include <benchmark/benchmark.h>

#include <vector>

#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 2048;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

// Smooth areas with some noise: 256 colours, compressing about as well as a photograph does.
const TPxBitmap& Source() {
  static TPxBitmap image = [] {
    TPxBitmap b;
    b.Allocate(kSide, kSide, px8p);
    for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i / 2), 7));
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int x = 0; x < kSide; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = uint8_t((x / 16 + y / 16) + (seed >> 30));
      }
    }
    return b;
  }();
  return image;
}

std::vector<uint8_t> Encode() {
  TIOParams params;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteGif(stream, Source(), params, progress);
  return stream.Bytes();
}

void BM_GifDecode(benchmark::State& state) {
  const std::vector<uint8_t> file = Encode();
  for (auto _ : state) {
    TPixIO io;
    io.Params().NativePixelFormat = state.range(0) != 0;
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF))
      state.SkipWithError("decode failed");
  }
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GifEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode());
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
