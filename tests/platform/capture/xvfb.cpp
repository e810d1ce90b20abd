/*
 * Launches an X server as a child process and ties its life to one object. The constructor finds
 * the program on PATH, then walks the display numbers until Start succeeds once, which records the
 * pid and the display name. If nothing starts, fPid keeps its -1, fProblem holds the reason, and
 * the destructor has nothing to kill.
 */
#include "xvfb.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A cheap filter, not a reservation: another server can still take the display afterwards, in
// which case Start fails and the constructor tries the next number.
bool DisplayInUse(int display) {
  std::string n = std::to_string(display);
  return std::filesystem::exists("/tmp/.X" + n + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + n);
}

} // namespace

TXvfb::TXvfb(int Width, int Height, int Depth) {
  std::string program = FindXvfb();
  if (program.empty()) {
    fProblem = "Xvfb is not installed";
    return;
  }
  std::string screen =
      std::to_string(Width) + "x" + std::to_string(Height) + "x" + std::to_string(Depth);
  for (int display = 150; display < 250; ++display) {
    if (DisplayInUse(display)) continue;
    if (Start(program, display, screen)) return;
  }
  fProblem = "Xvfb would not start on any display from :150 to :249";
}

// Starts Xvfb and waits until it reports, through -displayfd, that it accepts connections.
bool TXvfb::Start(const std::string& Program, int Display, const std::string& Screen) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  std::string name = ":" + std::to_string(Display), fd = std::to_string(ready[1]);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a crashed test
    close(ready[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(Program.c_str(), "Xvfb", name.c_str(), "-screen", "0", Screen.c_str(), "-dpi", "96",
          "-nolisten", "tcp", "-br", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or read would never see end of file when the child
  // exits early.
  close(ready[1]);
  char c;
  bool started = false;
  // The server writes its display number and a newline, such as "150\n"; the digits are skipped.
  while (read(ready[0], &c, 1) == 1) {
    if (c == '\n') {
      started = true;
      break;
    }
  }
  close(ready[0]);
  if (!started) { // it exited: the display was taken meanwhile, or Xvfb cannot run here
    waitpid(pid, nullptr, 0);
    return false;
  }
  fPid = pid;
  fName = name;
  return true;
}

TXvfb::~TXvfb() {
  if (fPid <= 0) return;
  kill(fPid, SIGTERM);
  // Reaps the child, so no zombie stays behind.
  waitpid(fPid, nullptr, 0);
}
