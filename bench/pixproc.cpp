// Speed of the processor's resampling and seed fill on a 4096 x 4096 24-bit image, each resize
// next to Pillow's resize with the matching filter on the same pixels in the same run. Pillow
// runs in /usr/bin/python3, times itself with perf_counter and reports per-iteration times, which
// the Pillow benchmarks hand back as manual time. Mitchell has no Pillow filter; it is shown next
// to Pillow's bicubic, which has the same support. "Ours" runs with every core (the default),
// "OursOneThread" with the thread cap at 1. Where libvips is found, its resize (in process, its
// own default threading, operation cache off) stands beside the Lanczos3 cases.
#include "qbbench.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#ifdef QB_HAVE_VIPS
#include <vips/vips.h>
#endif

#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "proc/pixproc.h"
#include "ops/pxresample.h"

using namespace pixkit;

namespace {

constexpr int kSide = 4096;
constexpr int kPillowRuns = 5;

const TPxBitmap& Source() {
  static const TPxBitmap b = [] {
    TPxBitmap s(kSide, kSide, px24RGB);
    uint32_t v = 12345;
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = s.Scanline(y);
      for (int x = 0; x < kSide * 3; ++x) {
        v = v * 1103515245u + 12345u; // smooth gradient plus some noise
        row[x] = uint8_t((x / 3 + y) / 32 + (v >> 28));
      }
    }
    return s;
  }();
  return b;
}

std::filesystem::path Scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pixproc-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The source as packed RGB bytes for Pillow, written once.
std::filesystem::path SourceFile() {
  static const std::filesystem::path path = [] {
    const auto p = Scratch() / "source.rgb";
    std::ofstream out(p, std::ios::binary);
    std::vector<char> row(size_t(kSide) * 3);
    for (int y = 0; y < kSide; ++y) {
      const TRGB* in = reinterpret_cast<const TRGB*>(Source().Scanline(y));
      for (int x = 0; x < kSide; ++x) {
        row[size_t(x) * 3] = char(in[x].r);
        row[size_t(x) * 3 + 1] = char(in[x].g);
        row[size_t(x) * 3 + 2] = char(in[x].b);
      }
      out.write(row.data(), std::streamsize(row.size()));
    }
    return p;
  }();
  return path;
}

const char* kPillowScript = R"(
import sys, time
from PIL import Image
path, side, w, h, name, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
im = Image.frombytes("RGB", (side, side), open(path, "rb").read())
f = getattr(Image, "Resampling", Image)
flt = {"nearest": f.NEAREST, "bilinear": f.BILINEAR, "bicubic": f.BICUBIC, "lanczos": f.LANCZOS}[name]
im.resize((w, h), flt)  # warm-up
for _ in range(runs):
    t = time.perf_counter()
    im.resize((w, h), flt)
    print(time.perf_counter() - t)
)";

// Seconds per Pillow resize, measured once per (size, filter); empty when Pillow is missing.
std::vector<double> PillowTimes(int w, int h, const std::string& filter) {
  static std::map<std::string, std::vector<double>> cache;
  const std::string key = std::to_string(w) + "x" + std::to_string(h) + filter;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const auto script = Scratch() / "resize.py";
  std::ofstream(script) << kPillowScript;
  const std::string cmd = "/usr/bin/python3 " + script.string() + " " + SourceFile().string() +
                          " " + std::to_string(kSide) + " " + std::to_string(w) + " " +
                          std::to_string(h) + " " + filter + " " + std::to_string(kPillowRuns);
  std::vector<double> times;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    double t = 0;
    while (std::fscanf(p, "%lf", &t) == 1) times.push_back(t);
    pclose(p);
  }
  return cache[key] = times;
}

void Pillow(benchmark::State& state, int w, int h, const std::string& filter) {
  const std::vector<double> times = PillowTimes(w, h, filter);
  if (times.size() != size_t(kPillowRuns)) {
    state.SkipWithError("Pillow is not available");
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()]);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void Ours(benchmark::State& state, int w, int h, TResampleFilter filter, int threads) {
  const TPxBitmap& src = Source();
  const int saved = PxGlobals().MaxThreads;
  PxGlobals().MaxThreads = threads;
  TPxBitmap dst; // reused, as Pillow's block arena reuses its image memory
  for (auto _ : state) {
    PxResample(src, dst, w, h, filter);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  PxGlobals().MaxThreads = saved;
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

#ifdef QB_HAVE_VIPS
// The same RGB pixels as a libvips memory image.
VipsImage* VipsSource() {
  static std::vector<uint8_t> rgb;
  static VipsImage* image = [] {
    if (VIPS_INIT("bench_pixproc")) return static_cast<VipsImage*>(nullptr);
    vips_cache_set_max(0); // every iteration really resizes
    rgb.resize(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
      const TRGB* in = reinterpret_cast<const TRGB*>(Source().Scanline(y));
      uint8_t* out = rgb.data() + size_t(y) * kSide * 3;
      for (int x = 0; x < kSide; ++x) {
        out[3 * x] = in[x].r;
        out[3 * x + 1] = in[x].g;
        out[3 * x + 2] = in[x].b;
      }
    }
    return vips_image_new_from_memory(rgb.data(), rgb.size(), kSide, kSide, 3, VIPS_FORMAT_UCHAR);
  }();
  return image;
}

void Vips(benchmark::State& state, double scale, VipsKernel kernel) {
  VipsImage* in = VipsSource();
  if (!in) {
    state.SkipWithError("libvips failed to start");
    return;
  }
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, scale, "kernel", kernel, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      return;
    }
    size_t bytes = 0;
    void* pixels = vips_image_write_to_memory(out, &bytes); // runs the pipeline
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(out);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
#endif

void BM_SeedFillUniform(benchmark::State& state) {
  TPxBitmap image(kSide, kSide, px24RGB, double(0xFFFFFF));
  TPixProc proc(&image);
  bool red = false;
  for (auto _ : state) {
    red = !red; // alternate so that every run fills the whole image
    proc.CastColor(kSide / 2, kSide / 2, red ? 0x0000FF : 0xFFFFFF, 15);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

struct Case {
  const char* name;
  int w, h;
  TResampleFilter ours;
  const char* pillow;
};

const Case kCases[] = {
    {"Nearest/4096_to_1024", 1024, 1024, rfNone, "nearest"},
    {"Nearest/4096_to_8192", 8192, 8192, rfNone, "nearest"},
    {"Triangle/4096_to_1024", 1024, 1024, rfTriangle, "bilinear"},
    {"Bicubic/4096_to_1024", 1024, 1024, rfBicubic, "bicubic"},
    {"Lanczos3/4096_to_1024", 1024, 1024, rfLanczos3, "lanczos"},
    {"Lanczos3/4096_to_6144", 6144, 6144, rfLanczos3, "lanczos"},
    {"Mitchell/4096_to_1024", 1024, 1024, rfMitchell, "bicubic"},
};

int Register() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Ours/") + c.name).c_str(), Ours, c.w, c.h, c.ours,
                                 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("OursOneThread/") + c.name).c_str(), Ours, c.w, c.h,
                                 c.ours, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Pillow/") + c.name).c_str(), Pillow, c.w, c.h,
                                 std::string(c.pillow))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kPillowRuns);
  }
#ifdef QB_HAVE_VIPS
  for (const Case& c : kCases)
    if (c.ours == rfLanczos3)
      benchmark::RegisterBenchmark((std::string("Vips/") + c.name).c_str(), Vips,
                                   double(c.w) / kSide, VIPS_KERNEL_LANCZOS3)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
#endif
  benchmark::RegisterBenchmark("Ours/SeedFill/4096_uniform", BM_SeedFillUniform)
      ->Unit(benchmark::kMillisecond);
  return 0;
}

const int kRegistered = Register();
QB_BENCH_PEER("Ours", "Pillow");
QB_BENCH_PEER("OursOneThread", "Pillow");
#ifdef QB_HAVE_VIPS
QB_BENCH_PEER("Ours", "Vips");
QB_BENCH_PEER("OursOneThread", "Vips");
#endif

} // namespace

int main(int argc, char** argv) {
  const int status = qbbench::RunBenchmarks(argc, argv);
  std::error_code ec;
  std::filesystem::remove_all(Scratch(), ec);
  return status;
}
