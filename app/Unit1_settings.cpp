// TForm1: the settings file (window placement, recent files) and the recent-files drop-down.
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include "Unit1.h"
#include "inifile.h"

namespace {
constexpr int kMaxRecentRead = 15;
const QString kForm = "Form1";
const QString kRecent = "MRF";
const QString kSeparatorCaption = "-";
const QString kClearCaption = "Clear Recent";

// How much of the window must be on some screen to count as visible.
constexpr int kMinVisible = 48;
// A window manager's frame before the window has been framed (logical pixels).
constexpr int kGuessedFrameSide = 4, kGuessedFrameTop = 28;

// Menu captions that are exactly a path: '&' must not become an accelerator.
QString EscapeAmpersands(QString text) {
  return text.replace('&', "&&");
}
} // namespace

void TForm1::LoadSettings(const QString& IniFileName) {
  const TIniFile ini(IniFileName);
  const QRect current = geometry();
  const int w = ini.ReadInteger(kForm, "Width", current.width());
  const int h = ini.ReadInteger(kForm, "Height", current.height());
  const int left = ini.ReadInteger(kForm, "Left", current.left());
  const int top = ini.ReadInteger(kForm, "Top", current.top());
  // "Left"/"Top" are the client origin (geometry(), as saved): restored as such, not as the
  // frame's origin, or the window would creep down by its title bar at every start.
  if (w > 0 && h > 0)
    setGeometry(left, top, w, h);
  else
    setGeometry(left, top, current.width(), current.height());
  KeepOnScreen();
  FitOnScreen();
  fRestoredBounds = geometry();

  switch (ini.ReadInteger(kForm, "State", 0)) {
  case 1:
    setWindowState(Qt::WindowMinimized);
    break;
  case 2:
    setWindowState(Qt::WindowMaximized);
    break;
  default:
    setWindowState(Qt::WindowNoState);
    break; // 0 and anything unknown
  }
  LoadRecentFiles(IniFileName, kRecent);
  LoadOptions(ini);
}

// A placement from another monitor layout (or a hand-edited file) may lie off every screen:
// shrink the window to the screen and bring it back into view.
void TForm1::KeepOnScreen() {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  const QRect g = geometry();
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect visible = s->availableGeometry() & g;
    if (visible.width() >= kMinVisible && visible.height() >= kMinVisible &&
        s->availableGeometry().contains(QPoint(g.center().x(), g.top())))
      return;
  }
  const QRect area = primary->availableGeometry();
  resize(std::min(g.width(), area.width()), std::min(g.height(), area.height()));
  move(area.center() - rect().center());
}

// A window larger than the available area of its screen (the design size at a 2x scale, or a
// size stored on a larger monitor) is shrunk to fit, frame included, and centred there.
void TForm1::FitOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame is known once a window manager has framed the window; before, a typical one.
  QMargins frame(
      frameGeometry().left() - geometry().left(), geometry().top() - frameGeometry().top(),
      frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
  if (frame.isNull())
    frame = QMargins(kGuessedFrameSide, kGuessedFrameTop, kGuessedFrameSide, kGuessedFrameSide);
  const QSize room =
      area.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
  if (width() <= room.width() && height() <= room.height()) return;
  const QSize size(std::max(minimumSizeHint().width(), std::min(width(), room.width())),
                   std::max(minimumSizeHint().height(), std::min(height(), room.height())));
  const QPoint topLeft(area.left() + frame.left() + std::max(0, (room.width() - size.width()) / 2),
                       area.top() + frame.top() + std::max(0, (room.height() - size.height()) / 2));
  setGeometry(QRect(topLeft, size));
}

// The platform keeps no restored bounds for a window that was maximised before it was first
// shown, so the window tracks them itself.
void TForm1::RememberRestoredBounds() {
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    fRestoredBounds = geometry();
}

void TForm1::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::WindowTitleChange) KeepCaptionMark(); // the "*" of unsaved work
  if (Event->type() == QEvent::WindowStateChange) {
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(Event)->oldState();
    if (!(old & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
      fRestoredBounds = geometry(); // the state changes before the new geometry arrives
  }
  QMainWindow::changeEvent(Event);
}

void TForm1::moveEvent(QMoveEvent* Event) {
  QMainWindow::moveEvent(Event);
  RememberRestoredBounds();
}

void TForm1::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  RememberRestoredBounds();
}

void TForm1::SaveSettings(const QString& IniFileName) {
  if (IniFileName.isEmpty()) return;
  TIniFile ini(IniFileName);
  const bool normal =
      !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  const QRect bounds = normal || !fRestoredBounds.isValid() ? geometry() : fRestoredBounds;
  ini.WriteInteger(kForm, "Width", bounds.width());
  ini.WriteInteger(kForm, "Height", bounds.height());
  ini.WriteInteger(kForm, "Left", bounds.left());
  ini.WriteInteger(kForm, "Top", bounds.top());
  ini.WriteInteger(kForm, "State", isMinimized() ? 1 : isMaximized() ? 2 : 0);
  SaveOptions(ini);
  ini.UpdateFile();
  SaveRecentFiles(IniFileName, kRecent);
}

void TForm1::LoadRecentFiles(const QString& IniFileName, const QString& Section) {
  const TIniFile ini(IniFileName);
  AMostRecentFiles.clear();
  for (int n = 1; n <= kMaxRecentRead; ++n) {
    const QString path = ini.ReadString(Section, QString::number(n), QString());
    if (path.isEmpty()) break;
    AddRecentFile(path);
  }
}

void TForm1::SaveRecentFiles(const QString& IniFileName, const QString& Section) {
  AMostRecentFiles.removeAll(kSeparatorCaption);
  AMostRecentFiles.removeAll(kClearCaption);
  TIniFile ini(IniFileName);
  ini.EraseSection(Section);
  int key = 0;
  for (const QString& path : AMostRecentFiles) {
    // A line break would split the entry in two; such a name cannot be stored in this file.
    if (path.contains('\n') || path.contains('\r')) continue;
    ini.WriteString(Section, QString::number(++key), path);
  }
  ini.UpdateFile();
}

void TForm1::AddRecentFile(const QString& Path) {
  if (!Path.isEmpty() && !AMostRecentFiles.contains(Path, Qt::CaseSensitive))
    AMostRecentFiles.append(Path);
}

void TForm1::ClearRecentFiles() {
  AMostRecentFiles.clear();
}

void TForm1::RebuildRecentMenu() {
  PopupMenuMRF1->clear();
  if (AMostRecentFiles.isEmpty()) return;
  for (int i = 0; i < AMostRecentFiles.size(); ++i) {
    const QString path = AMostRecentFiles[i];
    QAction* a = PopupMenuMRF1->addAction(EscapeAmpersands(path));
    a->setData(i);
    connect(a, &QAction::triggered, this, [this, path] { OpenRecentFile(path); });
  }
  PopupMenuMRF1->addSeparator();
  QAction* clear = PopupMenuMRF1->addAction(kClearCaption);
  connect(clear, &QAction::triggered, this, &TForm1::ClearRecentFiles);
}
