// GIF decode and encode of a 2048 x 2048 palette image (LZW coding dominates both).
#include "qbbench.h"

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
  static const TPxBitmap image = qbfixture::Palette256(kSide, kSide);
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

void BM_PillowDecode(benchmark::State& state) {
  qbbench::PillowDecode(state, Encode(), ".gif");
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PillowDecode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifDecode", "BM_PillowDecode");

} // namespace

QB_BENCH_MAIN();
