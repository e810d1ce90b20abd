// BMP decode and encode of a 4096 x 4096 image, next to stb_image's decoder, Pillow's decoder
// and a plain memcpy of the same number of bytes.
#include "qbbench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

#ifdef QB_HAVE_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb_image.h>
#endif

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

// A noisy 24-bit test image; the 32-bit one adds an alpha channel.
TPxBitmap& Source(int bits) {
  static TPxBitmap image24 = qbfixture::Noise(kSide, kSide);
  static TPxBitmap image32 = [] {
    TPxBitmap b(image24);
    TPxBitmap* alpha = b.AlphaChannel();
    for (int y = 0; y < kSide; ++y) std::memset(alpha->Scanline(y), y & 0xFF, kSide);
    return b;
  }();
  return bits == 32 ? image32 : image24;
}

std::vector<uint8_t> Encode(int bits) {
  TIOParams params;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteBmp(stream, Source(bits), params, true, progress);
  return stream.Bytes();
}

const std::vector<uint8_t>& File(int bits) {
  static const std::vector<uint8_t> file24 = Encode(24), file32 = Encode(32);
  return bits == 32 ? file32 : file24;
}

void SetCounters(benchmark::State& state, int bytesPerPixel) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * bytesPerPixel);
}

void BM_BmpDecode(benchmark::State& state) {
  const int bits = int(state.range(0));
  const std::vector<uint8_t>& file = File(bits);
  for (auto _ : state) {
    TPxMemoryStream stream(file.data(), file.size());
    TPxBitmap image;
    TIOParams params;
    std::unique_ptr<TPxMask> alpha;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadBmp(stream, &image, 0, false, alpha, false, false, progress, params);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  SetCounters(state, 3);
}
BENCHMARK(BM_BmpDecode)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_BmpEncode(benchmark::State& state) {
  const int bits = int(state.range(0));
  TIOParams params;
  TPxMemoryStream stream;
  for (auto _ : state) {
    stream.Seek(0); // the stream keeps its memory between rounds
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteBmp(stream, Source(bits), params, true, progress);
    if (aborting) state.SkipWithError("encode failed");
  }
  SetCounters(state, 3);
}
BENCHMARK(BM_BmpEncode)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// Encoding into a new memory stream each round, as a caller saving one image does: the stream's
// growth (or reservation) is part of the time.
void BM_BmpEncodeNewStream(benchmark::State& state) {
  const int bits = int(state.range(0));
  TIOParams params;
  for (auto _ : state) {
    TPxMemoryStream stream;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteBmp(stream, Source(bits), params, true, progress);
    if (aborting) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
  SetCounters(state, 3);
}
BENCHMARK(BM_BmpEncodeNewStream)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

// Pillow saving the image it opened into a new in-memory file.
void BM_PillowBmpEncode(benchmark::State& state) {
  qbbench::PillowTimed(state, File(int(state.range(0))), ".bmp",
                       "im.load()\nimport io\nt = time.perf_counter()\n"
                       "im.save(io.BytesIO(), format='BMP')");
  SetCounters(state, 3);
}
BENCHMARK(BM_PillowBmpEncode)
    ->Arg(24)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

#ifdef QB_HAVE_STB
void BM_StbDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(int(state.range(0)));
  for (auto _ : state) {
    int w, h, n;
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
    if (!pixels) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  SetCounters(state, 3);
}
BENCHMARK(BM_StbDecode)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
#endif

// Pillow decoding the same file in a loop; the time is measured inside Python, so the
// interpreter's start-up is not counted.
void BM_PillowDecode(benchmark::State& state) {
  qbbench::PillowDecode(state, File(int(state.range(0))), ".bmp");
  SetCounters(state, 3);
}
BENCHMARK(BM_PillowDecode)
    ->Arg(24)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The bandwidth ceiling: copying a buffer the size of the decoded 24-bit image.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(kPixels) * 3;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, 3);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_BmpDecode", "BM_StbDecode");
QB_BENCH_PEER("BM_BmpDecode", "BM_PillowDecode");
QB_BENCH_PEER("BM_BmpEncodeNewStream", "BM_PillowBmpEncode");

} // namespace

QB_BENCH_MAIN();
