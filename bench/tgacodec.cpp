// Targa decode of 4096 x 4096 images with an alpha ramp, 32 bits per pixel run-length encoded
// (photo-like: mostly raw packets; screenshot-like: mostly runs) and plain, and a 24-bit
// run-length encoded photo: a whole load through TPixIO (pixels and alpha channel) next to Pillow
// and stb_image decoding the same bytes.
#include "qbbench.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

#ifdef QB_HAVE_STB
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb_image.h>
#endif

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

// Our writer stores 32-bit pixels plain, so the run-length encoded 32-bit files are packed here:
// top-down rows of blue, green, red, alpha in run packets (2 to 128 equal pixels) and raw packets.
std::vector<uint8_t> Rle32(TPxBitmap& image) {
  const int w = image.Width(), h = image.Height();
  std::vector<uint8_t> file(18, 0);
  file[2] = 10;
  file[12] = uint8_t(w), file[13] = uint8_t(w >> 8), file[14] = uint8_t(h),
  file[15] = uint8_t(h >> 8);
  file[16] = 32;
  file[17] = 0x28;
  std::vector<uint32_t> pixels(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    const uint8_t* rgb = image.Scanline(y);
    const uint8_t* a = image.AlphaChannel()->Scanline(y);
    for (int x = 0; x < w; ++x)
      pixels[size_t(x)] = uint32_t(rgb[3 * x]) | uint32_t(rgb[3 * x + 1]) << 8 |
                          uint32_t(rgb[3 * x + 2]) << 16 | uint32_t(a[x]) << 24;
    for (int x = 0; x < w;) {
      int run = 1;
      while (run < 128 && x + run < w && pixels[size_t(x + run)] == pixels[size_t(x)]) ++run;
      int n = run;
      if (run == 1) {
        n = 0;
        while (n < 128 && x + n < w &&
               (x + n + 1 >= w || pixels[size_t(x + n + 1)] != pixels[size_t(x + n)]))
          ++n;
        n = std::max(n, 1);
      }
      file.push_back(uint8_t(run > 1 ? 128 + run - 1 : n - 1));
      for (int k = 0; k < (run > 1 ? 1 : n); ++k) {
        uint8_t b[4];
        std::memcpy(b, &pixels[size_t(x + k)], 4);
        file.insert(file.end(), b, b + 4);
      }
      x += n;
    }
  }
  return file;
}

// Arg: 0 32-bit RLE photo, 1 32-bit RLE screenshot, 2 32-bit plain photo, 3 24-bit RLE photo.
std::vector<uint8_t> Encode(int kind) {
  TPxBitmap image =
      kind == 1 ? qbfixture::FewColours(kSide, kSide) : qbfixture::PhotoLike(kSide, kSide);
  if (kind < 3) qbfixture::AddAlphaRamp(image);
  if (kind < 2) return Rle32(image);
  TPixIO io(image);
  io.Params().TGA_Compressed = kind == 3;
  TPxMemoryStream out;
  io.SaveToStreamTGA(out);
  return out.Bytes();
}

const std::vector<uint8_t>& File(int kind) {
  static const std::vector<uint8_t> files[] = {Encode(0), Encode(1), Encode(2), Encode(3)};
  return files[kind];
}

void SetCounters(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_TgaDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(int(state.range(0)));
  for (auto _ : state) {
    TPxMemoryStream stream(file.data(), file.size());
    TPxBitmap image;
    TPixIO io(image);
    if (!io.LoadFromStreamTGA(stream)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  SetCounters(state);
}
BENCHMARK(BM_TgaDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_PillowTgaDecode(benchmark::State& state) {
  qbbench::PillowDecode(state, File(int(state.range(0))), ".tga");
  SetCounters(state);
}
BENCHMARK(BM_PillowTgaDecode)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_TgaDecode", "BM_PillowTgaDecode");

#ifdef QB_HAVE_STB
void BM_StbTgaDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(int(state.range(0)));
  for (auto _ : state) {
    int w, h, n;
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
    if (!pixels) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  SetCounters(state);
}
BENCHMARK(BM_StbTgaDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_TgaDecode", "BM_StbTgaDecode");
#endif

} // namespace

QB_BENCH_MAIN();
