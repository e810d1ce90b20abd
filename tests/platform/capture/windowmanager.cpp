/*
 * Runs openbox as a child process on the given display and waits until it has announced itself.
 * The constructor forks, then polls by turns for the child's early exit and for the property on
 * the root window. Success sets fPid, failure only fProblem, and the destructor stops and reaps
 * the child only if fPid was set.
 */
#include "windowmanager.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// True once a window manager has announced itself on the root window.
bool ManagerAnnounced(const std::string& Name) {
  Display* d = XOpenDisplay(Name.c_str());
  if (!d) return false;
  // With True the atom is not created: 0 means nobody has used the name yet.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != 0) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == 0 &&
        data) {
      found = items == 1;
      XFree(data);
    }
  }
  XCloseDisplay(d);
  return found;
}
} // namespace

TWindowManager::TWindowManager(const std::string& Display) {
  const pid_t pid = fork();
  if (pid < 0) {
    fProblem = "fork failed";
    return;
  }
  if (pid == 0) {
    // Ends openbox even if the test process dies without running the destructor.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setenv("DISPLAY", Display.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fProblem = "openbox is not installed or would not start";
      return;
    }
    if (ManagerAnnounced(Display)) {
      fPid = pid;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reaped here, because fPid stays -1 and the destructor will do nothing.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fProblem = "openbox did not announce itself within 5 s";
}

TWindowManager::~TWindowManager() {
  if (fPid <= 0) return;
  kill(fPid, SIGTERM);
  waitpid(fPid, nullptr, 0);
}
