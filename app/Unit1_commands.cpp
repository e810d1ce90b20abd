// TForm1: the About box, the wiring shared by the opening, editing and saving commands
// (processor, clipboard, keyboard, drag and drop), frame identities and the long-loop guard.
// The commands themselves live in Unit1_open.cpp, Unit1_edit.cpp, Unit1_save.cpp and
// Unit1_capture.cpp.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>

#include "Unit1.h"
#include "pixview.h"
#include "pixviewhost.h"
#include "qtclipboard.h"
#include "taskdialog.h"

namespace {
constexpr int kFrameIdRole = Qt::UserRole + 1;

bool IsUserInput(QEvent::Type Type) {
  switch (Type) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::Shortcut:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::Wheel:
  case QEvent::ContextMenu:
  case QEvent::Drop:
  case QEvent::TouchBegin:
    return true;
  default:
    return false;
  }
}
} // namespace

void TForm1::About1Click() {
  TTaskDialog dialog;
  dialog.Title = "About";
  dialog.Caption = "Quiverbook Demo";
  dialog.Text = "Quiverbook gathers opened, captured and pasted images into one list of frames "
                "and saves them one by one or together as a multi-page TIFF, an animated GIF or "
                "a multi-image icon.\n\nVersion " QB_VERSION;
  dialog.Footer = "Snarewick Software: Pixkit imaging components.";
  dialog.Icon = TTaskDialogIcon::Application;
  dialog.Buttons = QMessageBox::Ok;
  dialog.AllowCancel = true;
  dialog.Execute(this);
}

void TForm1::SetupCommands() {
  AttachPixViewEditor(*PixView1);
  InstallQtClipboard();
  setAcceptDrops(true);

  // Shortcuts act like a click on their button, so they follow its enabled state.
  auto clickOn = [this](const QKeySequence& Keys, QAbstractButton* Button) {
    auto* shortcut = new QShortcut(Keys, this);
    connect(shortcut, &QShortcut::activated, Button, [Button] {
      if (Button->isEnabled()) Button->click();
    });
  };
  clickOn(QKeySequence::Open, Open1);
  clickOn(QKeySequence::Save, Save1);
  clickOn(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), SaveAs1);
  clickOn(QKeySequence::Undo, Undo1);
  clickOn(QKeySequence::Cut, Cut1);
  clickOn(QKeySequence::Copy, Copy1);
  clickOn(QKeySequence::Paste, Paste1);
  clickOn(QKeySequence::Delete, Remove1);
  // The frame list moves with the arrows by itself; on the viewer the arrows step through it too.
  auto step = [this](int Key, int Delta) {
    auto* shortcut = new QShortcut(QKeySequence(Key), PixView1);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, Delta] {
      const int next = std::clamp(ItemIndex() + Delta, 0, RowCount() - 1);
      if (RowCount() > 0) SetItemIndex(next);
    });
  };
  step(Qt::Key_Up, -1);
  step(Qt::Key_Left, -1);
  step(Qt::Key_Down, 1);
  step(Qt::Key_Right, 1);

  // Removing frames and clearing the list take their undo states along (connected after the
  // list's own handlers, so they run once the rows are gone).
  connect(Remove1, &QPushButton::clicked, this, &TForm1::ForgetMissingFrames);
  connect(Remove3, &QAction::triggered, this, &TForm1::ForgetMissingFrames);
  // (A "Clear" the user cancelled keeps them.)
  auto clearedUndo = [this] {
    if (RowCount() == 0) ClearUndoHistory();
  };
  connect(Clear1, &QPushButton::clicked, this, clearedUndo);
  for (QAction* a : {Clear2, Clear3}) connect(a, &QAction::triggered, this, clearedUndo);
}

pixkit::TPixProc* TForm1::Proc() const {
  return PixViewProc(*PixView1);
}

quint64 TForm1::FrameId(int RowIndex) {
  QTreeWidgetItem* item = Row(RowIndex);
  if (!item) return 0;
  const QVariant id = item->data(0, kFrameIdRole);
  if (id.isValid()) return id.toULongLong();
  const quint64 fresh = fNextFrameId++;
  item->setData(0, kFrameIdRole, fresh);
  return fresh;
}

// ---- Long loops: the window keeps painting; Escape (or closing the window) cancels after the
// current step, and every other input waits until the loop is over.
void TForm1::BeginLongLoop() {
  if (fLoopDepth++ == 0) {
    fLoopCancelled = false;
    qApp->installEventFilter(this);
  }
}

void TForm1::EndLongLoop() {
  if (--fLoopDepth == 0) qApp->removeEventFilter(this);
}

bool TForm1::LongLoopStep() {
  QCoreApplication::processEvents();
  return !fLoopCancelled;
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  if (fLoopDepth == 0) return QMainWindow::eventFilter(Watched, Event);
  if (Event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape) {
    fLoopCancelled = true;
    return true;
  }
  if (Event->type() == QEvent::Close && Watched == this) {
    fLoopCancelled = true;
    Event->ignore();
    return true;
  }
  return IsUserInput(Event->type());
}
