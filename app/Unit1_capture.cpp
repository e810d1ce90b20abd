// TForm1: the "Screen Capture" commands ("Desktop", "Active", "Active Client"). Each gets the
// window off the screen, waits the capture delay with the event loop running, captures into
// the viewer's image through its I/O object and appends the capture as a new frame named
// "Image N.png" in the desktop folder. A capture that fails says why and appends nothing.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>
#include <stdexcept>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "io/pixio.h"
#include "picturedialogs.h"
#include "pixview.h"
#ifdef QB_HAVE_CAPTURE
#include "capture/x11screen.h"
#endif

using namespace pixkit;
using namespace unit1;

namespace {

constexpr int kDefaultDelayMs = 500;   // for a delay text that is not an integer
constexpr int kOffScreenWaitMs = 3000; // longest wait for the window manager to iconify us
constexpr int kPollMs = 10;

// The installed screen host, or the X11 one installed now. Null when this build has none.
TPxScreenHost* ScreenHost() {
#ifdef QB_HAVE_CAPTURE
  if (!PxScreenHost()) {
    static TX11Screen screen;
    PxSetScreenHost(&screen);
  }
#endif
  return PxScreenHost();
}

// Without a window manager nothing can iconify the window: then it is hidden instead.
bool CanMinimise() {
#ifdef QB_HAVE_CAPTURE
  if (auto* x11 = dynamic_cast<TX11Screen*>(PxScreenHost())) return x11->WindowManagerRunning();
#endif
  return true;
}

// Runs the event loop (without user input) for about Ms milliseconds.
void ProcessEventsFor(int Ms) {
  QEventLoop loop;
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Off the screen for the X server too: when Qt already says hidden, its unmap request may not
// have reached the server yet.
bool OffScreen(QWidget& Window) {
  QWindow* handle = Window.windowHandle();
  if (Window.isVisible() && handle && handle->isExposed()) return false;
  TPxScreenHost* host = PxScreenHost();
  TPxWindowGeometry geometry;
  std::string reason;
  if (!host || !host->Connect(reason) ||
      !host->WindowGeometry(TPxWindowHandle(Window.winId()), geometry))
    return true; // nothing more to ask
  return !geometry.Visible;
}

void WaitUntilOffScreen(QWidget& Window) {
  QElapsedTimer waited;
  waited.start();
  while (!OffScreen(Window) && waited.elapsed() < kOffScreenWaitMs) ProcessEventsFor(kPollMs);
}

// Minimises Window and waits until it is really gone from the screen (unmapped); hides it when
// minimising does not get it there.
void GetOffScreen(QWidget& Window) {
  if (CanMinimise()) {
    Window.showMinimized();
    WaitUntilOffScreen(Window);
  }
  if (!OffScreen(Window)) {
    Window.hide();
    WaitUntilOffScreen(Window);
  }
}

// Brings the window back when the command ends, however it ends, in the state it had before
// (maximised, full screen or normal).
struct TRestoreOnExit {
  explicit TRestoreOnExit(QWidget& Window)
      : fWindow(Window),
        fState(Window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {}
  ~TRestoreOnExit() {
    if (fState & Qt::WindowFullScreen)
      fWindow.showFullScreen();
    else if (fState & Qt::WindowMaximized)
      fWindow.showMaximized();
    else
      fWindow.showNormal();
    fWindow.raise();
    fWindow.activateWindow();
  }
  TRestoreOnExit(const TRestoreOnExit&) = delete;
  TRestoreOnExit& operator=(const TRestoreOnExit&) = delete;

private:
  QWidget& fWindow;
  Qt::WindowStates fState;
};

// The delay in milliseconds; text that is not an integer counts as the default. May be negative.
int CaptureDelayMs(const QSpinBox& Edit) {
  bool ok = false;
  const int delay = Edit.cleanText().trimmed().toInt(&ok);
  return ok ? delay : kDefaultDelayMs;
}

QString WithoutTrailingSeparator(const QString& Folder) {
  return Folder.size() > 1 && Folder.endsWith('/') ? Folder.chopped(1) : Folder;
}

} // namespace

void TForm1::Desktop1Click() {
  CaptureScreen(pxcsScreen, ShowCursor1->isChecked() ? 0 : -1, "RGB24-bit");
}

void TForm1::Active1Click() {
  CaptureScreen(pxcsForegroundWindow, -1, "RGB 24-Bit");
}

void TForm1::ActiveWindowClient1Click() {
  CaptureScreen(pxcsForegroundWindowClient, -1, "RGB 24-Bit");
}

void TForm1::CaptureScreen(int Source, int MouseCursor, const QString& ColourText) {
  const int delay = CaptureDelayMs(*CaptureDelay1);
  QString desktop;
  try {
    if (delay < 0) throw std::range_error("Range check error: the capture delay is negative.");
    desktop = GetDesktopFolder();
  } catch (const std::exception& e) {
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Screen Capture Failed",
             QString::fromUtf8(e.what()));
    RefreshCommandStates();
    return;
  }
  ScreenHost();
  TPixIO& io = PixView1->IO();
  bool captured;
  {
    TRestoreOnExit restore(*this);
    GetOffScreen(*this);
    ProcessEventsFor(delay); // lets the windows we uncovered repaint
    captured = io.CaptureFromScreen(TPxCSSource(Source), MouseCursor, 0);
  }
  if (!captured) {
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Screen Capture Failed",
             QString::fromStdString(io.CaptureFailure()));
    RefreshCommandStates();
    return;
  }

  const QString name = desktop + "Image " + QString::number(RowCount()) + ".png";
  AFilePath = name;
  PixView1->IOParams().Filename = name.toStdString();
  PixView1->Update();
  const TPxBitmap& image = PixView1->PxBitmap();
  AddFrameRow(std::make_unique<TPxBitmap>(image), name, QFileInfo(name).fileName(),
              DimensionsText(image.Width(), image.Height()), ColourText,
              SmallIconForExtension(".png"));
  MarkFrameChanged(RowCount() - 1); // stored in no file yet
  SetItemIndex(RowCount() - 1);
  LabelFolder1->setText("Folder: " + WithoutTrailingSeparator(desktop));
  CaptureCount1->setText("Capture Count: " + QString::number(RowCount()));
  setWindowTitle(kCaption + " " + name);
  SetStatusForFile(name, 250);
  RefreshCommandStates();
}
