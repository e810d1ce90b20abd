// The main window under a real window manager (openbox on a private Xvfb): its placement across
// restarts, the first-run size on a small screen, a capture from a maximised window, and the
// file-name completer of the picture dialogs.
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

#include "../../app/guitest.h"
#include "Unit1.h"
#include "picturedialogs.h"
#include "wm_gui_test.h"

namespace {

// Waits up to Ms milliseconds for Done, running the event loop.
bool WaitFor(const std::function<bool()>& Done, int Ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!Done()) {
    if (clock.elapsed() > Ms) return false;
    QTest::qWait(20);
  }
  return true;
}

class WithWindowManager : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string* problem = WindowManagerProblem()) GTEST_SKIP() << *problem;
  }
  // Shows Window and waits until the manager has framed it and its placement has settled.
  static void ShowFramed(QWidget& Window) {
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    ASSERT_TRUE(WaitFor([&] { return Window.frameGeometry().top() < Window.geometry().top(); }))
        << "no frame from the window manager";
    WaitSettled(Window);
  }
  // Waits until the window's placement has stayed the same for a while (the manager may still
  // move it after framing it).
  static void WaitSettled(QWidget& Window) {
    QRect last;
    WaitFor([&] {
      const QRect now = Window.frameGeometry();
      if (now == last) return true;
      last = now;
      QTest::qWait(150);
      return false;
    });
  }
  TScratchConfig Config;
};

// The window opens where it was closed, frame and all, restart after restart (it crept down by
// its title bar each time when the client origin was saved and the frame origin restored).
TEST_F(WithWindowManager, TheWindowStaysPutAcrossRestarts) {
  std::vector<QRect> clients, frames;
  for (int run = 0; run < 3; ++run) {
    TForm1 form;
    ShowFramed(form);
    if (run == 0) form.move(form.pos() + QPoint(37, 23)); // somewhere of the user's choosing
    WaitSettled(form);
    clients.push_back(form.geometry());
    frames.push_back(form.frameGeometry());
  }
  for (int run = 1; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(clients[size_t(run)], clients[0]);
    EXPECT_EQ(frames[size_t(run)], frames[0]);
  }
}

// A first start on a screen smaller than the window's design size (a 2x scale, say) fits the
// whole window, frame included, on the screen.
TEST_F(WithWindowManager, TheFirstRunWindowFitsTheScreen) {
  TForm1 form;
  ShowFramed(form);
  const QRect area = form.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(form.frameGeometry()))
      << "frame " << form.frameGeometry().width() << " x " << form.frameGeometry().height()
      << " on " << area.width() << " x " << area.height();
}

// A capture from the maximised window brings it back maximised.
TEST_F(WithWindowManager, CaptureFromAMaximisedWindowRestoresItMaximised) {
  TDialogRecorder dialogs;
  TForm1 form;
  form.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(WaitFor([&] { return form.isMaximized() && form.width() > 1000; }));
  QTest::qWait(200);
  const QRect maximised = form.geometry();
  form.CaptureDelay1->setValue(0);
  form.Desktop1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_EQ(form.RowCount(), 1);
  EXPECT_TRUE(WaitFor([&] { return form.isMaximized() && form.geometry() == maximised; }))
      << "state " << int(form.windowState()) << ", " << form.width() << " x " << form.height();
  // Restoring by hand gives the normal bounds back, not the maximised ones.
  form.showNormal();
  EXPECT_TRUE(WaitFor([&] { return !form.isMaximized() && form.width() < maximised.width(); }));
}

// The completer popup of the file-name field goes with the dialog, so it cannot stay on screen
// and take the next click.
TEST_F(WithWindowManager, TheFileNameCompleterPopupClosesWithTheDialog) {
  QTemporaryDir folder;
  for (const char* name : {"alpha1.png", "alpha2.png", "beta.png"}) {
    QFile f(folder.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  TForm1 form;
  ShowFramed(form);
  for (QFileDialog* kept : {form.OpenPictureDialog1, form.SavePictureDialog1}) {
    SCOPED_TRACE(kept->windowTitle().toStdString());
    kept->setDirectory(folder.path());
    bool popupShown = false;
    QTimer::singleShot(0, [&] {
      auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!shown) return;
      auto* edit = shown->findChild<QLineEdit*>("fileNameEdit");
      if (!edit || !edit->completer()) return shown->reject();
      QTest::qWaitForWindowExposed(shown);
      shown->activateWindow();
      QTest::qWaitForWindowActive(shown);
      edit->setFocus();
      QTest::keyClicks(edit, "alp");
      popupShown = WaitFor([&] { return edit->completer()->popup()->isVisible(); }, 6000);
      shown->reject();
    });
    QTimer::singleShot(15000, [] { // never hang on a dialog the timer did not find
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    EXPECT_EQ(ExecutePictureDialog(kept), "");
    if (!popupShown) GTEST_SKIP() << "the completer popup did not show in time on this server";
    QTest::qWait(100);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup)
          << "a popup stayed on screen: " << w->metaObject()->className();
  }
}
} // namespace
