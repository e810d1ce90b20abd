// TForm1: the About box and the entry points of the opening, capture, editing and saving
// commands. The entry points are wired to their buttons and menus; each workflow is filled in
// here as its Pixkit operations (loading, capture, TPixProc editing, multi-frame saving) land.
#include "Unit1.h"
#include "taskdialog.h"

void TForm1::About1Click() {
  TTaskDialog dialog;
  dialog.Title = "About";
  dialog.Caption = "Quiverbook Demo";
  dialog.Text = "Quiverbook gathers opened, captured and pasted images into one list of frames "
                "and saves them one by one or together as a multi-page TIFF, an animated GIF or "
                "a multi-image icon.";
  dialog.Footer = "Snarewick Software: Pixkit imaging components.";
  dialog.Icon = TTaskDialogIcon::Application;
  dialog.Buttons = QMessageBox::Ok;
  dialog.AllowCancel = true;
  dialog.Execute(this);
}

// ---- Opening and adding images
void TForm1::Open1Click() {}
void TForm1::OpenRecentFile(const QString& Path) {
  (void)Path;
}
void TForm1::FillFromFolder1Click() {}
void TForm1::Add1Click() {}

// ---- Saving
void TForm1::Save1Click() {}
void TForm1::SaveAs1Click() {}

// ---- Editing
void TForm1::Undo1Click() {}
void TForm1::Cut1Click() {}
void TForm1::Copy1Click() {}
void TForm1::Paste1Click() {}
void TForm1::Crop1Click() {}
void TForm1::Resample1Click() {}
void TForm1::Convert32Bit1Click() {}
void TForm1::Convert24Bit1Click() {}
void TForm1::PixView1MousePressed(QPoint ClientPos, Qt::MouseButton Button) {
  (void)ClientPos;
  (void)Button;
}

// ---- Screen capture
void TForm1::Desktop1Click() {}
void TForm1::Active1Click() {}
void TForm1::ActiveWindowClient1Click() {}
