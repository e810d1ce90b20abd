// Speed of the image model's bulk operations on 4096 x 4096 images, next to a plain memcpy of
// the same 24-bit buffer. Bytes processed = bytes of the 24-bit image (the source of a
// conversion, the result of a fill or crop), so MB/s compare directly with the memcpy line.
#include "qbbench.h"

#include <cstring>
#include <vector>

#include "model/pxbitmaps.h"

using namespace pixkit;

namespace {

constexpr int kSide = 4096;

TPxBitmap& Source24() {
  static TPxBitmap b = [] {
    TPxBitmap s(kSide, kSide, px24RGB);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = s.Scanline(y);
      for (int64_t i = 0; i < s.RowLen(); ++i) row[i] = uint8_t(i * 7 + y);
    }
    return s;
  }();
  return b;
}

int64_t Bytes24() {
  return Source24().RowLen() * kSide;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = size_t(Bytes24());
  std::vector<uint8_t> src(n, 1), dst(n, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Fill(benchmark::State& state) {
  TPxBitmap b(kSide, kSide, px24RGB);
  for (auto _ : state) b.Fill(0x336699);
  state.SetBytesProcessed(int64_t(state.iterations()) * Bytes24());
}

void BM_Assign(benchmark::State& state) {
  TPxBitmap dst;
  for (auto _ : state) dst.Assign(Source24());
  state.SetBytesProcessed(int64_t(state.iterations()) * Bytes24());
}

void BM_AssignFresh(benchmark::State& state) {
  for (auto _ : state) {
    TPxBitmap dst(Source24());
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Bytes24());
}

// Times one operation on a fresh copy of a prepared image. The copy is made with the clock
// paused; everything the operation does for a caller (allocation, page faults, the pixel work,
// freeing the old buffer) is timed.
template <class Prepare, class Op> void Timed(benchmark::State& state, Prepare prepare, Op op) {
  TPxBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(work);
    state.ResumeTiming();
    op(work);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Bytes24());
}

void BM_Convert24To32(benchmark::State& state) {
  Timed(
      state, [](TPxBitmap& w) { w.Assign(Source24()); },
      [](TPxBitmap& w) { w.SetPixelFormat(px32RGB); });
}

void BM_Convert32To24(benchmark::State& state) {
  static TPxBitmap s32 = [] {
    TPxBitmap b(Source24());
    b.SetPixelFormat(px32RGB);
    return b;
  }();
  Timed(
      state, [](TPxBitmap& w) { w.Assign(s32); }, [](TPxBitmap& w) { w.SetPixelFormat(px24RGB); });
}

void BM_Convert24To8g(benchmark::State& state) {
  Timed(
      state, [](TPxBitmap& w) { w.Assign(Source24()); },
      [](TPxBitmap& w) { w.SetPixelFormat(px8g); });
}

void BM_Crop(benchmark::State& state) {
  Timed(
      state, [](TPxBitmap& w) { w.Assign(Source24()); },
      [](TPxBitmap& w) { w.Crop(1, 1, kSide - 2, kSide - 2); });
}

void BM_RemoveAlphaMerge(benchmark::State& state) {
  static TPxBitmap withAlpha = [] {
    TPxBitmap b(Source24());
    TPxBitmap* a = b.AlphaChannel();
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) a->Pixels_px8(x, y) = uint8_t(x + y);
    return b;
  }();
  Timed(
      state, [](TPxBitmap& w) { w.Assign(withAlpha); },
      [](TPxBitmap& w) { w.RemoveAlphaChannel(true, 0xFFFFFF); });
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert24To32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert32To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert24To8g)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAlphaMerge)->Unit(benchmark::kMillisecond);
// The peer of the copies is memcpy of the same bytes: their ceiling.
QB_BENCH_PEER("BM_Assign", "BM_Memcpy");
QB_BENCH_PEER("BM_AssignFresh", "BM_Memcpy");
QB_BENCH_PEER("BM_Crop", "BM_Memcpy");

QB_BENCH_MAIN();
