#include "pixjob.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <thread>

#include "io/pixio.h"

namespace {
// How often the GUI side looks at the work's progress and the user's cancel request.
constexpr int kPollMs = 15;
} // namespace

bool RunBackgroundJob(const std::function<void(TBackgroundJob& Job)>& Work,
                      const TBackgroundJobHooks& Hooks) {
  TBackgroundJob job;
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  QEventLoop loop;

  if (Hooks.BusyCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  std::thread worker([&] {
    try {
      Work(job);
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true, std::memory_order_release);
    // Wakes the loop at once instead of at its next poll.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });

  int shownPercent = -1;
  auto poll = [&] {
    if (Hooks.Cancelled && !job.CancelRequested && Hooks.Cancelled())
      job.CancelRequested.store(true);
    const int percent = job.Percent.load(std::memory_order_relaxed);
    if (percent != shownPercent && Hooks.Progress) Hooks.Progress(percent);
    shownPercent = percent;
    if (done.load(std::memory_order_acquire)) loop.quit();
  };
  QTimer timer;
  timer.setInterval(kPollMs);
  QObject::connect(&timer, &QTimer::timeout, &loop, poll);
  timer.start();
  // A quit posted before exec() starts is still delivered; the check covers a finished job.
  while (!done.load(std::memory_order_acquire)) loop.exec();
  worker.join();
  timer.stop();
  poll(); // the final percentage
  if (Hooks.BusyCursor) QApplication::restoreOverrideCursor();
  if (failure) std::rethrow_exception(failure);
  return !job.CancelRequested.load();
}

TJobProgressBinding BindJobProgress(pixkit::TPixIO& IO, TBackgroundJob& Job) {
  return TJobProgressBinding(IO.OnProgress, [&IO, &Job](void*, int Percent) {
    Job.Percent.store(Percent, std::memory_order_relaxed);
    if (JobStopRequested(Job)) IO.SetAborting(true);
  });
}
