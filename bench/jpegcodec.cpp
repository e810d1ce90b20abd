// JPEG decode and encode of photo-like images of 1 and 4 megapixels (Arg: the side): our codec
// next to raw libjpeg doing the same work (decode to BGR rows, encode from BGR rows), so the
// ratio shows the codec's overhead. BM_PixkitDecode reads into one bitmap kept between rounds,
// BM_PixkitLoad loads through TPixIO into a new bitmap each round, as a caller opening a file
// does.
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

// Both images are built on the first call, whichever side is asked for, and live until exit. A
// side other than 1024 gets the 2048 image, so a new Arg needs an image of its own: the libjpeg
// benchmarks size their rows from the Arg.
TPxBitmap& Source(int side) {
  static TPxBitmap small = qbfixture::PhotoLike(1024, 1024),
                   large = qbfixture::PhotoLike(2048, 2048);
  return side == 1024 ? small : large;
}

// The files are made once by our own codec, so both decoders read identical bytes and no encoding
// falls inside a decode loop.
const std::vector<uint8_t>& Encoded(int side) {
  auto encode = [](int s) {
    TPixIO io(Source(s));
    TPxMemoryStream out;
    io.SaveToStreamJpeg(out);
    return out.Bytes();
  };
  static std::vector<uint8_t> small = encode(1024), large = encode(2048);
  return side == 1024 ? small : large;
}

// Call it after the timing loop, when the iteration count is final. At side 1024 each iteration
// adds 1024 * 1024 = 1,048,576 items.
void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_PixkitDecode(benchmark::State& state) {
  const auto& data = Encoded(int(state.range(0)));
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

void BM_PixkitLoad(benchmark::State& state) {
  const auto& data = Encoded(int(state.range(0)));
  for (auto _ : state) {
    TPxBitmap bmp;
    // The TPixIO works on bmp, so the loaded pixels are read from bmp below. It is declared second
    // and therefore destroyed first, while bmp still exists.
    TPixIO io(bmp);
    TPxMemoryStream in(data.data(), data.size());
    if (!io.LoadFromStreamJpeg(in)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(bmp.Scanline(0));
  }
  SetPixels(state);
}

void BM_LibjpegDecode(benchmark::State& state) {
  const int side = int(state.range(0));
  const auto& data = Encoded(side);
  // One buffer serves all rounds, like the kept bitmap in BM_PixkitDecode. Side 2048 needs 2048 *
  // 2048 * 3 = 12,582,912 bytes.
  std::vector<uint8_t> pixels(size_t(side) * side * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager must be in place before the create call, which already reports through it.
    // Its default handler exits the process on a fatal error, so no failure branch follows.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    // This has to sit between the header read, which sets a default output colour space, and the
    // start call, which acts on it.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // libjpeg advances output_scanline itself. At side 1024, row 10 starts at byte 10 * 1024 * 3
      // = 30720.
      JSAMPROW row = pixels.data() + size_t(d.output_scanline) * side * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  SetPixels(state);
}

void BM_PixkitEncode(benchmark::State& state) {
  TPxBitmap& bmp = Source(int(state.range(0)));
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
  TPxBitmap& bmp = Source(int(state.range(0)));
  for (auto _ : state) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes jpeg_mem_dest allocate and grow its own memory. The final
    // pointer and size are stored here only by jpeg_finish_compress.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = JDIMENSION(state.range(0));
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // The defaults are derived from in_color_space, so that is set first. They also reset the
    // quality, so jpeg_set_quality comes after.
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
    // Destroying the compressor does not release the output buffer; it belongs to the caller.
    free(out);
  }
  SetPixels(state);
}

BENCHMARK(BM_PixkitDecode)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixkitLoad)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecode)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixkitEncode)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncode)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_PixkitDecode", "BM_LibjpegDecode");
// The peer keeps its pixel buffer between rounds, so this ratio also includes the new bitmap of
// each load.
QB_BENCH_PEER("BM_PixkitLoad", "BM_LibjpegDecode");
QB_BENCH_PEER("BM_PixkitEncode", "BM_LibjpegEncode");

} // namespace

QB_BENCH_MAIN();
