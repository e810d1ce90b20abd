// quiverbook-cli as a program: the start-up and end of "info" on a small file next to
// ImageMagick's identify; one photograph-like 4-Mpx JPEG converted to PNG next to ImageMagick's
// convert (time, and the file sizes as a counter and a closing line); and a batch conversion of
// 200 4-Mpx JPEGs to PNG with one job next to one job per core (the peer of the parallel run is
// the single job; its counters give the speed-up and the cores). The machine's load average is
// printed with the batch, since other work on it caps what the parallel run can reach.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/pxparallel.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "qbbench.h"
#include "support/qbfixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBatchFiles = 200;

fs::path FolderPath() {
  return fs::temp_directory_path() / ("qbbench-cli-" + std::to_string(getpid()));
}

// The inputs, written on first use.
const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path f = FolderPath();
    fs::create_directories(f / "out");
    pixkit::TPxBitmap small(32, 32, pixkit::px24RGB, 0x3366CC);
    pixkit::TPixIO(small).SaveToFile(f / "small.png");
    // 2048 x 2048 photo-like noise: 4 Mpx per file.
    pixkit::TPxBitmap large(2048, 2048, pixkit::px24RGB);
    for (int y = 0; y < 2048; ++y)
      for (int x = 0; x < 3 * 2048; ++x)
        large.Scanline(y)[x] = uint8_t((x * 7 + y * 3) / 16 + ((x * y) >> 9) % 23);
    for (int i = 0; i < kBatchFiles; ++i) {
      large.Scanline(0)[0] = uint8_t(i);
      pixkit::TPixIO(large).SaveToFile(f / ("photo" + std::to_string(i) + ".jpg"));
    }
    pixkit::TPxBitmap photo = qbfixture::PhotoLike(2048, 2048, 2.0f, 7);
    pixkit::TPixIO(photo).SaveToFile(f / "real.jpg");
    return f;
  }();
  return folder;
}

void Run(benchmark::State& state, const std::string& line) {
  for (auto _ : state)
    if (std::system((line + " >/dev/null 2>&1").c_str()) != 0) state.SkipWithError(line.c_str());
}

void BM_CliInfo(benchmark::State& state) {
  Run(state, std::string(QB_CLI_PATH) + " info " + (Folder() / "small.png").string());
}

void BM_IdentifyInfo(benchmark::State& state) {
  Run(state, "identify " + (Folder() / "small.png").string());
}

void BM_CliConvertPng(benchmark::State& state) {
  Run(state, std::string(QB_CLI_PATH) + " convert " + (Folder() / "real.jpg").string() + " " +
                 (Folder() / "ours.png").string());
  state.counters["bytes"] = double(fs::file_size(Folder() / "ours.png"));
}

void BM_MagickConvertPng(benchmark::State& state) {
  Run(state, "convert " + (Folder() / "real.jpg").string() + " " +
                 (Folder() / "magick.png").string());
  state.counters["bytes"] = double(fs::file_size(Folder() / "magick.png"));
}

double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

void Batch(benchmark::State& state, unsigned jobs, const std::string& extra = "") {
  std::string line = std::string(QB_CLI_PATH) + " convert --to png -j " + std::to_string(jobs) +
                     extra + " --out-dir " + (Folder() / "out").string();
  for (int i = 0; i < kBatchFiles; ++i)
    line += " " + (Folder() / ("photo" + std::to_string(i) + ".jpg")).string();
  state.counters["load_before"] = LoadAverage();
  Run(state, line);
  state.counters["files"] = kBatchFiles;
}

void BM_CliBatchAllCores(benchmark::State& state) {
  Batch(state, unsigned(pixkit::PxHardwareThreads()));
  state.counters["jobs"] = pixkit::PxHardwareThreads();
}

// One job on one thread: every file after the other, as before the tool used more cores.
void BM_CliBatchOneJob(benchmark::State& state) {
  Batch(state, 1, " --threads 1");
}

// One job whose own work (the PNG image data) uses every core.
void BM_CliBatchOneJobAllThreads(benchmark::State& state) {
  Batch(state, 1);
}

} // namespace

BENCHMARK(BM_CliInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliConvertPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MagickConvertPng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CliBatchAllCores)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CliBatchOneJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CliBatchOneJobAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
QB_BENCH_PEER("BM_CliInfo", "BM_IdentifyInfo");
QB_BENCH_PEER("BM_CliConvertPng", "BM_MagickConvertPng");
QB_BENCH_PEER("BM_CliBatchAllCores", "BM_CliBatchOneJob");
QB_BENCH_PEER("BM_CliBatchOneJobAllThreads", "BM_CliBatchOneJob");
int main(int argc, char** argv) {
  const int status = qbbench::RunBenchmarks(argc, argv);
  std::error_code ec;
  const fs::path folder = FolderPath();
  if (fs::exists(folder / "ours.png", ec) && fs::exists(folder / "magick.png", ec))
    std::printf("PNG size ours/ImageMagick = %.4f\n",
                double(fs::file_size(folder / "ours.png")) /
                    double(fs::file_size(folder / "magick.png")));
  fs::remove_all(folder, ec);
  return status;
}
