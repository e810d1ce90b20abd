// The progress record handed to every reader and writer.
#pragma once

#include <functional>

namespace pixkit {

// Progress callback: (sender, percentage).
using TPxProgressEvent = std::function<void(void* Sender, int Percent)>;

struct TProgressRec {
  TProgressRec(bool& abortingFlag) : Aborting(abortingFlag) {}

  TPxProgressEvent OnProgress;
  void* Sender = nullptr;
  int val = 0;
  int tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool& Aborting; // the caller's flag: true means failed or cancelled

  // Reports a percentage; exceptions from the callback are swallowed. Returns true while the
  // codec may go on (Aborting is false).
  bool Report(int percent) {
    if (OnProgress) {
      try {
        OnProgress(Sender, percent);
      } catch (...) {
      }
    }
    return !Aborting;
  }
};

} // namespace pixkit
