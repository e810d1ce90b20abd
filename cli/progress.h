// quiverbook-cli: a progress bar on stderr (count and ETA), drawn only when stderr is a
// terminal, so scripts and logs see nothing of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qbcli {

class Progress {
public:
  // Total: the number of steps; Label: what is counted ("files", "frames").
  Progress(int total, std::string label);
  ~Progress(); // ends the bar's line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more step done; safe to call from several threads.
  void Step();
  // Prints a line above the bar (a failure reason), so the two do not mix; thread-safe.
  void Message(const std::string& line);

private:
  void Draw();
  void Clear();

  const int fTotal;
  const std::string fLabel;
  const bool fShown;
  int fDone = 0;
  std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
  std::mutex fLock;
};

// For one job with no steps to count: once it has run for a second, says on a terminal what is
// running and for how long, until the object goes away. Silent when stderr is not a terminal.
class SlowJobNotice {
public:
  explicit SlowJobNotice(std::string what);
  ~SlowJobNotice();
  SlowJobNotice(const SlowJobNotice&) = delete;
  SlowJobNotice& operator=(const SlowJobNotice&) = delete;

private:
  void Watch();

  const std::string fWhat;
  std::mutex fLock;
  std::condition_variable fDone;
  bool fFinished = false;
  bool fShown = false;
  std::thread fThread;
};

} // namespace qbcli
