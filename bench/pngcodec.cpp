// PNG decode and encode speed of our codec next to plain libpng (its simplified API) on the same
// 1024 x 1024 images. Items are pixels, so items/s reads as pixels per second.
#include <benchmark/benchmark.h>
#include <png.h>

#include "formats/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 1024;

// A smooth gradient with some texture: compresses like a photograph more than like a flat fill.
TPxBitmap& TestImage(bool alpha) {
  static TPxBitmap images[2];
  TPxBitmap& b = images[alpha];
  if (b.IsEmpty()) {
    b.Allocate(kSide, kSide, px24RGB);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        b.Pixels_px24RGB(x, y) =
            CreateRGB(uint8_t(x / 4), uint8_t(y / 4), uint8_t((x * y) >> 12 ^ (x * 7 + y * 3)));
    if (alpha) {
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) b.SetAlpha(x, y, uint8_t(x + y));
      b.AlphaChannel()->SetFull(false);
    }
  }
  return b;
}

TIOParams BenchParams() {
  TIOParams params;
  params.SamplesPerPixel = 3;
  params.PNG_Filter = ioPNG_FILTER_ALL; // like the simplified API's default
  params.PNG_Compression = 6;
  return params;
}

const std::vector<uint8_t>& Encoded(bool alpha) {
  static std::vector<uint8_t> files[2];
  if (files[alpha].empty()) {
    TPxMemoryStream out;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIOParams params = BenchParams();
    WritePng(out, TestImage(alpha), params, progress);
    files[alpha] = out.Bytes();
  }
  return files[alpha];
}

void BM_ReadPng(benchmark::State& state) {
  const auto& file = Encoded(state.range(0) != 0);
  for (auto _ : state) {
    TPxMemoryStream in(file.data(), file.size());
    TPxBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPng(in, &bitmap, params, false, progress);
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_LibpngRead(benchmark::State& state) {
  const auto& file = Encoded(state.range(0) != 0);
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = state.range(0) ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_WritePng(benchmark::State& state) {
  TPxBitmap& image = TestImage(state.range(0) != 0);
  for (auto _ : state) {
    TPxMemoryStream out;
    bool aborting = false;
    TProgressRec progress(aborting);
    TIOParams params = BenchParams();
    WritePng(out, image, params, progress);
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_LibpngWrite(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  TPxBitmap& source = TestImage(alpha);
  // The simplified API wants one contiguous top-down buffer.
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * size_t(channels));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &pixels[(size_t(y) * kSide + size_t(x)) * size_t(channels)];
      TRGB c = source.Pixels_px24RGB(x, y);
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
      if (alpha) p[3] = source.GetAlpha(x, y);
    }
  std::vector<uint8_t> out(pixels.size() * 2);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    png_alloc_size_t size = out.size();
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

} // namespace

// Argument: 0 = RGB, 1 = RGBA.
BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
