// quiverbook-cli as a program: the start-up and end of "info" on a small file next to
// ImageMagick's identify, and a batch conversion of 4-Mpx JPEGs to PNG with one job next to
// one job per core (the peer of the parallel run is the single job).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "qbbench.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBatchFiles = 24;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("qbbench-cli-" + std::to_string(getpid()));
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

void Batch(benchmark::State& state, unsigned jobs) {
  std::string line = std::string(QB_CLI_PATH) + " convert --to png -j " + std::to_string(jobs) +
                     " --out-dir " + (Folder() / "out").string();
  for (int i = 0; i < kBatchFiles; ++i)
    line += " " + (Folder() / ("photo" + std::to_string(i) + ".jpg")).string();
  Run(state, line);
  state.counters["files"] = kBatchFiles;
}

void BM_CliBatchAllCores(benchmark::State& state) {
  Batch(state, std::max(1u, std::thread::hardware_concurrency()));
  state.counters["jobs"] = std::max(1u, std::thread::hardware_concurrency());
}

void BM_CliBatchOneJob(benchmark::State& state) {
  Batch(state, 1);
}

} // namespace

BENCHMARK(BM_CliInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliBatchAllCores)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CliBatchOneJob)->Unit(benchmark::kMillisecond)->Iterations(2);
QB_BENCH_PEER("BM_CliInfo", "BM_IdentifyInfo");
QB_BENCH_PEER("BM_CliBatchAllCores", "BM_CliBatchOneJob");
QB_BENCH_MAIN();
