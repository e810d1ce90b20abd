// CCITT decode and encode speed next to libtiff on the same data: a 2480 x 3508 (A4 at 300 dpi)
// text-like bilevel page in one strip. libtiff runs on a TIFF held in memory through
// TIFFClientOpen; its decode is TIFFReadEncodedStrip of that strip (which includes its copy of
// the raw strip), ours TiffDecodeCcitt of the same raw strip bytes. Items are pixels.
#include "qbbench.h"
#include <tiffio.h>

#include <cstring>
#include <random>
#include <vector>

#include "formats/tiff/tiffccitt.h"

using namespace pixkit;

namespace {

// Times CCITT decoding and encoding against libtiff for three schemes on one synthetic page. Page
// draws the bitmap once; LibtiffFile has libtiff compress it per scheme and keeps both the TIFF
// and its raw strip. Both decoders work from that same code, and their last output is compared
// with Page after the timed loop. Both encoders start from Page, ours producing strip code and
// libtiff a whole TIFF through the memory callbacks. The benchmark argument is the scheme number
// and also indexes the cached files, so it must stay within 0 to 2.
constexpr uint32_t kWidth = 2480, kHeight = 3508;
// Rows are padded to whole bytes; 2480 pixels fill exactly 310, so there are no spare bits at a
// row's end.
constexpr size_t kStride = (kWidth + 7) / 8;

// Lines of glyph-like strokes in a text block with margins, a rule and some specks.
const std::vector<uint8_t>& Page() {
  // Drawn on the first call and kept; the constant seed gives the same page on each run of the
  // program.
  static std::vector<uint8_t> page;
  if (!page.empty()) return page;
  page.assign(kStride * kHeight, 0);
  // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte.
  auto set = [](uint32_t x, uint32_t y) { page[y * kStride + x / 8] |= uint8_t(0x80 >> (x % 8)); };
  std::mt19937 rng(2480);
  for (uint32_t line = 300; line + 60 < kHeight - 300; line += 52) {
    if (rng() % 9 == 0) continue; // paragraph gap
    for (uint32_t x = 240; x + 40 < kWidth - 240;) {
      if (rng() % 6 == 0) { // word gap
        x += 18;
        continue;
      }
      // Glyphs are 14 to 27 wide and 22 to 33 high. Subtracting gh puts every bottom row at line +
      // 33, a common baseline inside the 52-row pitch.
      const uint32_t gw = 14 + rng() % 14, gh = 22 + rng() % 12, top = line + 34 - gh;
      const uint32_t shape = rng() % 5;
      for (uint32_t y = 0; y < gh; ++y)
        for (uint32_t i = 0; i < gw; ++i) {
          // Twice the distance from the glyph's centre, branched so that the unsigned subtraction
          // cannot wrap: with gw 20, columns 3 and 17 both give 14.
          const uint32_t cx = i * 2 > gw ? i * 2 - gw : gw - i * 2,
                         cy = y * 2 > gh ? y * 2 - gh : gh - y * 2;
          bool on = false;
          switch (shape) {
          case 0:
            on = i < 4 || (y > gh / 2 - 2 && y < gh / 2 + 2);
            break; // stem and bar
          case 1:
            // Inside a circle of diameter gw but outside a narrower ellipse. With gw 20, a row
            // where cy is 0 inks columns 1 to 4 and 16 to 19.
            on = cx * cx * 4 + cy * cy * 4 / 3 > gw * gw && cx * cx + cy * cy < gw * gw;
            break; // bowl
          case 2:
            // The 4-pixel stroke moves one column left every two rows and wraps round at the
            // glyph's edge.
            on = (i + y / 2) % gw < 4;
            break; // slant
          case 3:
            on = y < 4 || y >= gh - 4 || i >= gw - 4;
            break; // frame
          default:
            on = (i > gw / 2 - 2 && i < gw / 2 + 3) || y < 4;
            break; // T
          }
          if (on) set(x + i, top + y);
        }
      x += gw + 4;
    }
  }
  for (uint32_t y = 3300; y < 3306; ++y)
    for (uint32_t x = 240; x < kWidth - 240; ++x) set(x, y);
  // Specks may land in the margins too; one that hits a black pixel changes nothing, as set only
  // ORs bits in.
  for (int i = 0; i < 3000; ++i) set(rng() % kWidth, rng() % kHeight);
  return page;
}

// A TIFF in memory for libtiff's client I/O.
struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  const toff_t n = f->pos >= f->data.size() ? 0 : std::min<toff_t>(size, f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return tsize_t(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // Grows only when the write passes the end, so libtiff can seek back and patch earlier bytes
  // without losing what follows.
  if (f->pos + size > f->data.size()) f->data.resize(f->pos + size);
  std::memcpy(f->data.data() + f->pos, buf, size_t(size));
  f->pos += size;
  return size;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
// The bytes stay in the MemFile, which lets LibtiffFile reopen what it has just written.
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  return static_cast<MemFile*>(h)->data.size();
}
int MemMap(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(MemFile& f, const char* mode) {
  // The handle holds a bare pointer to f, and pos is not rewound here, so callers reset it before
  // reopening a file to read.
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

// The page written by libtiff with the compression (and T4Options for Group 3).
void WritePage(TIFF* tif, int compression, uint32_t t4) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Zero bits are white, matching Page, where set bits are ink.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // This tag belongs to the Group 3 codec, so libtiff accepts it only after the compression has
  // been set.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4);
  // One strip holds the whole page, so strip 0 is all the code there is.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(Page().data()), tmsize_t(Page().size()));
}

struct Coded {
  MemFile file;
  std::vector<uint8_t> raw; // the strip's code
};

// Scheme 0: Group 4; 1: Group 3 2-D; 2: Group 3 1-D.
int Compression(int scheme) {
  return scheme == 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
}
uint32_t T4(int scheme) {
  return scheme == 1 ? GROUP3OPT_2DENCODING : 0;
}

Coded& LibtiffFile(int scheme) {
  static Coded coded[3];
  Coded& c = coded[scheme];
  // An empty raw marks a scheme not yet prepared; later calls reuse the stored file.
  if (c.raw.empty()) {
    TIFF* tif = OpenMem(c.file, "w");
    WritePage(tif, Compression(scheme), T4(scheme));
    // Closing writes out the directory, so the file can be reopened only after this.
    TIFFClose(tif);
    c.file.pos = 0;
    tif = OpenMem(c.file, "r");
    c.raw.resize(size_t(TIFFRawStripSize(tif, 0)));
    // The raw read skips libtiff's decoder and yields the compressed bytes that ours is given.
    TIFFReadRawStrip(tif, 0, c.raw.data(), tmsize_t(c.raw.size()));
    TIFFClose(tif);
  }
  return c;
}

TTiffCcittParams Params(int scheme) {
  TTiffCcittParams p;
  p.Compression = scheme == 0 ? 4 : 3;
  // The same options that libtiff encoded with, so the decoder expects the right 1-D or 2-D line
  // coding.
  p.T4Options = T4(scheme);
  p.Width = kWidth;
  p.Rows = kHeight;
  return p;
}

void BM_OursDecode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  const Coded& c = LibtiffFile(scheme);
  std::vector<uint8_t> out(Page().size());
  for (auto _ : state) {
    const TTiffCcittResult r =
        TiffDecodeCcitt(c.raw.data(), c.raw.size(), Params(scheme), out.data(), kStride);
    if (r.Error || r.Rows != kHeight) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared outside the loop, so the check costs no measured time.
  if (out != Page()) state.SkipWithError("pixels differ");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["code bytes"] = double(c.raw.size());
}

void BM_LibtiffDecode(benchmark::State& state) {
  Coded& c = LibtiffFile(int(state.range(0)));
  c.file.pos = 0;
  // Opened once before the loop, which keeps header and directory parsing out of the timing.
  TIFF* tif = OpenMem(c.file, "r");
  std::vector<uint8_t> out(Page().size());
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(tif, 0, out.data(), tmsize_t(out.size())) < 0)
      state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(out.data());
  }
  TIFFClose(tif);
  if (out != Page()) state.SkipWithError("pixels differ");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_OursEncode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  std::vector<uint8_t> code;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later rounds can reuse the buffer.
    code.clear();
    TiffEncodeCcitt(Page().data(), kStride, Params(scheme), code);
    benchmark::DoNotOptimize(code.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["code bytes"] = double(code.size());
}

// libtiff's encoder writing the strip into a TIFF in memory (the directory write is included;
// it is small next to the strip).
void BM_LibtiffEncode(benchmark::State& state) {
  const int scheme = int(state.range(0));
  for (auto _ : state) {
    MemFile f;
    // Reserving 1 MiB keeps vector regrowth out of the timing for files up to that size.
    f.data.reserve(1 << 20);
    TIFF* tif = OpenMem(f, "w");
    WritePage(tif, Compression(scheme), T4(scheme));
    // Closing is part of the timed work because it completes the file.
    TIFFClose(tif);
    benchmark::DoNotOptimize(f.data.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

} // namespace

// The range includes both ends, so schemes 0, 1 and 2 each run.
BENCHMARK(BM_OursDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_OursDecode", "BM_LibtiffDecode");
QB_BENCH_PEER("BM_OursEncode", "BM_LibtiffEncode");
QB_BENCH_MAIN();
