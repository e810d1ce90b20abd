// Test entry: one QApplication on the offscreen platform, English number formatting. The
// offscreen screen is 1920 x 1200 (its default, 800 x 600, is smaller than the window's design
// size, which the window would then shrink to fit).
#include <QApplication>
#include <QLocale>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include "guitest.h"

int main(int argc, char** argv) {
  QTemporaryFile screens;
  if (screens.open()) {
    screens.write(R"({"screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 1920,
                     "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toUtf8());
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetTaskDialogHook(AnswerUnrecordedDialog);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
