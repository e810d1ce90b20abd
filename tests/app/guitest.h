// Shared pieces of the GUI tests: a scratch configuration folder, a window factory and frames
// made in code.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtWidgets>
#include <gtest/gtest.h>
#include <memory>

#include "Unit1.h"
#include "model/pxbitmaps.h"
#include "pixview.h"
#include "taskdialog.h"

// Points XDG_CONFIG_HOME at a fresh folder for the life of the test.
class TScratchConfig {
public:
  TScratchConfig();
  ~TScratchConfig();
  QString Root() const { return fDir.path(); }
  QString IniPath() const { return fDir.path() + "/Quillfen/Quiverbook/Quiverbook.ini"; }
  void WriteIni(const QByteArray& Text) const;
  QByteArray ReadIni() const;

private:
  QTemporaryDir fDir;
  QByteArray fOld;
  bool fHadOld;
};

// A Width x Height 24-bit image filled with Colour (0x00BBGGRR), with an alpha channel of Alpha
// when Alpha < 255.
std::unique_ptr<pixkit::TPxBitmap> MakeFrame(int Width, int Height, pixkit::TColor Colour,
                                             int Alpha = 255);

// Adds a frame row the way the opening commands do.
int AddTestFrame(TForm1& Form, int Width, int Height, const QString& ColourText,
                 const QString& FileName = "/tmp/pictures/frame.png",
                 pixkit::TColor Colour = 0x0000FF);

// Records the task dialogs shown while it lives, answering each with Answer.
class TDialogRecorder {
public:
  explicit TDialogRecorder(QMessageBox::StandardButton Answer = QMessageBox::Ok);
  ~TDialogRecorder();
  static std::vector<TTaskDialog>& Shown();

private:
  TTaskDialogHook fPrevious;
};

// The hook the GUI tests run under when no recorder is active: no dialog ever blocks a test.
// "Save changes?" is answered "Discard" (the tests that edit frames and then clear or remove
// them are about other things), every other dialog with its first button.
QMessageBox::StandardButton AnswerUnrecordedDialog(const TTaskDialog& Dialog);

// A fake editing object reporting a fixed undo count.
class TFakeProc : public TPixViewProc {
public:
  explicit TFakeProc(int Count) : fCount(Count) {}
  int UndoCount() const override { return fCount; }
  void SetUndoLimit(int Limit) override { UndoLimit = Limit; }
  void SetAutoUndo(bool Value) override { AutoUndo = Value; }
  int UndoLimit = 0;
  bool AutoUndo = true;

private:
  int fCount;
};
