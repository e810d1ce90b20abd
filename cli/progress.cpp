/*
 * Keeps one stderr line up to date by rewriting it in place. The bar is redrawn under a lock by
 * whichever thread reports a step, while the notice runs its own thread, which waits on a
 * condition variable until the destructor wakes and joins it. Both test for a terminal once, at
 * construction.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace qbcli {

namespace {
constexpr int kBarWidth = 30;
}

Progress::Progress(int total, std::string label)
    : fTotal(total), fLabel(std::move(label)), fShown(total > 0 && isatty(STDERR_FILENO)) {
  std::lock_guard<std::mutex> hold(fLock);
  Draw();
}

Progress::~Progress() {
  if (fShown) std::fputs("\n", stderr);
}

void Progress::Step() {
  std::lock_guard<std::mutex> hold(fLock);
  ++fDone;
  Draw();
}

void Progress::Message(const std::string& line) {
  std::lock_guard<std::mutex> hold(fLock);
  Clear();
  // Printed even when no bar is shown, so redirected output still gets the line.
  std::fprintf(stderr, "%s\n", line.c_str());
  Draw();
}

void Progress::Clear() {
  if (fShown) std::fputs("\r\033[K", stderr);
}

// Callers hold fLock. fShown implies a positive total, so the division cannot be by zero.
void Progress::Draw() {
  if (!fShown) return;
  const int filled = int(int64_t(kBarWidth) * fDone / fTotal);
  std::string bar(size_t(filled), '#');
  bar.resize(kBarWidth, '.');
  std::string eta = "--";
  if (fDone > 0) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    // Average time per step times the steps left, rounded: 4 of 10 done in 10 s gives 15 s.
    const long seconds = long(elapsed / fDone * (fTotal - fDone) + 0.5);
    eta = seconds >= 60 ? std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s"
                        : std::to_string(seconds) + "s";
  }
  std::fprintf(stderr, "\r[%s] %d/%d %s, ETA %s\033[K", bar.c_str(), fDone, fTotal, fLabel.c_str(),
               eta.c_str());
  std::fflush(stderr);
}

SlowJobNotice::SlowJobNotice(std::string what) : fWhat(std::move(what)) {
  if (isatty(STDERR_FILENO)) fThread = std::thread([this] { Watch(); });
}

SlowJobNotice::~SlowJobNotice() {
  if (!fThread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(fLock);
    // Set under the lock, or Watch could miss the wake-up between testing the flag and sleeping.
    fFinished = true;
  }
  fDone.notify_all();
  fThread.join();
  if (fShown) std::fputs("\r\033[K", stderr);
}

void SlowJobNotice::Watch() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(fLock);
  // A job that ends within the first second prints nothing.
  if (fDone.wait_for(hold, std::chrono::seconds(1), [this] { return fFinished; })) return;
  do {
    const long seconds =
        long(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fprintf(stderr, "\r%s, %lds\033[K", fWhat.c_str(), seconds);
    std::fflush(stderr);
    fShown = true;
  } while (!fDone.wait_for(hold, std::chrono::milliseconds(500), [this] { return fFinished; }));
}

} // namespace qbcli
