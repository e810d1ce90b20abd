// Unsaved work: the modified flag of each frame, its marks in the caption and the frame row, the
// saves that clear it, undo back to the saved state, and the "Save changes?" question before a
// command that would lose it.
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>

#include "commandtest.h"
#include "proc/pixproc.h"
#include "uResample.h"

namespace {
using namespace pixkit;

// A 3 x 3 PNG on the clipboard, for the pastes.
void ClipboardImage() {
  QImage image(3, 3, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  auto* data = new QMimeData;
  data->setData("image/png", png);
  QGuiApplication::clipboard()->setMimeData(data);
}

bool Closed(TForm1& Form) {
  return Form.property("closedForTest").toBool();
}

class Unsaved : public CommandTest {
protected:
  // Two frames opened from files; the second is selected.
  void TwoFrames() {
    Open(WriteImage("a.png", 20, 16, 0x0000FF));
    Open(WriteImage("b.png", 24, 12, 0x00FF00));
  }
  bool Marked(int Row) const { return Text(Row, 0).endsWith(" *"); }
  bool CaptionMarked() const { return Form->windowTitle().startsWith("*"); }
  void Crop() {
    Form->PixView1->Select(QRect(0, 0, 5, 5));
    Form->Crop1Click();
  }
};

// Every command that changes the pixels of the selected frame marks it, and only it.
struct TChangeCase {
  const char* Name;
  std::function<void(TForm1&)> Run;
};

class EachChange : public Unsaved, public ::testing::WithParamInterface<TChangeCase> {};

TEST_P(EachChange, MarksTheFrameTheRowAndTheCaption) {
  TwoFrames();
  ASSERT_FALSE(Form->AnyFrameModified());
  EXPECT_FALSE(CaptionMarked());
  EXPECT_EQ(Text(1, 0), "2");
  // A clipboard image for the paste.
  ClipboardImage();
  Form->RunResampleDialog = [](TFormResample&) { return true; };
  GetParam().Run(*Form);
  EXPECT_TRUE(Form->FrameModified(1));
  EXPECT_FALSE(Form->FrameModified(0));
  EXPECT_EQ(Text(1, 0), "2 *");
  EXPECT_EQ(Text(0, 0), "1");
  EXPECT_TRUE(CaptionMarked()) << Form->windowTitle().toStdString();
  // Showing the other frame sets a new caption; it keeps the mark while a frame is modified.
  Form->SetItemIndex(0);
  EXPECT_EQ(Form->windowTitle(), "*Quiverbook 64-Bit- " + PathOf("a.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachChange,
    ::testing::Values(TChangeCase{"Crop",
                                  [](TForm1& f) {
                                    f.PixView1->Select(QRect(1, 1, 4, 4));
                                    f.Crop1Click();
                                  }},
                      TChangeCase{"Cut",
                                  [](TForm1& f) {
                                    f.PixView1->Select(QRect(1, 1, 4, 4));
                                    f.Cut1Click();
                                  }},
                      TChangeCase{"Paste", [](TForm1& f) { f.Paste1Click(); }},
                      TChangeCase{"Resample", [](TForm1& f) { f.Resample1Click(); }},
                      TChangeCase{"Convert32", [](TForm1& f) { f.Convert32Bit1Click(); }},
                      TChangeCase{"Convert24", [](TForm1& f) { f.Convert24Bit1Click(); }},
                      TChangeCase{"Cast",
                                  [](TForm1& f) {
                                    f.CastColorAndAlpha1->setChecked(true);
                                    f.PixView1MousePressed(f.PixView1->rect().center(),
                                                           Qt::LeftButton);
                                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Unsaved, ConvertAllMarksEveryFrame) {
  TwoFrames();
  Form->ConvertAllImages1->setChecked(true);
  Form->Convert32Bit1Click();
  EXPECT_TRUE(Form->FrameModified(0));
  EXPECT_TRUE(Form->FrameModified(1));
}

// A save clears the flag of the frames it stored, and of those only.
TEST_F(Unsaved, ASaveClearsTheFramesItCovers) {
  struct TCase {
    const char* Target;
    QMessageBox::StandardButton Answer; // to "Frames Not Saved"
    bool FirstClean, SecondClean;
  };
  const TCase cases[] = {
      {"all.tif", QMessageBox::Ok, true, true},
      {"all.gif", QMessageBox::Ok, true, true},
      {"one.png", QMessageBox::Save, false, true}, // "Save the selected frame only"
      {"none.png", QMessageBox::Cancel, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    SetUp();
    TwoFrames();
    Form->SetItemIndex(0);
    Crop();
    Form->SetItemIndex(1);
    Crop();
    NextFileName = PathOf(c.Target);
    TDialogRecorder dialogs(c.Answer);
    Form->SaveAs1Click();
    EXPECT_EQ(!Form->FrameModified(0), c.FirstClean);
    EXPECT_EQ(!Form->FrameModified(1), c.SecondClean);
    EXPECT_EQ(Marked(0), !c.FirstClean);
    EXPECT_EQ(CaptionMarked(), !(c.FirstClean && c.SecondClean));
  }
}

TEST_F(Unsaved, SavingTheSelectedFrameOnlyWritesItAndNamesItsRowAlone) {
  TwoFrames();
  Crop();
  NextFileName = PathOf("alone.bmp");
  TDialogRecorder dialogs(QMessageBox::Save);
  Form->SaveAs1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Frames Not Saved");
  EXPECT_EQ(dialogs.Shown()[0].ButtonTexts.value(QMessageBox::Save),
            "Save the selected frame only");
  TPixIO check;
  ASSERT_TRUE(check.LoadFromFile(Scratch / "alone.bmp", false));
  EXPECT_TRUE(SamePixels(*check.PxBitmap(), Form->AQuiverbook->GetImage(1)));
  EXPECT_EQ(Text(1, 1), "alone.bmp");
  EXPECT_EQ(Text(0, 1), "a.png");
  EXPECT_EQ(Form->AFilePath, NextFileName);
}

// "Save" with several frames and a single-image current file never writes one frame into the
// file of another: it asks for a name instead.
TEST_F(Unsaved, SaveNeverPutsAFrameIntoAnotherFramesFile) {
  TwoFrames(); // the current file is b.png
  const QByteArray before = [&] {
    QFile f(PathOf("b.png"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  Form->SetItemIndex(0);
  Crop();
  NextFileName = PathOf("a-cropped.png");
  TDialogRecorder dialogs(QMessageBox::Save);
  Form->Save1Click();
  EXPECT_EQ(PictureDialogRuns, 3) << "two opens and this save";
  QFile f(PathOf("b.png"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  EXPECT_TRUE(QFileInfo::exists(NextFileName));
  EXPECT_FALSE(Form->FrameModified(0));
}

TEST_F(Unsaved, UndoBackToTheSavedStateClearsTheFlag) {
  TwoFrames();
  Crop();
  {
    TDialogRecorder dialogs(QMessageBox::Save); // the selected frame alone into b.png
    Form->Save1Click();
  }
  ASSERT_FALSE(Form->FrameModified(1));
  Crop();
  EXPECT_TRUE(Form->FrameModified(1));
  Form->Undo1Click();
  EXPECT_FALSE(Form->FrameModified(1)) << "back at the saved state";
  EXPECT_FALSE(CaptionMarked());
  Form->Undo1Click();
  EXPECT_TRUE(Form->FrameModified(1)) << "before the saved state";
  Form->Redo1Click();
  EXPECT_FALSE(Form->FrameModified(1));
  Form->Redo1Click();
  EXPECT_TRUE(Form->FrameModified(1));
  // The drop-down's entry of the first crop restores the state from before it.
  Form->UndoToEntry(Form->UndoRecords().front().Entry);
  EXPECT_TRUE(Form->FrameModified(1));
}

// The commands that would lose a modified frame ask first; Cancel keeps everything, Discard goes
// on, Save stores the frames and goes on.
struct TLossCase {
  const char* Name;
  std::function<void(TForm1&)> Run;
  std::function<bool(TForm1&)> WentOn; // true when the command did its work
};

class LosingCommand : public Unsaved, public ::testing::WithParamInterface<TLossCase> {
protected:
  void SetUp() override {
    Unsaved::SetUp();
    NextFolder = QString::fromStdString(Scratch.path().string());
    ClipboardImage();
  }
};

TEST_P(LosingCommand, AsksSaveChangesFirst) {
  const TLossCase& c = GetParam();
  for (const auto answer : {QMessageBox::Cancel, QMessageBox::Discard, QMessageBox::Save}) {
    SCOPED_TRACE(int(answer));
    SetUp();
    TwoFrames();
    Crop();
    const QSize cropped(Form->PixView1->PxBitmap().Width(), Form->PixView1->PxBitmap().Height());
    TDialogRecorder dialogs(answer);
    c.Run(*Form);
    ASSERT_GE(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Save changes?");
    EXPECT_EQ(dialogs.Shown()[0].Buttons,
              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_TRUE(dialogs.Shown()[0].Text.contains("Frame 2"))
        << dialogs.Shown()[0].Text.toStdString();
    EXPECT_EQ(c.WentOn(*Form), answer != QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) {
      ASSERT_EQ(Form->RowCount(), 2);
      EXPECT_TRUE(Form->FrameModified(1));
      EXPECT_EQ(Form->AQuiverbook->GetImage(1).Width(), cropped.width());
      EXPECT_FALSE(Form->UndoRecords().empty()) << "the undo history stays too";
    }
    if (answer == QMessageBox::Save) {
      // Two frames and a .png current file: "Save the selected frame only" (the same answer)
      // stored the modified frame in its file.
      TPixIO check;
      ASSERT_TRUE(check.LoadFromFile(Scratch / "b.png", false));
      EXPECT_EQ(check.PxBitmap()->Width(), cropped.width());
    }
  }
}

TEST_P(LosingCommand, GoesOnWithoutAskingWhenNothingIsModified) {
  TwoFrames();
  TDialogRecorder dialogs(QMessageBox::Cancel);
  GetParam().Run(*Form);
  for (const TTaskDialog& d : dialogs.Shown()) EXPECT_NE(d.Caption, "Save changes?");
  EXPECT_TRUE(GetParam().WentOn(*Form));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LosingCommand,
    ::testing::Values(TLossCase{"Clear", [](TForm1& f) { f.Clear1Click(); },
                                [](TForm1& f) { return f.RowCount() == 0; }},
                      TLossCase{"Remove", [](TForm1& f) { f.Remove1Click(); },
                                [](TForm1& f) { return f.RowCount() == 1; }},
                      // "Fill ..." replaces the list and ends the undo history.
                      TLossCase{"Fill", [](TForm1& f) { f.FillFromFolder1Click(); },
                                [](TForm1& f) { return f.UndoRecords().empty(); }},
                      TLossCase{"PasteOverTheWholeFrame", [](TForm1& f) { f.Paste1Click(); },
                                [](TForm1& f) { return f.PixView1->PxBitmap().Width() == 3; }},
                      TLossCase{"Close",
                                [](TForm1& f) {
                                  QCloseEvent event;
                                  QCoreApplication::sendEvent(&f, &event);
                                  f.setProperty("closedForTest", event.isAccepted());
                                },
                                Closed}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Unsaved, ExitClosesThroughTheSameQuestion) {
  TwoFrames();
  Crop();
  Form->show();
  TDialogRecorder dialogs(QMessageBox::Cancel);
  Form->Exit2->click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Save changes?");
  EXPECT_TRUE(Form->isVisible());
}

TEST_F(Unsaved, APasteIntoASelectionDoesNotAsk) {
  TwoFrames();
  Crop();
  ClipboardImage();
  Form->PixView1->Select(QRect(0, 0, 2, 2));
  TDialogRecorder dialogs(QMessageBox::Cancel);
  Form->Paste1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_EQ(Form->UndoRecords().size(), 2u);
}

// A fresh blank frame holds nothing to lose; it is modified once it is edited.
TEST_F(Unsaved, ABlankFrameIsNotModifiedUntilItIsEdited) {
  Form->Add1Click();
  EXPECT_FALSE(Form->FrameModified(0));
  Crop();
  EXPECT_TRUE(Form->FrameModified(0));
}

} // namespace

namespace {
// A copy of a modified frame is modified too; a frame pasted as a new one is in no file yet.
TEST_F(Unsaved, CopiesAndPastedFramesCarryTheirState) {
  TwoFrames();
  Form->SetItemIndex(0);
  Form->Duplicate1Click();
  ASSERT_EQ(Form->RowCount(), 3);
  EXPECT_FALSE(Form->FrameModified(1)) << "a copy of a stored frame";
  Form->SetItemIndex(2);
  Crop();
  Form->Duplicate1Click();
  ASSERT_EQ(Form->RowCount(), 4);
  EXPECT_TRUE(Form->FrameModified(3));
  EXPECT_TRUE(Text(3, 0).endsWith(" *"));
  ClipboardImage();
  Form->PasteAsNewFrame1Click();
  ASSERT_EQ(Form->RowCount(), 5);
  EXPECT_TRUE(Form->FrameModified(4));
}
} // namespace
