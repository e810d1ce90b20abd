/*
 * Gives the GUI tests a private configuration folder, ready-made frames and control over task
 * dialogs. The scratch folder works through XDG_CONFIG_HOME, so it must exist before the code
 * under test looks up its settings. Dialogs go through one process-wide hook, which a recorder
 * replaces while it lives and then puts back.
 */
#include "guitest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// An unset variable and an empty one both read as an empty array, so the flag is kept to restore
// the right state.
TScratchConfig::TScratchConfig()
    : fOld(qgetenv("XDG_CONFIG_HOME")), fHadOld(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
  qputenv("XDG_CONFIG_HOME", fDir.path().toUtf8());
}

TScratchConfig::~TScratchConfig() {
  if (fHadOld)
    qputenv("XDG_CONFIG_HOME", fOld);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

void TScratchConfig::WriteIni(const QByteArray& Text) const {
  QDir().mkpath(QFileInfo(IniPath()).path());
  QFile f(IniPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Text);
}

QByteArray TScratchConfig::ReadIni() const {
  QFile f(IniPath());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::unique_ptr<pixkit::TPxBitmap> MakeFrame(int Width, int Height, pixkit::TColor Colour,
                                             int Alpha) {
  auto image = std::make_unique<pixkit::TPxBitmap>();
  image->AllocateColor(Width, Height, Colour, Alpha);
  return image;
}

int AddTestFrame(TForm1& Form, int Width, int Height, const QString& ColourText,
                 const QString& FileName, pixkit::TColor Colour) {
  return Form.AddFrameRow(MakeFrame(Width, Height, Colour), FileName,
                          QFileInfo(FileName).fileName(), TForm1::DimensionsText(Width, Height),
                          ColourText);
}

TDialogRecorder::TDialogRecorder(QMessageBox::StandardButton Answer) : fPrevious(TaskDialogHook()) {
  Shown().clear();
  // Static because the hook is a lambda without captures, which can reach only static data.
  static QMessageBox::StandardButton answer;
  answer = Answer;
  SetTaskDialogHook([](const TTaskDialog& d) {
    Shown().push_back(d);
    return answer;
  });
}

TDialogRecorder::~TDialogRecorder() {
  SetTaskDialogHook(fPrevious);
}

QMessageBox::StandardButton AnswerUnrecordedDialog(const TTaskDialog& Dialog) {
  if (Dialog.Caption == "Save changes?") return QMessageBox::Discard;
  // Standard buttons are single bits, so doubling tries them from the lowest up: Ok | Cancel gives
  // Ok.
  for (int b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1)
    if (Dialog.Buttons & b) return QMessageBox::StandardButton(b);
  return QMessageBox::Ok;
}

std::vector<TTaskDialog>& TDialogRecorder::Shown() {
  static std::vector<TTaskDialog> shown;
  return shown;
}
