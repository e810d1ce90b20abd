// TIFF strip codecs (LZW with and without the horizontal predictor, Deflate, PackBits) on a
// 4096 x 4096 photo-like RGB image held as one strip, next to libtiff coding the same strip
// through a one-strip TIFF in memory. Decoders of both sides read the same libtiff-coded data.
#include "qbbench.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/tiff/tiffcompress.h"
#include "model/pxbitmaps.h"

using namespace pixkit;

namespace {

// Times strip encoders and decoders on one RGB image that is built once and shared by all runs.
// For decoding, libtiff first writes a one-strip file per scheme; our decoders get the raw strip
// cut out of it, while libtiff reads the whole file. For encoding, ours turns the image into a
// bare strip and libtiff into a complete file. libtiff reaches its bytes through the Mem
// callbacks, which share the MemFile passed as the client handle, so that object must outlive the
// open TIFF.
constexpr int kSide = 4096;
constexpr int64_t kPixels = int64_t(kSide) * kSide;
constexpr size_t kRowBytes = size_t(kSide) * 3;
constexpr size_t kImageBytes = kRowBytes * kSide;
using Bytes = std::vector<uint8_t>;

// The photo-like image as red, green, blue bytes, top row first.
const Bytes& Rgb() {
  static const Bytes rgb = [] {
    const TPxBitmap b = qbfixture::PhotoLike(kSide, kSide);
    Bytes out(kImageBytes);
    for (int y = 0; y < kSide; ++y) {
      // The fields are picked by name, so the output is red, green, blue whatever their order in
      // TRGB.
      const TRGB* row = reinterpret_cast<const TRGB*>(b.Scanline(y));
      uint8_t* o = out.data() + size_t(y) * kRowBytes;
      for (int x = 0; x < kSide; ++x, o += 3) o[0] = row[x].r, o[1] = row[x].g, o[2] = row[x].b;
    }
    return out;
  }();
  return rgb;
}

// ---- A TIFF file in memory for libtiff

struct MemFile {
  Bytes data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // Clamped to what is left: 10 bytes asked at position 4 of 10 gives 6. The position is compared
  // before subtracting because toff_t is unsigned and would wrap past the end.
  const toff_t n =
      std::min<toff_t>(toff_t(size), f->pos < f->data.size() ? f->data.size() - f->pos : 0);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return tsize_t(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // Grows only if the write runs past the end: 20 bytes at position 90 of 100 makes 110. A write
  // further back overwrites and keeps the length, as when libtiff patches an earlier offset.
  if (f->pos + toff_t(size) > f->data.size()) f->data.resize(f->pos + toff_t(size));
  std::memcpy(f->data.data() + f->pos, buf, size_t(size));
  f->pos += toff_t(size);
  return size;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  // A negative step arrives as a huge unsigned value, and the wrapping addition still lands right:
  // 10 plus -4 is 6. Seeking past the end does not grow the data; the next write does.
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
// The bytes belong to the MemFile, so they can still be read after TIFFClose.
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  return static_cast<MemFile*>(h)->data.size();
}
int MemMap(thandle_t h, tdata_t* base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(MemFile& f, const char* mode) {
  // Turns libtiff's warnings off for the whole process, not just for this file.
  TIFFSetWarningHandler(nullptr);
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

// libtiff writes the image as one strip; returns the file.
Bytes LibtiffWrite(uint16_t compression, uint16_t predictor, int zipLevel = -1) {
  MemFile f;
  TIFF* t = OpenMem(f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kSide));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kSide));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(kSide));
  // The codec comes first: libtiff accepts the predictor and Deflate level tags only after it is
  // chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, zipLevel);
  // With the predictor libtiff codes the caller's buffer in place, so it gets a copy, as ours
  // does; without it both code the image where it is.
  if (predictor != 1) {
    Bytes copy = Rgb();
    TIFFWriteEncodedStrip(t, 0, copy.data(), tmsize_t(copy.size()));
  } else {
    TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(Rgb().data()), tmsize_t(kImageBytes));
  }
  TIFFClose(t);
  return f.data;
}

struct Coded {
  Bytes file;  // the libtiff file
  Bytes strip; // its raw strip
};

Coded MakeCoded(uint16_t compression, uint16_t predictor) {
  Coded c;
  c.file = LibtiffWrite(compression, predictor);
  MemFile f{c.file, 0};
  // The m turns off memory mapping in libtiff, so the file is read through MemRead.
  TIFF* t = OpenMem(f, "rm");
  // libtiff owns this array and frees it on close, so it is used before TIFFClose. Entry 0 is the
  // coded size of the only strip.
  uint64_t* counts = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
  c.strip.resize(counts[0]);
  TIFFReadRawStrip(t, 0, c.strip.data(), tmsize_t(c.strip.size()));
  TIFFClose(t);
  return c;
}

// Arguments: 0 LZW, 1 LZW with predictor, 2 Deflate, 3 PackBits.
const Coded& CodedFor(int scheme) {
  // The first call builds all four, whichever scheme is asked for.
  static const Coded lzw = MakeCoded(COMPRESSION_LZW, 1), lzw2 = MakeCoded(COMPRESSION_LZW, 2),
                     zip = MakeCoded(COMPRESSION_ADOBE_DEFLATE, 1),
                     packbits = MakeCoded(COMPRESSION_PACKBITS, 1);
  const Coded* all[] = {&lzw, &lzw2, &zip, &packbits};
  return *all[scheme];
}

void SetCounters(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// ---- Decoding

void BM_TiffDecode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  const Bytes& strip = CodedFor(scheme).strip;
  Bytes out(kImageBytes);
  for (auto _ : state) {
    TTiffDecodeResult r;
    if (scheme <= 1)
      r = TiffDecodeLzw(strip.data(), strip.size(), out.data(), out.size());
    else if (scheme == 2)
      r = TiffDecodeDeflate(strip.data(), strip.size(), out.data(), out.size());
    else
      r = TiffDecodePackBits(strip.data(), strip.size(), out.data(), out.size());
    // LZW gives back differences between neighbouring pixels, so the samples are summed up along
    // each row afterwards: a red of 10 followed by a difference of 5 becomes 10, 15. It is timed
    // because libtiff does the same inside TIFFReadEncodedStrip.
    if (scheme == 1) TiffUndoHorizontalPredictor(out.data(), kRowBytes, kSide, kSide, 3, 8, false);
    if (r.Error || r.Produced != out.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // All four schemes are lossless, so the last result must match the image byte for byte.
  if (out != Rgb()) state.SkipWithError("decoded image differs");
  SetCounters(state);
}

void BM_LibtiffDecode(benchmark::State& state) {
  const Coded& c = CodedFor(int(state.range(0)));
  Bytes out(kImageBytes);
  for (auto _ : state) {
    MemFile f{c.file, 0};
    TIFF* t = OpenMem(f, "rm");
    const tmsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), tmsize_t(out.size()));
    TIFFClose(t);
    // Catches both a short strip and the -1 that libtiff returns on error.
    if (n != tmsize_t(out.size())) state.SkipWithError("libtiff decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

// ---- Encoding (0 LZW, 1 LZW with predictor, 2 Deflate level 6, 3 PackBits, 4 Deflate level 1)

void BM_TiffEncode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  Bytes work(kImageBytes), out;
  for (auto _ : state) {
    const uint8_t* in = Rgb().data();
    if (scheme == 1) {
      // The predictor works in place, and the shared image must stay as it is for later runs.
      std::memcpy(work.data(), in, kImageBytes);
      TiffApplyHorizontalPredictor(work.data(), kRowBytes, kSide, kSide, 3, 8);
      in = work.data();
    }
    out.clear();
    // PackBits is the one encoder given the row length, since TIFF packs each row on its own.
    if (scheme <= 1)
      TiffEncodeLzw(in, kImageBytes, out);
    else if (scheme == 2 || scheme == 4)
      TiffEncodeDeflate(in, kImageBytes, scheme == 2 ? 6 : 1, out);
    else
      TiffEncodePackBits(in, kRowBytes, kSide, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["KB"] = double(out.size()) / 1024;
  SetCounters(state);
}

void BM_LibtiffEncode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  const uint16_t compression = scheme <= 1   ? COMPRESSION_LZW
                               : scheme == 3 ? COMPRESSION_PACKBITS
                                             : COMPRESSION_ADOBE_DEFLATE;
  size_t size = 0;
  for (auto _ : state) {
    const Bytes file = LibtiffWrite(compression, scheme == 1 ? 2 : 1, scheme == 4 ? 1 : 6);
    // Counts the whole file with header and directory, while BM_TiffEncode counts the strip alone.
    // The raw image is 49,152 KB.
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["KB"] = double(size) / 1024;
  SetCounters(state);
}

} // namespace

// On a shared machine the fastest of several repetitions is the steadiest figure
// (--benchmark_repetitions=5).
double Fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_TiffDecode)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_LibtiffDecode)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
// One argument more than for decoding: the Deflate level matters only here.
BENCHMARK(BM_TiffEncode)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_LibtiffEncode)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
QB_BENCH_PEER("BM_TiffDecode", "BM_LibtiffDecode");
QB_BENCH_PEER("BM_TiffEncode", "BM_LibtiffEncode");

QB_BENCH_MAIN();
