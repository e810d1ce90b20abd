// Entry of the window's capture tests: a private Xvfb for the whole run, Qt on it (xcb), and a
// scratch home folder so that the desktop folder and the settings file are the test's own.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "capture_gui_test.h"
#include "xvfb.h"

namespace {
std::unique_ptr<TXvfb> gServer;
}

const TXvfb* CaptureGuiServer() {
  return gServer && gServer->Running() ? gServer.get() : nullptr;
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
  if (!listing) gServer = std::make_unique<TXvfb>(kGuiScreenW, kGuiScreenH, 24);
  if (CaptureGuiServer()) {
    qputenv("DISPLAY", gServer->Name().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen"); // the tests skip themselves
  }
  int result;
  {
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result; // the server goes last, after every connection to it has closed
}
