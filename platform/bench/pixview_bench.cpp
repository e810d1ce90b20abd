// Viewer costs next to a plain copy of the frame's pixels: showing a new frame (copy into the
// viewer, display conversion, first paint at fit zoom, no fade-in) and repainting.
//   pixview_bench [--benchmark_filter=...]     (runs on the offscreen platform)
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

#include "pixview.h"
#include "pixviewrender.h"

namespace {
using namespace pixkit;

// The byte pattern varies along both axes and wraps at 256, so the content is the same in each
// run: x = 40, y = 5 gives 285, stored as 29.
std::unique_ptr<TPxBitmap> Frame(int side) {
  auto b = std::make_unique<TPxBitmap>(side, side, px24RGB);
  for (int y = 0; y < side; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < side * 3; ++x) row[x] = uint8_t(x * 7 + y);
  }
  return b;
}

// One viewer serves all the viewer benchmarks. It is built on first use, because a widget needs
// the QApplication that main creates, and it is never deleted. Settings changed by one benchmark
// carry over to the next.
TPixView& View() {
  static TPixView* view = [] {
    auto* v = new TPixView;
    v->resize(1000, 800);
    v->SetBackgroundStyle(iebsSolid);
    v->SetAutoFit(true);
    return v;
  }();
  return *view;
}

// Keeps one frame for sides up to 4096 and one for larger ones, so repeated runs do not rebuild
// them. Asking for another side in the same slot replaces the frame and invalidates earlier
// references.
const TPxBitmap& Source(int side) {
  static std::unique_ptr<TPxBitmap> frames[2];
  std::unique_ptr<TPxBitmap>& f = frames[side > 4096 ? 1 : 0];
  if (!f || f->Width() != side) f = Frame(side);
  return *f;
}

// The baseline for the other figures: at side 4096 it copies 4096 * 4096 * 3 = 50331648 bytes per
// pass.
void BM_CopyPixels(benchmark::State& state) {
  const int side = int(state.range(0));
  const size_t bytes = size_t(side) * side * 3;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    // These two calls keep the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ShowFrame(benchmark::State& state) {
  const TPxBitmap& source = Source(int(state.range(0)));
  TPixView& view = View();
  for (auto _ : state) {
    view.PxBitmap().Assign(source);
    view.Update();
    // Rendering inside the loop makes the first paint of the new frame part of the measured time.
    benchmark::DoNotOptimize(view.RenderToImage());
  }
}

// The two parts of showing a frame: the copy into the viewer and the display conversion.
void BM_AssignOnly(benchmark::State& state) {
  const TPxBitmap& source = Source(int(state.range(0)));
  TPxBitmap target;
  for (auto _ : state) {
    target.Assign(source);
    benchmark::DoNotOptimize(target.Scanline(0));
  }
}

// Each pass converts into a new picture, so its allocation is timed too; BM_ConvertReuse is the
// counterpart that hands the old picture back.
void BM_ConvertOnly(benchmark::State& state) {
  TPxBitmap copy(Source(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(pixview::ConvertToImage(copy, false));
}

void BM_ConvertReuse(benchmark::State& state) {
  TPxBitmap copy(Source(int(state.range(0))));
  QImage picture;
  for (auto _ : state) {
    // The previous picture is moved in, so no second reference to its pixels remains that would
    // force Qt to detach them.
    picture = pixview::ConvertToImage(copy, false, 1, std::move(picture));
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// The area-averaged picture of a quarter of the size that a fit zoom draws from.
void BM_ReduceByFour(benchmark::State& state) {
  TPxBitmap copy(Source(int(state.range(0))));
  QImage picture;
  for (auto _ : state) {
    picture = pixview::ReduceToImage(copy, false, 4, std::move(picture));
    benchmark::DoNotOptimize(picture.constBits());
  }
}

// The frame is rendered once before the loop, so the work of a first paint stays out of the
// repaint figure.
void BM_RepaintFit(benchmark::State& state) {
  TPixView& view = View();
  view.PxBitmap().Assign(Source(int(state.range(0))));
  view.Update();
  view.SetAutoFit(true);
  view.RenderToImage();
  for (auto _ : state) benchmark::DoNotOptimize(view.RenderToImage());
}

void BM_Repaint400(benchmark::State& state) {
  TPixView& view = View();
  view.PxBitmap().Assign(Source(int(state.range(0))));
  view.Update();
  view.SetAutoFit(false);
  view.SetZoom(400);
  // Half the side on both axes places the origin inside the frame: 2048, 2048 for side 4096.
  view.SetViewOrigin(QPointF(state.range(0) / 2.0, state.range(0) / 2.0));
  view.RenderToImage();
  for (auto _ : state) benchmark::DoNotOptimize(view.RenderToImage());
  // The viewer is shared, and BM_ShowFrame relies on fit zoom without setting it itself.
  view.SetAutoFit(true);
}

BENCHMARK(BM_CopyPixels)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
// MinTime asks for at least 2 seconds of measuring.
BENCHMARK(BM_ShowFrame)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AssignOnly)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOnly)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertReuse)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceByFour)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintFit)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint400)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin while it is being
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Benchmarks were registered during static initialisation, but their bodies run only from
  // RunSpecifiedBenchmarks, when the application object exists.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
