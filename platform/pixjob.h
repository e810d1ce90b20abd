// Long work off the GUI thread: RunBackgroundJob runs a function on a worker thread while the
// calling (GUI) thread keeps its event loop going, so the window repaints and timers fire. It
// returns when the work has ended, so the caller reads the results as after a plain call.
//
// The caller keeps the user from changing what the work reads or writes while it runs (the
// window filters user input during a long loop); the work itself touches no widget.
#pragma once

#include <atomic>
#include <functional>

namespace pixkit {
class TPixIO;
}

struct TBackgroundJob {
  // Written by the work: its progress in percent (0..100), -1 while it has none to tell.
  std::atomic<int> Percent{-1};
  // Set by the GUI side when the user asks to stop; the work checks it and ends early.
  std::atomic<bool> CancelRequested{false};
};

struct TBackgroundJobHooks {
  // Polled on the GUI thread while the work runs; true asks the work to stop.
  std::function<bool()> Cancelled;
  // Called on the GUI thread when the work's percentage changes.
  std::function<void(int Percent)> Progress;
  // Show the busy cursor while the work runs.
  bool BusyCursor = true;
};

// Runs Work(Job) on a worker thread and waits for it with the event loop running. An exception
// that Work raises is raised again here. Returns false when a stop was asked for (the work has
// ended either way).
bool RunBackgroundJob(const std::function<void(TBackgroundJob& Job)>& Work,
                      const TBackgroundJobHooks& Hooks = {});

// True once the GUI side asked Job to stop. The work checks it between steps; the progress event
// of a reader or writer checks it to end the read or write.
inline bool JobStopRequested(const TBackgroundJob& Job) {
  return Job.CancelRequested.load(std::memory_order_relaxed);
}

// Sets Callback to Value for the life of the object and puts the previous one back when it
// ends, also when the work raises, so no callback outlives the job it reports to.
template <class Fn> class TScopedCallback {
public:
  TScopedCallback(Fn& Callback, Fn Value) : fCallback(Callback), fPrevious(std::move(Callback)) {
    fCallback = std::move(Value);
  }
  ~TScopedCallback() { fCallback = std::move(fPrevious); }
  TScopedCallback(const TScopedCallback&) = delete;
  TScopedCallback& operator=(const TScopedCallback&) = delete;

private:
  Fn& fCallback;
  Fn fPrevious;
};

using TJobProgressBinding = TScopedCallback<std::function<void(void* Sender, int Percent)>>;

// Routes the progress of IO's loads and saves into Job, and stops them when Job is cancelled,
// for the life of the returned binding.
[[nodiscard]] TJobProgressBinding BindJobProgress(pixkit::TPixIO& IO, TBackgroundJob& Job);
