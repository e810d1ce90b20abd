// TIFF page decoding next to libtiff on the same files: a 4096 x 4096 photo-like RGB page in
// strips of 64 rows, written by libtiff in each compression, and a 2480 x 3508 Group 4 scan.
// Ours is TPixIO::LoadFromBuffer (the whole read: directory, strips, decompression and the
// conversion to the bitmap's BGR rows); libtiff's is TIFFClientOpen over the same bytes and
// TIFFReadEncodedStrip of every strip into one buffer (its samples stay RGB). Items are pixels.
// Page counting of a 1,000-page file is timed on its own.
#include "qbbench.h"
#include "qblibtiff.h"
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "formats/tiff/tiffcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// Builds TIFF files in memory with libtiff, then times two readers on each: TPixIO::LoadFromBuffer
// or CountTIFFPages on one side, libtiff on the other. The file builders keep their result in
// function statics and are called ahead of the timed loops, so a file is coded once per process
// and its making is not measured. The libtiff benchmarks work on their own copy of the bytes in a
// MemFile, which is rewound before it is opened again. The decode benchmark's argument is an index
// into kSchemes.
constexpr uint32_t kSide = 4096, kRows = 64;

using qbbench::MemFile;
using qbbench::OpenMem;

struct Scheme {
  const char* name;
  int compression;
  // 1 means no prediction, 2 horizontal differencing, as in the TIFF Predictor tag.
  int predictor;
};
const Scheme kSchemes[] = {
    {"none", COMPRESSION_NONE, 1},     {"lzw", COMPRESSION_LZW, 1},       {"lzw+pred", COMPRESSION_LZW, 2},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, 1}, {"packbits", COMPRESSION_PACKBITS, 1}, {"jpeg", COMPRESSION_JPEG, 1},
};

const std::vector<uint8_t>& File(int scheme) {
  // One slot per entry of kSchemes, where an empty slot means not built yet. A new scheme needs
  // this size and the DenseRange bounds below raised too.
  static std::vector<uint8_t> files[6];
  std::vector<uint8_t>& out = files[scheme];
  if (!out.empty()) return out;
  const TPxBitmap photo = qbfixture::PhotoLike(int(kSide), int(kSide));
  MemFile f;
  TIFF* tif = OpenMem(f, "w");
  const Scheme& s = kSchemes[scheme];
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Set before the predictor and the JPEG tags, because libtiff knows those tags only once their
  // codec is chosen.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
  if (s.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
  if (s.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // In this mode libtiff takes RGB rows and converts them to YCbCr itself, so the row loop below
    // serves JPEG as well.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  std::vector<uint8_t> row(kSide * 3);
  for (uint32_t y = 0; y < kSide; ++y) {
    const uint8_t* bgr = photo.Scanline(int(y));
    // Turns the bitmap's BGR into RGB: for x = 1, bytes 3, 4, 5 come from 5, 4, 3. The row is
    // refilled for each y, so libtiff may change it in place while coding.
    for (uint32_t x = 0; x < kSide; ++x) row[3 * x] = bgr[3 * x + 2], row[3 * x + 1] = bgr[3 * x + 1], row[3 * x + 2] = bgr[3 * x];
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  // Closing writes out the last strip and the directory, so the bytes are complete only after it.
  TIFFClose(tif);
  out = std::move(f.data);
  return out;
}

void BM_OursDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(int(state.range(0)));
  for (auto _ : state) {
    TPixIO io;
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(io.PxBitmap()->Scanline(0));
  }
  state.SetLabel(kSchemes[state.range(0)].name);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// The page decoded into a fresh buffer, as ours decodes into a fresh bitmap.
void LibtiffReadStrips(MemFile& f, std::unique_ptr<uint8_t[]>& buffer) {
  TIFF* tif = OpenMem(f, "r");
  // JPEG: full-size RGB rows, as ours (set before the strip size is asked).
  uint16_t c = 1;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &c);
  if (c == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const tstrip_t strips = TIFFNumberOfStrips(tif);
  const tmsize_t strip = TIFFStripSize(tif);
  // new[] leaves the bytes uninitialised, so no time goes into clearing them. Each strip gets a
  // slot of full strip size, even a shorter last one: 64 slots of 786,432 bytes for the RGB page,
  // one of 1,087,480 for the fax page.
  buffer.reset(new uint8_t[size_t(strip) * strips]);
  for (tstrip_t i = 0; i < strips; ++i) TIFFReadEncodedStrip(tif, i, buffer.get() + size_t(i) * size_t(strip), strip);
  TIFFClose(tif);
}

void BM_LibtiffDecode(benchmark::State& state) {
  MemFile f;
  f.data = File(int(state.range(0)));
  std::unique_ptr<uint8_t[]> buffer;
  for (auto _ : state) {
    // The MemFile keeps its position from the previous run, so it goes back to the start before
    // opening.
    f.pos = 0;
    LibtiffReadStrips(f, buffer);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetLabel(kSchemes[state.range(0)].name);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// ---- Group 4: a text-like A4 page at 300 dpi in one strip

constexpr uint32_t kFaxW = 2480, kFaxH = 3508;
const std::vector<uint8_t>& FaxFile() {
  static std::vector<uint8_t> out;
  if (!out.empty()) return out;
  const uint32_t stride = (kFaxW + 7) / 8;
  // Zero bits are white under PHOTOMETRIC_MINISWHITE; the loop below sets the black ones.
  std::vector<uint8_t> page(size_t(stride) * kFaxH, 0);
  uint32_t seed = 7;
  // A linear congruential step in wrapping 32-bit arithmetic from a fixed seed, so the page is the
  // same in every run. The upper half is used because the low bits repeat after short periods.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  // Draws 55 lines of 90 cells, leaving about one cell in six blank. A glyph is 14 x 28 pixels: a
  // bar at the left, crossbars from rows 0, 13 and 26, and diagonals. The high bit is the leftmost
  // pixel: column 243 is byte 30, mask 0x80 >> 3 = 0x10. The last cell covers columns 2198 to
  // 2211, inside the row.
  for (uint32_t line = 300; line + 60 < kFaxH - 300; line += 52)
    for (uint32_t x = 240; x + 40 < kFaxW - 240; x += 22)
      if (rnd() % 6)
        for (uint32_t y = line; y < line + 28; ++y)
          for (uint32_t i = 0; i < 14; ++i)
            if ((i < 3) || (y - line) % 13 < 3 || ((i + y) % 11 < 2)) page[y * stride + (x + i) / 8] |= uint8_t(0x80 >> ((x + i) % 8));
  MemFile f;
  TIFF* tif = OpenMem(f, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kFaxW);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kFaxH);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kFaxH);
  TIFFWriteEncodedStrip(tif, 0, page.data(), tmsize_t(page.size()));
  TIFFClose(tif);
  out = std::move(f.data);
  return out;
}

void BM_OursG4(benchmark::State& state) {
  const std::vector<uint8_t>& file = FaxFile();
  for (auto _ : state) {
    TPixIO io;
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(io.PxBitmap()->Scanline(0));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaxW * kFaxH);
}

void BM_LibtiffG4(benchmark::State& state) {
  MemFile f;
  f.data = FaxFile();
  std::unique_ptr<uint8_t[]> buffer;
  for (auto _ : state) {
    f.pos = 0;
    LibtiffReadStrips(f, buffer);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaxW * kFaxH);
}

// ---- Counting the pages of a 1,000-page file (items: pages)

const std::vector<uint8_t>& ThousandPages() {
  static std::vector<uint8_t> out;
  if (!out.empty()) return out;
  MemFile f;
  TIFF* tif = OpenMem(f, "w");
  std::vector<uint8_t> row(64 * 3, 128);
  for (int p = 0; p < 1000; ++p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, p, 1000);
    for (uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
    // Ends this page and starts an empty directory, which is why the tags are set again for each
    // page.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  out = std::move(f.data);
  return out;
}

void BM_OursCountPages(benchmark::State& state) {
  const std::vector<uint8_t>& file = ThousandPages();
  int pages = 0;
  for (auto _ : state) {
    TPxMemoryStream s(file.data(), file.size());
    TPxBufferedReadStream buffered(s, 8192);
    pages = CountTIFFPages(buffered);
    benchmark::DoNotOptimize(pages);
  }
  // Checked after the loop, outside the timing, on the count of the last iteration.
  if (pages != 1000) state.SkipWithError("wrong page count");
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void BM_LibtiffCountPages(benchmark::State& state) {
  MemFile f;
  f.data = ThousandPages();
  int pages = 0;
  for (auto _ : state) {
    f.pos = 0;
    TIFF* tif = OpenMem(f, "r");
    pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    benchmark::DoNotOptimize(pages);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

} // namespace

// DenseRange includes both ends: 0 to 5 are the six entries of kSchemes.
BENCHMARK(BM_OursDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCountPages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibtiffCountPages)->Unit(benchmark::kMicrosecond);
QB_BENCH_PEER("BM_OursDecode", "BM_LibtiffDecode");
QB_BENCH_PEER("BM_OursG4", "BM_LibtiffG4");
QB_BENCH_PEER("BM_OursCountPages", "BM_LibtiffCountPages");
QB_BENCH_MAIN();
