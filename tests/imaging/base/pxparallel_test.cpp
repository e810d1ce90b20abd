// The worker pool and its loops: coverage of every item exactly once, bands that depend only on
// the arguments, real concurrency, exceptions, nesting, several callers at once, and the
// thread cap of the settings object.
#include "base/pxparallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/pxsettings.h"

using namespace pixkit;

namespace {

struct Band {
  int64_t first, last;
  bool operator<(const Band& o) const { return first < o.first; }
  bool operator==(const Band& o) const { return first == o.first && last == o.last; }
};

std::vector<Band> RecordBands(int64_t count, int threads, int64_t minBand) {
  std::mutex m;
  std::vector<Band> bands;
  PxParallelFor(count, threads, minBand, [&](int64_t first, int64_t last) {
    std::lock_guard lock(m);
    bands.push_back({first, last});
  });
  std::sort(bands.begin(), bands.end());
  return bands;
}

TEST(PxParallel, BandsCoverEveryItemOnceAndDependOnlyOnTheArguments) {
  struct Case {
    int64_t count;
    int threads;
    int64_t minBand;
    int64_t bands; // expected band count
  };
  const Case cases[] = {
      {1000, 4, 1, 4}, {1000, 4, 300, 3}, {1000, 4, 2000, 1}, {3, 8, 1, 3},       {7, 3, 1, 3},
      {1, 16, 1, 1},   {1000, 1, 1, 1},   {1000, 0, 1, 1},    {1001, 16, 10, 16}, {100, 64, 1, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " items, " << c.threads << " threads, min " << c.minBand);
    EXPECT_EQ(PxBandCount(c.count, c.threads, c.minBand), c.bands);
    const std::vector<Band> bands = RecordBands(c.count, c.threads, c.minBand);
    ASSERT_EQ(int64_t(bands.size()), c.bands);
    int64_t next = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
      EXPECT_EQ(bands[k].first, next);
      EXPECT_EQ(bands[k].last, (int64_t(k) + 1) * c.count / c.bands);
      EXPECT_LT(bands[k].first, bands[k].last);
      next = bands[k].last;
    }
    EXPECT_EQ(next, c.count);
    // The same arguments give the same bands on every run.
    EXPECT_EQ(RecordBands(c.count, c.threads, c.minBand), bands);
  }
  EXPECT_TRUE(RecordBands(0, 4, 1).empty());
}

TEST(PxParallel, ForEachVisitsEveryIndexOnce) {
  std::vector<std::atomic<int>> seen(257);
  PxParallelForEach(257, 8, [&](int64_t i) { seen[size_t(i)]++; });
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << i;
}

// Two bands that each wait for the other can only both finish when they run at the same time.
TEST(PxParallel, BandsRunConcurrently) {
  if (PxHardwareThreads() < 2) GTEST_SKIP() << "one core: nothing runs concurrently";
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool bothSeen = true;
  std::set<std::thread::id> ids;
  PxParallelFor(2, 2, 1, [&](int64_t, int64_t) {
    std::unique_lock lock(m);
    ids.insert(std::this_thread::get_id());
    ++arrived;
    cv.notify_all();
    // A deadlock guard only: with a working pool the partner arrives at once.
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 2; }))
      bothSeen = false;
  });
  EXPECT_TRUE(bothSeen);
  EXPECT_EQ(ids.size(), 2u);
}

TEST(PxParallel, FirstExceptionReachesTheCallerAfterEveryBandRan) {
  for (int threads : {1, 4}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(PxParallelFor(8, threads, 1,
                               [&](int64_t first, int64_t) {
                                 ++ran;
                                 if (first == 0) throw std::runtime_error("band 0");
                               }),
                 std::runtime_error);
    // One thread runs a single band; otherwise the other bands still finish.
    EXPECT_EQ(ran.load(), threads == 1 ? 1 : 4) << threads;
  }
  // The pool is still usable afterwards.
  EXPECT_EQ(RecordBands(100, 4, 1).size(), 4u);
}

TEST(PxParallel, NestedLoopsRunInlineOnTheirBandsThread) {
  std::atomic<int> mismatches{0}, total{0};
  EXPECT_FALSE(PxInParallelBand());
  PxParallelFor(4, 4, 1, [&](int64_t, int64_t) {
    if (!PxInParallelBand()) ++mismatches;
    const auto outer = std::this_thread::get_id();
    PxParallelFor(16, 4, 1, [&](int64_t first, int64_t last) {
      if (std::this_thread::get_id() != outer) ++mismatches;
      total += int(last - first);
    });
  });
  EXPECT_FALSE(PxInParallelBand());
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(total.load(), 4 * 16);
}

TEST(PxParallel, SeveralCallersShareThePool) {
  constexpr int kCallers = 6, kItems = 5000;
  std::vector<std::vector<int>> out(kCallers, std::vector<int>(kItems, 0));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round)
        PxParallelFor(kItems, 8, 16, [&](int64_t first, int64_t last) {
          for (int64_t i = first; i < last; ++i) out[size_t(c)][size_t(i)] += int(i) + c;
        });
    });
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c)
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(out[size_t(c)][size_t(i)], 20 * (i + c)) << c;
}

TEST(PxParallel, ThreadCapOfTheSettings) {
  const int saved = PxGlobals().MaxThreads;
  PxGlobals().MaxThreads = 0;
  EXPECT_EQ(PxThreadLimit(), PxHardwareThreads());
  PxGlobals().MaxThreads = 3;
  EXPECT_EQ(PxThreadLimit(), 3);

  // Rows of 1 KiB: at least 65 rows per band, at most four bands per thread.
  std::atomic<int> bands{0};
  PxParallelRows(1000, 1024, [&](int, int) { ++bands; });
  EXPECT_EQ(bands.load(), 12);
  bands = 0;
  PxParallelRows(300, 1024, [&](int, int) { ++bands; });
  EXPECT_EQ(bands.load(), 4);

  // A cap of 1 keeps everything on the caller, in one band.
  PxGlobals().MaxThreads = 1;
  bands = 0;
  const auto caller = std::this_thread::get_id();
  bool onCaller = true;
  PxParallelRows(1000, 1024, [&](int first, int last) {
    ++bands;
    onCaller = onCaller && std::this_thread::get_id() == caller && first == 0 && last == 1000;
  });
  EXPECT_EQ(bands.load(), 1);
  EXPECT_TRUE(onCaller);
  PxGlobals().MaxThreads = saved;
}

} // namespace
