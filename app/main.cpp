// Quiverbook: gathers images into one list of frames and shows, edits and saves them.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <exception>
#include <unistd.h>

#include "Unit1.h"
#include "cmdline.h"

namespace {
int gSignalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

// SIGTERM (logout, shutdown) and SIGINT end the event loop normally, so the window is closed
// and the settings are written as on "Exit".
void QuitOnTerminate(QApplication& App) {
  if (pipe(gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &App);
  QObject::connect(notifier, &QSocketNotifier::activated, &App, [] {
    char byte;
    [[maybe_unused]] const ssize_t n = read(gSignalPipe[0], &byte, 1);
    // A window that keeps unsaved work open (the user chose "Cancel") keeps the program running.
    bool closed = true;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && !w->close()) closed = false;
    if (closed) QApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
} // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quiverbook");
  QApplication::setApplicationDisplayName("Snarewick Quiverbook Demo");
  QApplication::setDesktopFileName("quiverbook");
  QuitOnTerminate(app);
  try {
    TForm1 form;
    form.show();
    OpenCommandLineFiles(form, QApplication::arguments().mid(1));
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Snarewick Quiverbook Demo", QString::fromUtf8(e.what()));
    return 1;
  }
}
