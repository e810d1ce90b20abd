// GIF decode and encode of a 2048 x 2048 palette image (LZW coding dominates both).
#include "qbbench.h"


#include <string>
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

// ---- Animation: 500 frames of 96 x 72 moving over a 480 x 360 screen, disposals mixed.

constexpr int kFrames = 500, kScreenW = 480, kScreenH = 360, kPatchW = 96, kPatchH = 72;

std::vector<uint8_t> Animation(int frames) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  put16(kScreenW);
  put16(kScreenH);
  b.insert(b.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  std::vector<uint8_t> indices(size_t(kScreenW) * kScreenH);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i / 97);
  auto frame = [&](int left, int top, int w, int h, int disposal, int seed) {
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | 1), 4, 0, 255, 0});
    b.push_back(0x2C);
    put16(left), put16(top), put16(w), put16(h);
    b.push_back(0);
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 13 + size_t(seed) * 5) % 255);
    EncodeGifLzw(b, h, w, 8, px.data(), false);
  };
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 4, 0, 0, 0, 0x2C, 0, 0, 0, 0});
  put16(kScreenW), put16(kScreenH);
  b.push_back(0);
  EncodeGifLzw(b, kScreenH, kScreenW, 8, indices.data(), false);
  for (int k = 1; k < frames; ++k)
    frame(k * 37 % (kScreenW - kPatchW), k * 23 % (kScreenH - kPatchH), kPatchW, kPatchH, k % 4, k);
  b.push_back(0x3B);
  return b;
}

const std::vector<uint8_t>& AnimationFile() {
  static const std::vector<uint8_t> file = Animation(kFrames);
  return file;
}

// Every frame composed, in one pass through the frame cache.
void BM_GifAllFrames(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimationFile();
  for (auto _ : state) {
    TPxMemoryStream stream(file.data(), file.size());
    bool aborting = false;
    TProgressRec progress(aborting);
    TIOParams params;
    int seen = 0;
    LoadGifFrames(stream, params, progress,
                  [&](int, TPxBitmap& frame, std::unique_ptr<TPxMask>&, TIOParams&) {
                    benchmark::DoNotOptimize(frame.Scanline(0));
                    return ++seen > 0;
                  });
    if (aborting || seen != kFrames) state.SkipWithError("decode failed");
  }
  state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifAllFrames)->Unit(benchmark::kMillisecond);

// The same frames loaded one by one without a cache (each load composes from frame 0): the
// cost the cache removes, on the first 64 frames.
void BM_GifFramesUncached64(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimationFile();
  for (auto _ : state)
    for (int k = 0; k < 64; ++k) {
      TPixIO io;
      io.Params().GIF_ImageIndex = k;
      if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF))
        state.SkipWithError("decode failed");
    }
}
BENCHMARK(BM_GifFramesUncached64)->Unit(benchmark::kMillisecond);

// Pillow decoding every frame of the same file once.
void BM_PillowAllFrames(benchmark::State& state) {
  qbbench::PillowTimed(state, AnimationFile(), ".gif",
                       "for i in range(im.n_frames): im.seek(i); im.load()");
}
BENCHMARK(BM_PillowAllFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifAllFrames", "BM_PillowAllFrames");

} // namespace

QB_BENCH_MAIN();
