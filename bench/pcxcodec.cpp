// PCX decode (24-bit planes and 8-bit with the trailing palette, run-length encoded) and 8-bit
// encode of a 4096 x 4096 photo-like image, next to Pillow doing the same with the same bytes.
#include "qbbench.h"

#include <memory>
#include <string>
#include <vector>

#include "formats/pcx/pcxcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

const TPxBitmap& Photo() {
  static const TPxBitmap image = qbfixture::PhotoLike(kSide, kSide);
  return image;
}

// The photo reduced to 256 colours, as a palette image.
const TPxBitmap& Photo8() {
  static const TPxBitmap image = [] {
    TPxBitmap b(Photo());
    b.SetPixelFormat(px8p);
    return b;
  }();
  return image;
}

std::vector<uint8_t> Encode(const TPxBitmap& image, int bits) {
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = bits == 24 ? 3 : 1;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WritePcx(stream, image, params, progress);
  return stream.Bytes();
}

// Arg: 24 or 8 bits.
const std::vector<uint8_t>& File(int bits) {
  static const std::vector<uint8_t> file24 = Encode(Photo(), 24), file8 = Encode(Photo8(), 8);
  return bits == 24 ? file24 : file8;
}

void SetCounters(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_PcxDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(int(state.range(0)));
  for (auto _ : state) {
    TPxMemoryStream stream(file.data(), file.size());
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPcx(stream, &image, params, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  SetCounters(state);
}
BENCHMARK(BM_PcxDecode)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PillowPcxDecode(benchmark::State& state) {
  qbbench::PillowDecode(state, File(int(state.range(0))), ".pcx");
  SetCounters(state);
}
BENCHMARK(BM_PillowPcxDecode)
    ->Arg(24)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Encoding the 256-colour image into a new memory stream. Arg 0: the palette image itself;
// 1: the same colours in a 24-bit image (as the reader returns an 8-bit file).
void BM_Pcx8Encode(benchmark::State& state) {
  static const TPxBitmap photo8As24 = [] {
    TPxBitmap b(Photo8());
    b.SetPixelFormat(px24RGB);
    return b;
  }();
  const TPxBitmap& image = state.range(0) == 0 ? Photo8() : photo8As24;
  for (auto _ : state) {
    TIOParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    TPxMemoryStream stream;
    bool aborting = false;
    TProgressRec progress(aborting);
    WritePcx(stream, image, params, progress);
    if (aborting) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
  SetCounters(state);
}
BENCHMARK(BM_Pcx8Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Pillow saving the palette image it opened from the 8-bit file.
void BM_PillowPcx8Encode(benchmark::State& state) {
  qbbench::PillowTimed(state, File(8), ".pcx",
                       "im.load()\nimport io\nt = time.perf_counter()\n"
                       "im.save(io.BytesIO(), format='PCX')");
  SetCounters(state);
}
BENCHMARK(BM_PillowPcx8Encode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

QB_BENCH_PEER("BM_PcxDecode", "BM_PillowPcxDecode");
QB_BENCH_PEER("BM_Pcx8Encode", "BM_PillowPcx8Encode");

} // namespace

QB_BENCH_MAIN();
