// A window manager (openbox) on a private X server for one test run, ready when the constructor
// returns (it has set _NET_SUPPORTING_WM_CHECK), stopped by the destructor.
#pragma once

#include <string>
#include <sys/types.h>

class TWindowManager {
public:
  explicit TWindowManager(const std::string& Display);
  ~TWindowManager();
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  bool Running() const { return fPid > 0; }
  const std::string& Problem() const { return fProblem; }

private:
  pid_t fPid = -1;
  std::string fProblem;
};
