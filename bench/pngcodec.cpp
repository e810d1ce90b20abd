// PNG decode and encode speed of our codec next to libpng driven directly, on the same
// 4096 x 4096 photo-like images. Items are pixels, so items/s reads as pixels per second.
//
// The direct libpng runs do the same work as our codec: the same file from memory through a
// read callback, the same transforms (BGR order, 8-bit samples), default CRC handling, rows
// decoded one by one into a destination allocated once outside the timing loop (our bitmap is
// reused the same way). With alpha, libpng stops at BGRA rows while our codec also splits them
// into colour and alpha planes. Encoding uses the same filters (all five) and deflate level (6)
// on both sides.
#include "qbbench.h"
#include "qblibpng.h"
#include <png.h>

#include <cstring>
#include <memory>

#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int kLevel = 6;

// Smooth gradients with a little per-pixel grain: compresses about like a photograph.
TPxBitmap& TestImage(bool alpha) {
  static TPxBitmap images[2];
  TPxBitmap& b = images[alpha];
  if (b.IsEmpty()) {
    b.Allocate(kSide, kSide, px24RGB);
    uint32_t seed = 12345;
    auto grain = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return int(seed >> 29) - 4; // -4 .. 3
    };
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int r = x / 16, g = y / 16, bl = ((x + y) / 32 + ((x * y) >> 16)) & 255;
        b.Pixels_px24RGB(x, y) =
            CreateRGB(clamp(r + grain()), clamp(g + grain()), clamp(bl + grain()));
      }
    if (alpha) {
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) b.SetAlpha(x, y, uint8_t((x + y) / 32));
      b.AlphaChannel()->SetFull(false);
    }
  }
  return b;
}

TIOParams BenchParams() {
  TIOParams params;
  params.SamplesPerPixel = 3;
  params.PNG_Filter = ioPNG_FILTER_ALL;
  params.PNG_Compression = kLevel;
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

// ---- Direct libpng

struct MemoryWriter {
  uint8_t* data;
  size_t size;
  size_t used;
};

void WriteToMemory(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<MemoryWriter*>(png_get_io_ptr(png));
  if (length > out->size - out->used) png_error(png, "Write error");
  std::memcpy(out->data + out->used, data, length);
  out->used += length;
}

void NoFlush(png_structp) {}

// Decodes an 8-bit RGB or RGBA file into Pixels (rows of Stride bytes). No C++ objects here,
// so the error longjmp skips no destructor.
bool LibpngDecode(const uint8_t* file, size_t size, uint8_t* pixels, size_t stride) {
  qbbench::PngMemoryReader reader{file, size};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, qbbench::PngReadFromMemory);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels + y * stride, nullptr);
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

size_t LibpngEncode(const uint8_t* pixels, int channels, MemoryWriter& writer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  writer.used = 0;
  png_set_write_fn(png, &writer, WriteToMemory, NoFlush);
  png_set_IHDR(png, info, kSide, kSide, 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, kLevel);
  png_write_info(png, info);
  png_set_bgr(png);
  const size_t stride = size_t(kSide) * size_t(channels);
  for (int y = 0; y < kSide; ++y) png_write_row(png, pixels + size_t(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return writer.used;
}

// ---- Benchmarks

void BM_ReadPng(benchmark::State& state) {
  const auto& file = Encoded(state.range(0) != 0);
  TPxBitmap bitmap;
  for (auto _ : state) {
    TPxMemoryStream in(file.data(), file.size());
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPng(in, &bitmap, params, false, progress);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_LibpngRead(benchmark::State& state) {
  const auto& file = Encoded(state.range(0) != 0);
  const size_t stride = size_t(kSide) * (state.range(0) ? 4 : 3);
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * kSide]);
  for (auto _ : state) {
    if (!LibpngDecode(file.data(), file.size(), pixels.get(), stride))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.get());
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
  // Libpng gets top-down BGR or BGRA rows, in one contiguous buffer.
  const int channels = alpha ? 4 : 3;
  const size_t stride = size_t(kSide) * size_t(channels);
  std::vector<uint8_t> pixels(stride * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &pixels[size_t(y) * stride + size_t(x) * size_t(channels)];
      TRGB c = source.Pixels_px24RGB(x, y);
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
      if (alpha) p[3] = source.GetAlpha(x, y);
    }
  std::vector<uint8_t> out(pixels.size() * 2);
  MemoryWriter writer{out.data(), out.size(), 0};
  for (auto _ : state) {
    if (!LibpngEncode(pixels.data(), channels, writer)) state.SkipWithError("encode failed");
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
QB_BENCH_PEER("BM_ReadPng", "BM_LibpngRead");
QB_BENCH_PEER("BM_WritePng", "BM_LibpngWrite");
QB_BENCH_MAIN();
