#include "base/pxparallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pixkit {

namespace {

thread_local int tBandDepth = 0; // > 0 while this thread runs a band of a parallel loop

struct BandScope {
  BandScope() { ++tBandDepth; }
  ~BandScope() { --tBandDepth; }
};

int CountCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// One loop in flight. Counters other than `next` are guarded by the pool's mutex.
struct Job {
  int64_t count = 0;
  int64_t bands = 0;
  TPxBandFn body = nullptr;
  void* context = nullptr;
  int helperLimit = 0;          // workers that may join besides the caller
  std::atomic<int64_t> next{0}; // next band to hand out
  int64_t finished = 0;         // bands done
  int helpers = 0;              // workers inside RunSome right now
  std::exception_ptr error;     // first exception of a band

  bool Open() const { return next.load(std::memory_order_relaxed) < bands; }

  // Takes bands until none is left; returns how many it ran. The first exception is kept in
  // `failure` and the remaining bands still run, so the caller's wait always ends.
  int64_t RunSome(std::exception_ptr& failure) {
    int64_t ran = 0;
    for (int64_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < bands; ++ran) {
      try {
        body(context, k * count / bands, (k + 1) * count / bands);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    return ran;
  }
};

class Pool {
public:
  static Pool& Instance() {
    // Never destroyed: workers may still be parked in it while the process exits.
    static Pool* pool = new Pool(CountCores() - 1);
    return *pool;
  }

  void Run(Job& job) {
    {
      std::lock_guard lock(fMutex);
      fQueue.push_back(&job);
    }
    if (job.helperLimit >= int(fWorkers.size()))
      fWork.notify_all();
    else
      for (int i = 0; i < job.helperLimit; ++i) fWork.notify_one();

    std::exception_ptr failure;
    int64_t ran;
    {
      BandScope scope;
      ran = job.RunSome(failure);
    }
    std::unique_lock lock(fMutex);
    Finish(job, ran, failure);
    fDone.wait(lock, [&] { return job.finished == job.bands && job.helpers == 0; });
    const auto it = std::find(fQueue.begin(), fQueue.end(), &job);
    if (it != fQueue.end()) fQueue.erase(it);
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
  }

  int Workers() const { return int(fWorkers.size()); }

private:
  explicit Pool(int workers) {
    for (int i = 0; i < workers; ++i) fWorkers.emplace_back([this] { WorkerLoop(); });
    for (auto& t : fWorkers) t.detach();
  }

  static void Finish(Job& job, int64_t ran, const std::exception_ptr& failure) {
    job.finished += ran;
    if (failure && !job.error) job.error = failure;
  }

  void WorkerLoop() {
    tBandDepth = 1; // loops started from a band on a worker run inline
    std::unique_lock lock(fMutex);
    for (;;) {
      fWork.wait(lock, [&] { return !fQueue.empty(); });
      Job* job = fQueue.front();
      if (!job->Open() || job->helpers >= job->helperLimit) {
        fQueue.pop_front(); // its remaining bands are in the hands of those already on it
        continue;
      }
      ++job->helpers;
      lock.unlock();
      std::exception_ptr failure;
      const int64_t ran = job->RunSome(failure);
      lock.lock();
      Finish(*job, ran, failure);
      --job->helpers;
      fDone.notify_all();
    }
  }

  std::mutex fMutex;
  std::condition_variable fWork;
  std::condition_variable fDone;
  std::deque<Job*> fQueue;
  std::vector<std::thread> fWorkers;
};

} // namespace

int PxHardwareThreads() {
  static const int cores = CountCores();
  return cores;
}

bool PxInParallelBand() {
  return tBandDepth > 0;
}

int64_t PxBandCount(int64_t Count, int Threads, int64_t MinBand) {
  if (Count <= 0 || Threads <= 1) return 1;
  const int64_t byWork = Count / std::max<int64_t>(MinBand, 1);
  return std::clamp<int64_t>(byWork, 1, Threads);
}

void PxRunBands(int64_t Count, int64_t Bands, int Threads, TPxBandFn Body, void* Context) {
  if (Count <= 0) return;
  Bands = std::clamp<int64_t>(Bands, 1, Count);
  Job job;
  job.count = Count;
  job.bands = Bands;
  job.body = Body;
  job.context = Context;
  if (Bands == 1 || Threads <= 1) {
    Body(Context, 0, Count);
    return;
  }
  const bool inlineOnly = tBandDepth > 0;
  Pool* pool = inlineOnly ? nullptr : &Pool::Instance();
  if (pool)
    job.helperLimit = int(std::min<int64_t>({int64_t(Threads) - 1, Bands - 1, pool->Workers()}));
  if (job.helperLimit <= 0) { // nested, or no worker to share with: the same bands in order
    std::exception_ptr failure;
    {
      BandScope scope;
      job.RunSome(failure);
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  pool->Run(job);
}

} // namespace pixkit
