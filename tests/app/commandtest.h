// Fixture of the command tests: a window whose modal steps are answered in code, a scratch
// folder, and image files written with Pixkit's own writers.
#pragma once

#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "Unit1_commands.h"
#include "guitest.h"
#include "io/pixio.h"
#include "saveoptions.h"
#include "support/qbtest.h"

class CommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TForm1>();
    Form->RunPictureDialog = [this](QFileDialog*) {
      ++PictureDialogRuns;
      return NextFileName;
    };
    Form->RunFolderBrowser = [this](const QString&) { return NextFolder; };
    // The options dialog of a save is accepted as shown unless a test answers it.
    Form->RunSaveOptionsDialog = [this](TFormSaveOptions& Dialog) {
      ++OptionsDialogRuns;
      return AnswerOptions ? AnswerOptions(Dialog) : true;
    };
  }
  void TearDown() override { Form.reset(); }

  QString PathOf(const std::string& Name) const {
    return QString::fromStdString((Scratch / Name).string());
  }
  // Writes a Width x Height image of Colour (with an alpha channel of Alpha when below 255) in
  // the format of Name's extension; returns the full path.
  QString WriteImage(const std::string& Name, int Width, int Height, pixkit::TColor Colour,
                     int Alpha = 255) const {
    pixkit::TPixIO io;
    io.PxBitmap()->AllocateColor(Width, Height, Colour, Alpha);
    if (Alpha < 255) io.Params().SamplesPerPixel = 4;
    io.SaveToFile(Scratch / Name);
    EXPECT_FALSE(io.Aborting()) << Name;
    return PathOf(Name);
  }
  QString WriteBytes(const std::string& Name, const std::string& Bytes) const {
    FILE* f = fopen((Scratch / Name).c_str(), "wb");
    fwrite(Bytes.data(), 1, Bytes.size(), f);
    fclose(f);
    return PathOf(Name);
  }
  void Open(const QString& Path) {
    NextFileName = Path;
    Form->Open1Click();
  }
  QString Text(int Row, int Column) const { return Form->Row(Row)->text(Column); }
  bool InStep() const { return Form->RowCount() == Form->AQuiverbook->ImageCount(); }

  TScratchConfig Config;
  qbtest::ScratchDir Scratch;
  std::unique_ptr<TForm1> Form;
  QString NextFileName;
  QString NextFolder;
  int PictureDialogRuns = 0;
  int OptionsDialogRuns = 0;
  std::function<bool(TFormSaveOptions&)> AnswerOptions;
};

// Every pixel and alpha value of two images agree.
inline bool SamePixels(const pixkit::TPxBitmap& A, const pixkit::TPxBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x)
      if (!(A.GetPixels(x, y) == B.GetPixels(x, y)) || A.GetAlpha(x, y) != B.GetAlpha(x, y))
        return false;
  return true;
}
