// The "Desktop", "Active" and "Active Client" commands of the main window on a private Xvfb
// screen (no window manager): a backdrop window of a known colour fills the screen, the main
// window stands in front of it, and every capture must show the backdrop only, because the
// window gets off the screen before the capture.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Unit1.h"
#include "capture_gui_test.h"
#include "host/pxscreen.h"
#include "model/pxbitmaps.h"
#include "taskdialog.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Button1...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace pixkit;

namespace {

// The hook lambda captures nothing, so it needs a list it can reach without one. The list outlives
// each test, hence the clear in SetUp.
std::vector<TTaskDialog>& Dialogs() {
  static std::vector<TTaskDialog> shown;
  return shown;
}

// A screen host that cannot reach any screen.
class TNoScreen : public TPxScreenHost {
public:
  // UnreachableScreenFailsWithAReason expects this text word for word in the dialog.
  bool Connect(std::string& Reason) override {
    Reason = "No X display is available.";
    return false;
  }
  TPxScreenRect VirtualScreen() override { return {}; }
  std::vector<TPxScreenRect> Monitors() override { return {}; }
  TPxScreenRect PrimaryMonitor() override { return {}; }
  void ScreenDpi(int&, int&) override {}
  TPxWindowHandle ForegroundWindow() override { return 0; }
  bool WindowGeometry(TPxWindowHandle, TPxWindowGeometry&) override { return false; }
  bool CursorPos(int&, int&) override { return false; }
  bool ArrowCursor(TPxCursorImage&) override { return false; }
  bool GrabArea(const TPxScreenRect&, TPxBitmap&, std::string&) override { return false; }
};

constexpr unsigned long kBackdrop = 0x3C6E28; // red 60, green 110, blue 40
constexpr unsigned long kTarget = 0xC81E96;   // red 200, green 30, blue 150

class CaptureCommandTest : public ::testing::Test {
protected:
  // The backdrop is created before the form, so the form stacks above it; with no window manager,
  // nothing else orders the two.
  void SetUp() override {
    const TXvfb* server = CaptureGuiServer();
    // A skip here still runs TearDown, with display null and no form.
    if (!server) GTEST_SKIP() << "no private X server (Xvfb)";
    display = XOpenDisplay(server->Name().c_str());
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    backdrop = MakeWindow(0, 0, kGuiScreenW, kGuiScreenH, kBackdrop);
    Dialogs().clear();
    // Records each dialog and answers Ok at once, so a failed capture shows up as an entry in
    // Dialogs() instead of waiting for a click.
    SetTaskDialogHook([](const TTaskDialog& d) {
      Dialogs().push_back(d);
      return QMessageBox::Ok;
    });
    form = std::make_unique<TForm1>();
    form->setGeometry(50, 40, 300, 220);
    form->show();
    form->CaptureDelay1->setValue(0);
    // The form must really be on the screen first. A frame without it would otherwise prove
    // nothing about the window getting out of the way.
    WaitUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); });
  }

  // The form goes while the hook is already off and the display still open. Closing the connection
  // also destroys the backdrop and any other window the test made through it.
  void TearDown() override {
    SetTaskDialogHook(nullptr);
    form.reset();
    if (display) {
      // A root property outlives the connection that set it, and the tests share one server, so
      // the next test would inherit this active window.
      XDeleteProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
      XCloseDisplay(display);
    }
    PxSetScreenHost(nullptr);
  }

  // Colour is used as the pixel value unchanged, which holds for a 0x00RRGGBB screen. The border
  // is 0 wide, so w and h are the full size.
  Window MakeWindow(int x, int y, int w, int h, unsigned long colour) {
    Window window =
        XCreateSimpleWindow(display, root, x, y, unsigned(w), unsigned(h), 0, 0, colour);
    XMapWindow(display, window);
    // The capture may come from another connection, so the server must have handled these requests
    // before the method returns.
    XSync(display, False);
    return window;
  }

  // No window manager keeps this property here, so the test writes it itself.
  void SetActiveWindow(unsigned long window) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits.
    long value = long(window);
    XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display, False);
  }

  static void WaitUntil(const std::function<bool()>& done) {
    // The limit is 500 passes, not a fixed time: a pass ends early when no events are pending.
    // Running out is not reported, so callers must check the state themselves.
    for (int i = 0; i < 500 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // How many pixels of the frame differ from Colour (0x00RRGGBB on this screen).
  int PixelsOtherThan(int frame, unsigned long colour) {
    TPxBitmap& image = form->AQuiverbook->GetImage(frame);
    // TRGB lists blue first, so the low byte leads: 0x3C6E28 gives {40, 110, 60}.
    TRGB expected{uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
    int other = 0;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x)
        if (!(image.Pixels_px24RGB(x, y) == expected)) ++other;
    return other;
  }

  QString RowText(int row, int column) { return form->Row(row)->text(column); }

  // The test's own connection, separate from the one Qt uses.
  Display* display = nullptr;
  Window root = 0, backdrop = 0;
  std::unique_ptr<TForm1> form;
};

TEST_F(CaptureCommandTest, DesktopAddsTheScreenWithoutTheWindow) {
  form->Desktop1Click();
  ASSERT_TRUE(Dialogs().empty()) << Dialogs().front().Text.toStdString();
  ASSERT_EQ(form->RowCount(), 1);
  TPxBitmap& image = form->AQuiverbook->GetImage(0);
  EXPECT_EQ(image.Width(), kGuiScreenW);
  EXPECT_EQ(image.Height(), kGuiScreenH);
  EXPECT_EQ(image.PixelFormat(), px24RGB);
  EXPECT_EQ(PixelsOtherThan(0, kBackdrop), 0); // the window was off the screen

  const QString desktop = QString::fromUtf8(qgetenv("HOME")) + "/Desktop";
  EXPECT_EQ(RowText(0, 0), "1 *"); // captioned 1, marked as stored in no file
  // Captions count from 1 but file names from 0, so the second capture is "2 *" and "Image 1.png".
  EXPECT_EQ(RowText(0, 1), "Image 0.png");
  EXPECT_EQ(RowText(0, 2), "400 x 300 pixels");
  // Desktop and the Active commands word the same pixel format differently; the other test expects
  // "RGB 24-Bit".
  EXPECT_EQ(RowText(0, 3), "RGB24-bit");
  EXPECT_EQ(QString::fromStdString(form->AQuiverbook->GetFilename(0)), desktop + "/Image 0.png");
  EXPECT_EQ(form->AFilePath, desktop + "/Image 0.png");
  EXPECT_EQ(form->ItemIndex(), 0);
  EXPECT_EQ(form->CaptureCount1->text(), "Capture Count: 1");
  EXPECT_EQ(form->LabelFolder1->text(), "Folder: " + desktop);
  // A capture is stored in no file yet: the caption marks it as unsaved work.
  EXPECT_EQ(form->windowTitle(), "*Quiverbook 64-Bit " + desktop + "/Image 0.png");
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());

  form->Desktop1Click();
  ASSERT_EQ(form->RowCount(), 2);
  EXPECT_EQ(RowText(1, 0), "2 *");
  EXPECT_EQ(RowText(1, 1), "Image 1.png");
  EXPECT_EQ(form->CaptureCount1->text(), "Capture Count: 2");
}

TEST_F(CaptureCommandTest, CaptureCursorDrawsThePointerIntoDesktopOnly) {
  XWarpPointer(display, None, root, 0, 0, 0, 0, 20, 20);
  XSync(display, False);
  form->ShowCursor1->setChecked(true);
  form->Desktop1Click();
  // The backdrop covers the pointer at 20, 20, so a clean second frame means the pointer was left
  // out, not that it lay outside the window.
  SetActiveWindow(backdrop);
  form->Active1Click();
  ASSERT_EQ(form->RowCount(), 2);
  EXPECT_GT(PixelsOtherThan(0, kBackdrop), 10);
  EXPECT_EQ(PixelsOtherThan(1, kBackdrop), 0);
  form->ShowCursor1->setChecked(false);
  form->Desktop1Click();
  ASSERT_EQ(form->RowCount(), 3);
  EXPECT_EQ(PixelsOtherThan(2, kBackdrop), 0);
}

TEST_F(CaptureCommandTest, ActiveAndActiveClientTakeTheForegroundWindow) {
  // The target spans 220 to 340 by 150 to 240, wholly inside the form's 50 to 350 by 40 to 260. A
  // form still on the screen could therefore cover it.
  Window target = MakeWindow(220, 150, 120, 90, kTarget);
  SetActiveWindow(target);
  form->Active1Click();
  // The target has neither frame nor border, so both commands must give the same 120 x 90 area.
  form->ActiveWindowClient1Click();
  ASSERT_TRUE(Dialogs().empty()) << Dialogs().front().Text.toStdString();
  ASSERT_EQ(form->RowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(form->AQuiverbook->GetImage(row).Width(), 120);
    EXPECT_EQ(form->AQuiverbook->GetImage(row).Height(), 90);
    EXPECT_EQ(PixelsOtherThan(row, kTarget), 0);
    EXPECT_EQ(RowText(row, 3), "RGB 24-Bit");
    EXPECT_EQ(RowText(row, 2), "120 x 90 pixels");
  }
}

TEST_F(CaptureCommandTest, OwnHiddenWindowAsForegroundFailsWithoutAFrame) {
  // The command hides the form before capturing, so the window named as active is no longer mapped
  // by then.
  SetActiveWindow(form->winId());
  form->Active1Click();
  EXPECT_EQ(form->RowCount(), 0);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].Icon, TTaskDialogIcon::Error);
  EXPECT_EQ(Dialogs()[0].Caption, "Screen Capture Failed");
  EXPECT_EQ(Dialogs()[0].Text, "The window to capture is minimised or hidden.");
  EXPECT_TRUE(form->isVisible());
}

TEST_F(CaptureCommandTest, UnreachableScreenFailsWithAReason) {
  TNoScreen none;
  PxSetScreenHost(&none);
  form->Desktop1Click();
  // Unregistered before the checks, because a failing ASSERT leaves the function and destroys the
  // host.
  PxSetScreenHost(nullptr);
  EXPECT_EQ(form->RowCount(), 0);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_EQ(Dialogs()[0].Text, "No X display is available.");
  // Without a number: a failed capture leaves the count unwritten.
  EXPECT_EQ(form->CaptureCount1->text(), "Capture Count:");
  EXPECT_TRUE(form->isVisible());
}

TEST_F(CaptureCommandTest, NegativeDelayIsARangeErrorBeforeAnyCapture) {
  // QSpinBox clamps values to its range, so the minimum must drop below -100 before the value is
  // set.
  form->CaptureDelay1->setMinimum(-1000);
  form->CaptureDelay1->setValue(-100);
  form->Desktop1Click();
  EXPECT_EQ(form->RowCount(), 0);
  ASSERT_EQ(Dialogs().size(), 1u);
  EXPECT_TRUE(Dialogs()[0].Text.startsWith("Range check error")) << Dialogs()[0].Text.toStdString();
  EXPECT_TRUE(form->isVisible());
}

} // namespace
