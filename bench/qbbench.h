// Shared by the benchmarks: each one names the peer it is measured against, and the run ends with
// one line per pair giving our time over the peer's, e.g.
//   ours/peer = 0.83  BM_ReadPng/1 vs BM_LibpngRead/1
// (below 1: we are faster). Use QB_BENCH_PEER("BM_Ours", "BM_Peer") next to the BENCHMARK lines
// and QB_BENCH_MAIN() instead of BENCHMARK_MAIN() (or qbbench::RunBenchmarks in a main of your
// own). Runs are paired by their arguments (BM_Ours/1 with BM_Peer/1); a peer without arguments
// stands for every run of ours; a name with arguments ("BM_Ours/256") picks that run alone.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/qbfixture.h"

namespace qbbench {

inline std::vector<std::pair<std::string, std::string>>& Peers() {
  static std::vector<std::pair<std::string, std::string>> peers;
  return peers;
}

struct PeerRegistrar {
  PeerRegistrar(const char* ours, const char* peer) { Peers().emplace_back(ours, peer); }
};

// "BM_ReadPng/1/iterations:5/manual_time" -> {"BM_ReadPng", "/1"}: the function and its
// arguments, without the run options.
inline std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t slash = name.find('/');
  std::string args;
  size_t at = slash;
  while (at != std::string::npos) {
    const size_t next = name.find('/', at + 1);
    const std::string part = name.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    if (part.find(':') == std::string::npos && part != "manual_time" && part != "real_time")
      args += "/" + part;
    at = next;
  }
  return {name.substr(0, slash), args};
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      auto [function, args] = SplitName(run.benchmark_name());
      auto& [sum, count] = fTimes[function][args];
      sum += run.GetAdjustedRealTime();
      ++count;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [oursName, peerName] : Peers()) {
      const auto [ours, oursArgs] = SplitName(oursName);
      const auto [peer, peerArgs] = SplitName(peerName);
      const auto o = fTimes.find(ours), p = fTimes.find(peer);
      if (o == fTimes.end() || p == fTimes.end()) continue;
      for (const auto& [args, time] : o->second) {
        if (!oursArgs.empty() && args != oursArgs) continue;
        auto match = p->second.find(peerArgs.empty() ? args : peerArgs);
        if (match == p->second.end() && p->second.size() == 1 && p->second.begin()->first.empty())
          match = p->second.begin();
        if (match == p->second.end() || match->second.first <= 0) continue;
        const double ratio =
            (time.first / time.second) / (match->second.first / match->second.second);
        std::printf("ours/peer = %.2f  %s%s vs %s%s\n", ratio, ours.c_str(), args.c_str(),
                    peer.c_str(), match->first.c_str());
      }
    }
    std::fflush(stdout);
  }

private:
  // function -> arguments -> (sum of times, number of runs)
  std::map<std::string, std::map<std::string, std::pair<double, int>>> fTimes;
};

// Runs the selected benchmarks with the ratio lines at the end.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Pillow working on a file in a loop, timed inside Python so that the interpreter's start-up is
// not counted; hand each round's time to the state (register with ->UseManualTime()). Timed is
// the Python that is timed, with the file opened as `im`.
inline void PillowTimed(benchmark::State& state, const std::vector<uint8_t>& file,
                        const std::string& extension, const std::string& timed) {
  const std::string path = "/tmp/qb_bench_pillow_" + std::to_string(::getpid()) + extension;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::string command =
      "/usr/bin/python3 -c \"import sys, time; from PIL import Image\n"
      "t = time.perf_counter(); im = Image.open(sys.argv[1])\n" +
      timed + "\nprint(time.perf_counter() - t)\" " + path + " 2>/dev/null";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1 || seconds <= 0) {
      if (pipe) pclose(pipe);
      state.SkipWithError("Pillow not available");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
  }
  std::remove(path.c_str());
}

// Pillow decoding a file (its first frame).
inline void PillowDecode(benchmark::State& state, const std::vector<uint8_t>& file,
                         const std::string& extension) {
  PillowTimed(state, file, extension, "im.load()");
}

} // namespace qbbench

#define QB_BENCH_CONCAT2(a, b) a##b
#define QB_BENCH_CONCAT(a, b) QB_BENCH_CONCAT2(a, b)
#define QB_BENCH_PEER(ours, peer)                                                                  \
  static const qbbench::PeerRegistrar QB_BENCH_CONCAT(qbPeer_, __LINE__)(ours, peer)

#define QB_BENCH_MAIN()                                                                            \
  int main(int argc, char** argv) {                                                                \
    return qbbench::RunBenchmarks(argc, argv);                                                     \
  }                                                                                                \
  int main(int, char**)
