// How long the window's event loop stands still while a very large PNG opens, next to the same
// file read by a plain load on the GUI thread (how the window read it before loading moved to a
// worker thread). The counter max_gap_ms is the longest time between two turns of the event
// loop; it should stay below 100 ms for the window.
//   bench_window [--benchmark_filter=...] [side]      (offscreen platform; side default 16384)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

#include "Unit1.h"
#include "io/pixio.h"
#include "model/tioparams.h"

namespace {
using namespace pixkit;

int gSide = 16384;

// A gradient PNG of gSide x gSide pixels, written once.
const QString& BigPng() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = dir.path() + "/big.png";
    TPixIO io;
    TPxBitmap& b = *io.PxBitmap();
    b.Allocate(gSide, gSide, px24RGB);
    for (int y = 0; y < gSide; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int x = 0; x < gSide * 3; ++x) row[x] = uint8_t(x * 7 + y);
    }
    io.Params().PNG_Compression = 1;
    io.SaveToFile(p.toStdString());
    return p;
  }();
  return path;
}

// Records the longest pause between two turns of the event loop while it lives.
class TGapMeter {
public:
  TGapMeter() {
    fTimer.setInterval(0);
    QObject::connect(&fTimer, &QTimer::timeout,
                     [this] { fMaxGap = std::max(fMaxGap, fClock.restart()); });
    fClock.start();
    fTimer.start();
  }
  double MaxGapMs() {
    fMaxGap = std::max(fMaxGap, fClock.elapsed()); // a gap that lasted to the end counts too
    return double(fMaxGap);
  }

private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fMaxGap = 0;
};

void BM_WindowOpen(benchmark::State& state) {
  const QString& path = BigPng();
  double worst = 0;
  for (auto _ : state) {
    TForm1 form;
    form.show();
    TGapMeter meter;
    form.OpenFile(path);
    worst = std::max(worst, meter.MaxGapMs());
    if (form.RowCount() != 1) state.SkipWithError("the file did not open");
  }
  state.counters["max_gap_ms"] = worst;
}

// Peer: the same read, the copy into the viewer and the list entry, on the GUI thread.
void BM_PlainLoadOnGuiThread(benchmark::State& state) {
  const QString& path = BigPng();
  double worst = 0;
  for (auto _ : state) {
    TGapMeter meter;
    TPixIO io;
    io.LoadFromFile(path.toStdString(), true);
    TPxBitmap viewer(*io.PxBitmap());
    TPxBitmap entry(viewer);
    benchmark::DoNotOptimize(entry.Scanline(0));
    worst = std::max(worst, meter.MaxGapMs());
  }
  state.counters["max_gap_ms"] = worst;
}

BENCHMARK(BM_WindowOpen)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainLoadOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); // no settings of the user's
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (argc > 1) gSide = std::max(1, std::atoi(argv[1]));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
