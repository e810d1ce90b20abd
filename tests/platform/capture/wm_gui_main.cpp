// Entry of the window's tests that need a window manager: a private Xvfb with openbox on it for
// the whole run, Qt on it (xcb), and a scratch home folder. Without Xvfb or openbox the tests
// skip themselves.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "windowmanager.h"
#include "wm_gui_test.h"
#include "xvfb.h"

namespace {
std::unique_ptr<TXvfb> gServer;
std::unique_ptr<TWindowManager> gManager;
std::string gProblem;
} // namespace

const std::string* WindowManagerProblem() {
  return gManager && gManager->Running() ? nullptr : &gProblem;
}

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  QTemporaryDir home;
  QDir(home.path()).mkpath("Desktop");
  QDir(home.path()).mkpath(".config");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  qputenv("XDG_DESKTOP_DIR", (home.path() + "/Desktop").toUtf8());
  if (!listing) {
    // QB_WM_SCREEN=WxH picks another screen size (the run at a 2x scale needs a larger one).
    int w = kWmScreenW, h = kWmScreenH;
    if (const char* size = std::getenv("QB_WM_SCREEN")) std::sscanf(size, "%dx%d", &w, &h);
    gServer = std::make_unique<TXvfb>(w, h, 24);
    if (gServer->Running()) {
      gManager = std::make_unique<TWindowManager>(gServer->Name());
      gProblem = gManager->Problem();
    } else {
      gProblem = gServer->Problem();
    }
  }
  if (!WindowManagerProblem()) {
    qputenv("DISPLAY", gServer->Name().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int result;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  gManager.reset(); // the manager and the server go last, after Qt's connection has closed
  return result;
}
