// Parallel loops over row bands and over independent items, run on one fixed pool of worker
// threads that is started on first use and sized to the cores the process may run on.
//
// The calling thread always takes part, so a loop makes progress even when every worker is busy
// with other callers' loops. A loop started from inside another loop's body runs inline on the
// thread that started it: the outer loop already keeps the cores busy, and inline nesting can
// never wait on itself. The split into bands depends only on the arguments, never on which
// threads are free, so a body that writes only its own rows gives the same bytes whatever the
// number of threads.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace pixkit {

// Cores the process may run on (its CPU affinity), at least 1.
int PxHardwareThreads();

// Band body: handles items [First, Last).
using TPxBandFn = void (*)(void* Context, int64_t First, int64_t Last);

// Splits [0, Count) into Bands contiguous bands of nearly equal size (band k covers
// [k * Count / Bands, (k + 1) * Count / Bands)) and runs them on at most Threads threads,
// the caller included. Returns when every band has finished; the first exception a band threw is
// rethrown here after the others have finished. Threads <= 1, Bands <= 1 or a nested call runs
// every band in order on the calling thread.
void PxRunBands(int64_t Count, int64_t Bands, int Threads, TPxBandFn Body, void* Context);

// Number of bands for Count items when each band should hold at least MinBand items and there
// is no point in more bands than threads: min(Threads, Count / MinBand), at least 1.
int64_t PxBandCount(int64_t Count, int Threads, int64_t MinBand);

// Body(First, Last) over [0, Count) in at most Threads bands of at least MinBand items each.
template <class F> void PxParallelFor(int64_t Count, int Threads, int64_t MinBand, F&& Body) {
  if (Count <= 0) return;
  using Fn = std::remove_reference_t<F>;
  auto run = [](void* c, int64_t first, int64_t last) { (*static_cast<Fn*>(c))(first, last); };
  PxRunBands(Count, PxBandCount(Count, Threads, MinBand), Threads, run,
             const_cast<void*>(static_cast<const void*>(&Body)));
}

// Body(Index) for every index of [0, Count), one item at a time, taken in order by whichever of
// at most Threads threads is free: for items of very different cost (files of a batch).
template <class F> void PxParallelForEach(int64_t Count, int Threads, F&& Body) {
  if (Count <= 0) return;
  using Fn = std::remove_reference_t<F>;
  auto run = [](void* c, int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) (*static_cast<Fn*>(c))(i);
  };
  PxRunBands(Count, Count, Threads, run, const_cast<void*>(static_cast<const void*>(&Body)));
}

// True on a thread that is running a band of some loop (a nested loop would run inline there).
bool PxInParallelBand();

} // namespace pixkit
