// JPEG decode and encode of a 2048 x 2048 image: our codec next to raw libjpeg doing the same
// work (decode to BGR rows, encode from BGR rows), so the ratio shows the codec's overhead.
#include "qbbench.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpegcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 2048;

TPxBitmap& Source() {
  static TPxBitmap b = [] {
    TPxBitmap s(kSide, kSide, px24RGB);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = s.Scanline(y);
      for (int x = 0; x < kSide * 3; ++x) row[x] = uint8_t((x * 5 + y * 3) ^ (x >> 4));
    }
    return s;
  }();
  return b;
}

const std::vector<uint8_t>& Encoded() {
  static std::vector<uint8_t> data = [] {
    TPixIO io(Source());
    TPxMemoryStream out;
    io.SaveToStreamJpeg(out);
    return out.Bytes();
  }();
  return data;
}

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_PixkitDecode(benchmark::State& state) {
  const auto& data = Encoded();
  TPxBitmap bmp;
  for (auto _ : state) {
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream in(data.data(), data.size());
    ReadJpeg(in, nullptr, &bmp, false, -1, false, false, false, true, false, false, progress,
             params);
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
  SetPixels(state);
}

void BM_LibjpegDecode(benchmark::State& state) {
  const auto& data = Encoded();
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.data() + size_t(d.output_scanline) * kSide * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  SetPixels(state);
}

void BM_PixkitEncode(benchmark::State& state) {
  TPxBitmap& bmp = Source();
  for (auto _ : state) {
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream out;
    WriteJpeg(out, bmp, params, progress);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  SetPixels(state);
}

void BM_LibjpegEncode(benchmark::State& state) {
  TPxBitmap& bmp = Source();
  for (auto _ : state) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = bmp.Scanline(int(c.next_scanline));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  SetPixels(state);
}

BENCHMARK(BM_PixkitDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixkitEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncode)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_PixkitDecode", "BM_LibjpegDecode");
QB_BENCH_PEER("BM_PixkitEncode", "BM_LibjpegEncode");

} // namespace

QB_BENCH_MAIN();
