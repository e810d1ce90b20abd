/*
 * Turns a plain description of a dialog into a QMessageBox and runs it. Execute first looks at one
 * process-wide hook; when it is set, its answer is returned and no box is made. Otherwise Build
 * assembles the box, Execute blocks in the modal loop and deletes the box before it returns the
 * result. Build can also be called alone, and then the caller has to see to the box's deletion.
 */
#include "taskdialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {
TTaskDialogHook gHook = nullptr;
}

void SetTaskDialogHook(TTaskDialogHook Hook) {
  gHook = Hook;
}

TTaskDialogHook TaskDialogHook() {
  return gHook;
}

QMessageBox* TTaskDialog::Build(QWidget* Parent) const {
  auto* box = new QMessageBox(Parent);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->setWindowTitle(Title);
  box->setText(Caption);
  // The caption is the main instruction: larger and bold, above the text.
  if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    label->setFont(f);
  }
  box->setInformativeText(Text);
  if (!ExpandedText.isEmpty()) box->setDetailedText(ExpandedText);
  box->setStandardButtons(Buttons);
  // button() gives null for a key that is not among Buttons, so the standard buttons must be set
  // first, and texts for absent buttons are skipped.
  for (auto it = ButtonTexts.begin(); it != ButtonTexts.end(); ++it)
    if (QAbstractButton* button = box->button(it.key())) button->setText(it.value());
  switch (Icon) {
  case TTaskDialogIcon::Error:
    box->setIcon(QMessageBox::Critical);
    break;
  case TTaskDialogIcon::Warning:
    box->setIcon(QMessageBox::Warning);
    break;
  case TTaskDialogIcon::Information:
    box->setIcon(QMessageBox::Information);
    break;
  case TTaskDialogIcon::Application:
    box->setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
    break;
  case TTaskDialogIcon::None:
    break;
  }
  if (AllowCancel && Buttons == QMessageBox::Ok) box->setEscapeButton(QMessageBox::Ok);
  if (!Footer.isEmpty()) {
    auto* footer = new QLabel(Footer, box);
    footer->setObjectName("footer");
    footer->setWordWrap(true);
    // A footer is read, not greyed out: a disabled label's text is too faint to read.
    footer->setForegroundRole(QPalette::WindowText);
    // The footer takes a new last row across all columns. Rows count from 0, so rowCount() is the
    // index of the first free one.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
      grid->addWidget(footer, grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

QMessageBox::StandardButton TTaskDialog::Execute(QWidget* Parent) const {
  if (gHook) return gHook(*this);
  QMessageBox* box = Build(Parent);
  const auto result = QMessageBox::StandardButton(box->exec());
  delete box;
  return result;
}
