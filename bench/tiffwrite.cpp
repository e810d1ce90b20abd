// The TIFF page writer on a 4096 x 4096 photo-like RGB image (uncompressed, LZW with the
// horizontal predictor, Deflate at the default level), next to libtiff writing the same pixels
// with the same scheme in strips of the same size; and appending one page to files of 10 and
// 100 pages, whose cost must not grow with the file.
#include "qbbench.h"
#include "qblibtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/tiff/tiffwrite.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;
constexpr size_t kRowBytes = size_t(kSide) * 3;
using Bytes = std::vector<uint8_t>;

const TPxBitmap& Photo() {
  static const TPxBitmap b = qbfixture::PhotoLike(kSide, kSide);
  return b;
}

// Red, green, blue rows for libtiff (made once, outside the timing).
const Bytes& Rgb() {
  static const Bytes rgb = [] {
    const TPxBitmap& b = Photo();
    Bytes out(kRowBytes * kSide);
    for (int y = 0; y < kSide; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(b.Scanline(y));
      uint8_t* o = out.data() + size_t(y) * kRowBytes;
      for (int x = 0; x < kSide; ++x, o += 3) o[0] = row[x].r, o[1] = row[x].g, o[2] = row[x].b;
    }
    return out;
  }();
  return rgb;
}

using qbbench::MemFile;
using qbbench::OpenMem;

const TIOTIFFCompression kOurs[] = {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_ZIP};
const uint16_t kTheirs[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE};

void SetCounters(benchmark::State& state, size_t bytes) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
  state.counters["KB"] = double(bytes) / 1024;
}

// Arguments: 0 uncompressed, 1 LZW (with the predictor), 2 Deflate level 6.
void BM_WriteTiff(benchmark::State& state) {
  const int scheme = int(state.range(0));
  TPxBitmap& image = const_cast<TPxBitmap&>(Photo());
  size_t size = 0;
  for (auto _ : state) {
    TPxMemoryStream out;
    TIOParams params;
    params.TIFF_Compression = kOurs[scheme];
    bool aborting = false;
    TProgressRec progress(aborting);
    if (WriteTIFFPage(out, false, &image, progress, params) != 1) state.SkipWithError("write failed");
    size = size_t(out.Size());
    benchmark::DoNotOptimize(out.Data());
  }
  SetCounters(state, size);
}

void BM_LibtiffWrite(benchmark::State& state) {
  const int scheme = int(state.range(0));
  const Bytes& rgb = Rgb();
  // The strips ours writes: about 512 KiB of rows (Deflate: ours makes one strip of the image,
  // libtiff gets its usual strips at the same level).
  const uint32_t rowsPerStrip = uint32_t(std::max<int64_t>(1, 524288 / int64_t(kRowBytes)));
  Bytes row(kRowBytes);
  size_t size = 0;
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    MemFile f;
    TIFF* t = OpenMem(f, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kSide));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kSide));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(t, TIFFTAG_COMPRESSION, kTheirs[scheme]);
    if (scheme == 1) TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
    if (scheme == 2) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 6);
    for (int y = 0; y < kSide; ++y) {
      // libtiff codes the caller's row in place with the predictor: it gets a copy.
      std::memcpy(row.data(), rgb.data() + size_t(y) * kRowBytes, kRowBytes);
      TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
    size = f.data.size();
    benchmark::DoNotOptimize(f.data.data());
  }
  SetCounters(state, size);
}

// One 256 x 256 page appended to a file of state.range(0) such pages.
void BM_AppendPage(benchmark::State& state) {
  const int pages = int(state.range(0));
  TPxBitmap page = qbfixture::PhotoLike(256, 256);
  TPxMemoryStream file;
  for (int i = 0; i < pages; ++i) {
    TIOParams p;
    p.SetImageIndex(i);
    bool aborting = false;
    TProgressRec progress(aborting);
    file.Seek(0);
    WriteTIFFPage(file, i > 0, &page, progress, p);
  }
  const Bytes original(file.Data(), file.Data() + file.Size());
  // Copying the file and freeing the copy stay outside the timing: only the append counts.
  std::unique_ptr<TPxMemoryStream> copy;
  Bytes evict(size_t(64) << 20);
  for (auto _ : state) {
    state.PauseTiming();
    copy.reset();
    // The room the page goes into is touched here, so page faults of a fresh large block do
    // not count either.
    Bytes data(original.size() + 300000, 0);
    std::memcpy(data.data(), original.data(), original.size());
    data.resize(original.size());
    copy = std::make_unique<TPxMemoryStream>(std::move(data));
    // Every run starts with cold caches, so a small file does not win by fitting in them.
    std::fill(evict.begin(), evict.end(), uint8_t(evict[0] + 1));
    state.ResumeTiming();
    TIOParams p;
    p.SetImageIndex(pages);
    bool aborting = false;
    TProgressRec progress(aborting);
    if (WriteTIFFPage(*copy, true, &page, progress, p) != pages + 1) state.SkipWithError("append failed");
    benchmark::DoNotOptimize(copy->Data());
  }

}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

BENCHMARK(BM_WriteTiff)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_LibtiffWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_AppendPage)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
QB_BENCH_PEER("BM_WriteTiff", "BM_LibtiffWrite");
QB_BENCH_PEER("BM_AppendPage/100", "BM_AppendPage/10");

QB_BENCH_MAIN();
