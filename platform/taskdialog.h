// A task dialog: window title, main instruction (caption), text, optional expanded text and
// footer, an icon and standard buttons, shown modally relative to its parent.
#pragma once

#include <QMap>
#include <QMessageBox>
#include <QString>

enum class TTaskDialogIcon { None, Error, Warning, Information, Application };

struct TTaskDialog {
  QString Title;
  QString Caption;
  QString Text;
  QString ExpandedText;
  QString Footer;
  TTaskDialogIcon Icon = TTaskDialogIcon::None;
  QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
  // Captions that replace the standard ones of some buttons ("Save the selected frame only").
  QMap<QMessageBox::StandardButton, QString> ButtonTexts;
  bool AllowCancel = false; // Escape closes the dialog

  // Shows the dialog modally and returns the button pressed (Cancel/Escape gives the escape
  // button's value).
  QMessageBox::StandardButton Execute(QWidget* Parent) const;
  // The same box, built but not shown (tests inspect it).
  QMessageBox* Build(QWidget* Parent) const;
};

// Tests replace the modal loop: when set, Execute calls this instead of showing the box.
using TTaskDialogHook = QMessageBox::StandardButton (*)(const TTaskDialog&);
void SetTaskDialogHook(TTaskDialogHook Hook);
TTaskDialogHook TaskDialogHook();
