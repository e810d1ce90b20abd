// Test entry: one QApplication on the offscreen platform, English number formatting.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include "guitest.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetTaskDialogHook(AnswerUnrecordedDialog);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
