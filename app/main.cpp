// Quiverbook: gathers images into one list of frames and shows, edits and saves them.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "Unit1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quiverbook");
  QApplication::setApplicationDisplayName("Snarewick Quiverbook Demo");
  QApplication::setDesktopFileName("quiverbook");
  try {
    TForm1 form;
    form.show();
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Snarewick Quiverbook Demo", QString::fromUtf8(e.what()));
    return 1;
  }
}
