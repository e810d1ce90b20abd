// Colour quantization speed and quality. Each run builds a TPxQuantizer over a photo-like image
// and maps every pixel to an index, as a writer does; PSNR_dB compares the indexed image with the
// source. The ImageMagick lines run `convert -colors 256 +dither` on the same 2048 x 2048 image
// (read from and written to PPM files in /tmp); the plain `convert` copy line is its file I/O
// alone, so quantization costs about the difference of the two.
#include "qbbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ops/quantizer.h"
#include "model/pxbitmaps.h"

using namespace pixkit;

namespace {

using qbfixture::PhotoLike;

const TPxBitmap& Photo(int side) {
  static TPxBitmap p4096 = PhotoLike(4096, 4096);
  static TPxBitmap p2048 = PhotoLike(2048, 2048);
  static TPxBitmap flat = qbfixture::FewColours(4096, 4096);
  return side == 4096 ? p4096 : side == 2048 ? p2048 : flat;
}

double Psnr(const TPxBitmap& img, const std::vector<uint8_t>& indices,
            const std::vector<TRGB>& pal) {
  double se = 0;
  const int w = img.Width();
  for (int y = 0; y < img.Height(); ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(img.Scanline(y));
    for (int x = 0; x < w; ++x) {
      const TRGB c = row[x], p = pal[indices[size_t(y) * size_t(w) + size_t(x)]];
      se +=
          double((c.r - p.r) * (c.r - p.r) + (c.g - p.g) * (c.g - p.g) + (c.b - p.b) * (c.b - p.b));
    }
  }
  const double mse = se / (3.0 * w * img.Height());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Builds the palette and maps every pixel; Algorithm -1 is the automatic choice.
void Quantize(benchmark::State& state, int side, int algorithm) {
  const int colours = int(state.range(0));
  const TPxBitmap& img = Photo(side);
  const int w = img.Width(), h = img.Height();
  std::vector<uint8_t> indices(size_t(w) * size_t(h));
  std::vector<TRGB> pal;
  PxQuantizerSettings().ColorReductionAlgorithm = algorithm;
  for (auto _ : state) {
    TPxQuantizer q(img, pal, colours);
    for (int y = 0; y < h; ++y)
      q.MapRow(reinterpret_cast<const TRGB*>(img.Scanline(y)),
               indices.data() + size_t(y) * size_t(w), w);
    benchmark::DoNotOptimize(indices.data());
  }
  PxQuantizerSettings() = TPxQuantizerSettings{};
  state.counters["PSNR_dB"] = Psnr(img, indices, pal);
  state.counters["MPix/s"] = benchmark::Counter(double(w) * h * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_NeuQuant4096(benchmark::State& state) {
  Quantize(state, 4096, 0);
}
void BM_BoxSplit4096(benchmark::State& state) {
  Quantize(state, 4096, 1);
}
void BM_Pixkit2048(benchmark::State& state) {
  Quantize(state, 2048, -1);
}
BENCHMARK(BM_NeuQuant4096)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxSplit4096)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pixkit2048)->Arg(256)->Unit(benchmark::kMillisecond);
// 200 exact colours on 4096 x 4096 (side 0 selects that image).
void BM_Exact4096(benchmark::State& state) {
  Quantize(state, 0, -1);
}
BENCHMARK(BM_Exact4096)->Arg(256)->Unit(benchmark::kMillisecond);

// ---- ImageMagick on the same 2048 x 2048 image

const std::string kPpmIn = "/tmp/qb_bench_quantizer_in.ppm";
const std::string kPpmOut = "/tmp/qb_bench_quantizer_out.ppm";

bool WritePpm(const TPxBitmap& img, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.Width() << ' ' << img.Height() << "\n255\n";
  std::vector<char> line(size_t(img.Width()) * 3);
  for (int y = 0; y < img.Height(); ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(img.Scanline(y));
    for (int x = 0; x < img.Width(); ++x) {
      line[size_t(3 * x)] = char(row[x].r);
      line[size_t(3 * x + 1)] = char(row[x].g);
      line[size_t(3 * x + 2)] = char(row[x].b);
    }
    f.write(line.data(), std::streamsize(line.size()));
  }
  return bool(f);
}

// PSNR of an 8-bit binary PPM against the image, or -1 when it cannot be read.
double PsnrOfPpm(const TPxBitmap& img, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  if (magic != "P6" || w != img.Width() || h != img.Height() || maxval != 255) return -1;
  std::vector<unsigned char> data(size_t(w) * size_t(h) * 3);
  if (!f.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return -1;
  double se = 0;
  for (int y = 0; y < h; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(img.Scanline(y));
    const unsigned char* q = data.data() + size_t(y) * size_t(w) * 3;
    for (int x = 0; x < w; ++x, q += 3) {
      const int dr = row[x].r - q[0], dg = row[x].g - q[1], db = row[x].b - q[2];
      se += double(dr * dr + dg * dg + db * db);
    }
  }
  const double mse = se / (3.0 * w * h);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

void RunConvert(benchmark::State& state, const std::string& options) {
  const TPxBitmap& img = Photo(2048);
  if (!WritePpm(img, kPpmIn)) {
    state.SkipWithError("cannot write the PPM input");
    return;
  }
  const std::string threads = state.range(0) ? "MAGICK_THREAD_LIMIT=1 " : "";
  const std::string command =
      threads + "/usr/bin/convert " + kPpmIn + " " + options + " " + kPpmOut + " 2>/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("convert failed (is ImageMagick installed?)");
      break;
    }
  if (!options.empty()) state.counters["PSNR_dB"] = PsnrOfPpm(img, kPpmOut);
  std::remove(kPpmOut.c_str());
  std::remove(kPpmIn.c_str());
}

// Argument: 0 = ImageMagick's default threads, 1 = one thread (as Pixkit uses).
void BM_ImageMagick2048_256(benchmark::State& state) {
  RunConvert(state, "-colors 256 +dither");
}
void BM_ImageMagick2048_Copy(benchmark::State& state) {
  RunConvert(state, "");
}
BENCHMARK(BM_ImageMagick2048_256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageMagick2048_Copy)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
// ImageMagick's time includes reading and writing the PPM files (the _Copy line).
QB_BENCH_PEER("BM_Pixkit2048/256", "BM_ImageMagick2048_256/1");

} // namespace

QB_BENCH_MAIN();
