// The editing commands: undo steps and their drop-down, crop, cut, copy and paste through the
// real clipboard, resample, the conversions, the colour cast and undo.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "commandtest.h"
#include "proc/pixproc.h"
#include "uResample.h"

namespace {
using namespace pixkit;

// Shared setup and short readers for the tests below. The readers go through Form on each call, so
// they stay right after a test replaces Form; a reference taken earlier from Proc(), Shown() or
// Entry() belongs to the form it was read from.
class Editing : public CommandTest {
protected:
  // Three frames of their own colours; frame Selected is selected.
  void ThreeFrames(int Selected) {
    // The colours hold blue in the high byte and red in the low one, so 0x0000FF is red and reads
    // back as TRGB{0, 0, 255}. The widths 40, 50 and 30 all differ, which lets a test tell by the
    // width alone which frame, or which state of it, it is looking at.
    AddTestFrame(*Form, 40, 30, "RGB 24-bit", "/tmp/pictures/a.png", 0x0000FF);
    AddTestFrame(*Form, 50, 20, "RGB 24-bit", "/tmp/pictures/b.png", 0x00FF00);
    AddTestFrame(*Form, 30, 30, "RGB 24-bit", "/tmp/pictures/c.png", 0xFF0000);
    Form->SetItemIndex(Selected);
  }
  // The list is a copy taken at the moment of the call. Commands add and remove entries, so the
  // tests call this again after each one instead of keeping a list.
  QList<QAction*> Entries() const { return Form->PopupMenuUndo1->actions(); }
  TPixProc& Proc() const { return *Form->Proc(); }
  TPxBitmap& Shown() const { return Form->PixView1->PxBitmap(); }
  TPxBitmap& Entry(int k) const { return Form->AQuiverbook->GetImage(k); }
};

TEST_F(Editing, CropSavesAnUndoStepAndShrinksTheRow) {
  ThreeFrames(1);
  Form->PixView1->Select(QRect(5, 4, 10, 6));
  Form->Crop1Click();

  // The number in a caption counts undo steps, not frames: the first step is 1 in the history and
  // 2 in the tooltip and the drop-down. A first step on frame 0 gives the same pair, as the cut
  // test shows.
  ASSERT_EQ(Proc().UndoCount(), 1);
  EXPECT_EQ(Proc().UndoCaptions(0), "Crop 1");
  EXPECT_EQ(Form->Undo1->toolTip(), "Crop 2");
  ASSERT_EQ(Entries().size(), 1);
  EXPECT_EQ(Entries()[0]->text(), "Crop 2");
  // The entry carries the number of its text as data too, so the two have to change together.
  EXPECT_EQ(Entries()[0]->data().toInt(), 2);
  // Column 2 of a row holds the size and column 3 the colour format; both are texts that must
  // follow the frame after each edit.
  EXPECT_EQ(Text(1, 2), "10 x 6 pixels");
  EXPECT_EQ(Entry(1).Width(), 10);
  EXPECT_EQ(Entry(1).Height(), 6);
  EXPECT_FALSE(Form->PixView1->Selected());
  EXPECT_TRUE(Form->Undo1->isEnabled());
}

TEST_F(Editing, NothingHappensWithoutASelectedRow) {
  ThreeFrames(0);
  Form->ListView1->clearSelection();
  int dialogRuns = 0;
  // The comma expression counts the run and then accepts. If Resample got past its check for a
  // selected row, both the counter and the undo count could show it.
  Form->RunResampleDialog = [&](TFormResample&) { return ++dialogRuns, true; };
  Form->Crop1Click();
  Form->Cut1Click();
  Form->Paste1Click();
  Form->Resample1Click();
  Form->Convert24Bit1Click();
  Form->Undo1Click();
  EXPECT_EQ(dialogRuns, 0);
  EXPECT_EQ(Proc().UndoCount(), 0);
  EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(Editing, UndoRestoresTheFrameAndDropsTheStep) {
  ThreeFrames(0);
  Form->PixView1->Select(QRect(0, 0, 8, 8));
  Form->Crop1Click();
  Form->Undo1Click();
  EXPECT_EQ(Proc().UndoCount(), 0);
  EXPECT_EQ(Entry(0).Width(), 40);
  EXPECT_EQ(Text(0, 2), "40 x 30 pixels");
  EXPECT_TRUE(Entries().isEmpty());
  // With no step left the tooltip falls back to its resting text and the button is disabled; both
  // are derived from the history, so they are checked together with it.
  EXPECT_EQ(Form->Undo1->toolTip(), "Undo the last change");
  EXPECT_FALSE(Form->Undo1->isEnabled());
}

TEST_F(Editing, UndoRefusesAStateOfAnotherFrame) {
  ThreeFrames(2);
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Crop1Click();
  // The step belongs to row 2 while row 0 is now selected. Undo compares the two and refuses, and
  // its message counts from one: row 2 is "frame 3".
  Form->SetItemIndex(0);
  TDialogRecorder dialogs;
  Form->Undo1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  const TTaskDialog& d = dialogs.Shown()[0];
  EXPECT_EQ(d.Title, "Warning");
  EXPECT_EQ(d.Caption, "Can Not Undo");
  EXPECT_EQ(d.Text, "The selected undo is for frame 3.");
  EXPECT_EQ(d.ExpandedText,
            "The undo could not be done because the selected undo is for a different frame.");
  EXPECT_FALSE(d.Footer.isEmpty());
  EXPECT_EQ(d.Icon, TTaskDialogIcon::Warning);
  // A refused undo must not use up the step: the history still has it, frame 0 keeps its 40 pixels
  // and frame 2 stays cropped to 5.
  EXPECT_EQ(Proc().UndoCount(), 1);
  EXPECT_EQ(Entry(0).Width(), 40);
  EXPECT_EQ(Entry(2).Width(), 5);
}

TEST_F(Editing, EachDropDownEntryRestoresItsOwnState) {
  ThreeFrames(1);
  Form->PixView1->Select(QRect(0, 0, 20, 10));
  Form->Crop1Click(); // 50 x 20 saved
  Form->PixView1->Select(QRect(0, 0, 8, 4));
  Form->Crop1Click(); // 20 x 10 saved
  ASSERT_EQ(Entries().size(), 2);
  EXPECT_EQ(Entries()[0]->text(), "Crop 2");
  EXPECT_EQ(Entries()[1]->text(), "Crop 3");

  // The oldest entry comes first. Triggering it jumps from 8 x 4 straight to the 50 x 20 saved by
  // the first crop, and only its own step is used up; the later step stays, with its old number 3.
  Entries()[0]->trigger();
  EXPECT_EQ(Entry(1).Width(), 50);
  EXPECT_EQ(Text(1, 2), "50 x 20 pixels");
  EXPECT_EQ(Text(1, 3), "RGB 24-bit");
  EXPECT_EQ(Form->StatusPanel(2)->text(), "50 x 20 pixels");
  ASSERT_EQ(Entries().size(), 1);
  EXPECT_EQ(Entries()[0]->text(), "Crop 3");
  // The remaining step still holds the 20 x 10 picture, so the frame goes from 50 wide to 20. Each
  // entry restores what it saved, independent of the order in which the entries are used.
  Entries()[0]->trigger();
  EXPECT_EQ(Entry(1).Width(), 20);
  EXPECT_TRUE(Entries().isEmpty());
  EXPECT_EQ(Proc().UndoCount(), 0);
}

TEST_F(Editing, ADropDownEntryOfAnotherFrameWarnsWithItsNumber) {
  ThreeFrames(2);
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Crop1Click();
  Form->SetItemIndex(1);
  TDialogRecorder dialogs;
  // The drop-down takes another route than the Undo command but must apply the same frame check,
  // and must likewise keep the entry when it refuses.
  Entries()[0]->trigger();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text, "The selected undo is for frame 3.");
  EXPECT_EQ(Entries().size(), 1);
  EXPECT_EQ(Entry(1).Width(), 50);
}

TEST_F(Editing, UndoStatesFollowTheirFrameWhenRowsAreRemoved) {
  ThreeFrames(2);
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Crop1Click(); // a state of frame "c"
  Form->SetItemIndex(0);
  Form->Remove1->click(); // frame "a" goes; "c" is now row 1
  ASSERT_EQ(Form->RowCount(), 2);
  // The state was saved when "c" was row 2. It has to be matched to row 1 now; a stored row number
  // left as it was would make this undo refuse or hit the wrong frame.
  Form->SetItemIndex(1);
  ASSERT_EQ(Text(1, 1), "c.png");
  Form->Undo1Click();
  EXPECT_EQ(Entry(1).Width(), 30) << "the state went back into its own frame";

  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Crop1Click();
  // A step whose frame is gone could never be restored, so it has to leave the history and the
  // drop-down at the same time.
  Form->Remove1->click(); // removing the frame drops its states
  EXPECT_EQ(Proc().UndoCount(), 0);
  EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(Editing, ClearEmptiesTheHistoryAndTheDropDown) {
  ThreeFrames(0);
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Crop1Click();
  // Emptying the list takes away every frame that a step could go back to, so the steps, their
  // entries and the tooltip are reset as well.
  Form->Clear1->click();
  EXPECT_EQ(Proc().UndoCount(), 0);
  EXPECT_TRUE(Entries().isEmpty());
  EXPECT_EQ(Form->Undo1->toolTip(), "Undo the last change");
}

// Copy and paste go through the system clipboard (Qt's, on the offscreen platform).
TEST_F(Editing, CopyThenPasteIntoAFreshImageKeepsPixelsAndAlpha) {
  auto image = MakeFrame(12, 9, 0x204080, 255);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      // The largest values are 11 * 20 = 220, 8 * 25 = 200 and, for alpha, 19 * 10 = 190, so
      // nothing wraps in a byte. No two pixels share a colour, so a flipped or shifted paste
      // cannot pass.
      image->SetPixels(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 25), 7});
      image->SetAlpha(x, y, uint8_t((x + y) * 10));
    }
  // The copy has to be made before the next line, which moves the image into the list.
  const TPxBitmap original(*image);
  Form->AddFrameRow(std::move(image), "/tmp/p.png", "p.png", "12 x 9 pixels", "RGBA 32-Bit");
  Form->SetItemIndex(0);
  Form->Copy1Click();
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp"));

  Form->Add1Click();
  ASSERT_EQ(Form->ItemIndex(), 1);
  Form->Paste1Click();
  EXPECT_TRUE(SamePixels(Entry(1), original));
  EXPECT_EQ(Text(1, 2), "12 x 9 pixels");
  ASSERT_EQ(Entries().size(), 1);
  // The entry of a paste is written with a colon while the history caption has none; the two texts
  // are made separately.
  EXPECT_EQ(Entries()[0]->text(), "Paste: 2");
  EXPECT_EQ(Proc().UndoCaptions(0), "Paste 1");
}

TEST_F(Editing, CutTakesTheSelectionAndSavesAStep) {
  ThreeFrames(0);
  Form->PixView1->Select(QRect(2, 2, 4, 4));
  Form->Cut1Click();
  EXPECT_EQ(Proc().UndoCaptions(0), "Cut 1");
  EXPECT_EQ(Form->Undo1->toolTip(), "Cut 2");
  EXPECT_FALSE(Form->PixView1->Selected());
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp"));
  // The selection covers 2 to 5 in both directions, so (3, 3) is inside and (20, 20) outside. Only
  // the loss of the red is checked here, not which colour fills the hole.
  EXPECT_FALSE(Entry(0).GetPixels(3, 3) == (TRGB{0, 0, 255})) << "the cut area was cleared";
  EXPECT_EQ(Entry(0).GetPixels(20, 20), (TRGB{0, 0, 255}));
}

TEST_F(Editing, ResampleTakesTheDialogsSize) {
  ThreeFrames(0);
  // The hook takes the place of running the dialog: it gets the prepared form, fills it in as a
  // user would, and its return value says whether OK was chosen.
  Form->RunResampleDialog = [](TFormResample& d) {
    // 80 x 15 does not keep the 4:3 of the 40 x 30 frame, so the ratio box is cleared before the
    // two fields are written.
    d.MaintainAspectRatio1->setChecked(false);
    d.Width1->lineEdit()->setText("80");
    d.Height1->lineEdit()->setText("15");
    return true;
  };
  Form->Resample1Click();
  EXPECT_EQ(Entry(0).Width(), 80);
  EXPECT_EQ(Entry(0).Height(), 15);
  EXPECT_EQ(Text(0, 2), "80 x 15 pixels");
  EXPECT_EQ(Proc().UndoCaptions(0), "Resample 1");
}

TEST_F(Editing, ResampleWithANonIntegerOrCancelChangesNothing) {
  ThreeFrames(0);
  Form->RunResampleDialog = [](TFormResample& d) {
    // Setting the text of the line edit skips the validator that typed keys pass through, so the
    // field can hold something that is no number when the dialog is accepted.
    d.Width1->lineEdit()->setText("8x0");
    return true;
  };
  TDialogRecorder dialogs;
  Form->Resample1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Icon, TTaskDialogIcon::Error);
  // Returning false is a cancel. Neither the failed attempt nor this one may leave a step or a
  // changed size behind.
  Form->RunResampleDialog = [](TFormResample&) { return false; };
  Form->Resample1Click();
  EXPECT_EQ(Entry(0).Width(), 40);
  EXPECT_EQ(Proc().UndoCount(), 0);
}

// A field emptied by the user is refused however the dialog is closed: the spin box's own
// correction on leaving the field must not put an old or guessed number back.
TEST_F(Editing, ResampleRefusesAnEmptiedFieldClosedByClickOrEnter) {
  enum class Close { OkButton, EnterKey };
  for (const bool keepRatio : {false, true})
    for (const Close how : {Close::OkButton, Close::EnterKey}) {
      SCOPED_TRACE(testing::Message() << "ratio " << keepRatio << " close " << int(how));
      // Each of the four combinations starts with a new window, so no row, step or dialog setting
      // is carried over from the one before.
      Form = std::make_unique<TForm1>();
      AddTestFrame(*Form, 40, 30, "RGB 24-bit", "/tmp/pictures/a.png");
      Form->SetItemIndex(0);
      Form->RunResampleDialog = [&](TFormResample& d) {
        d.MaintainAspectRatio1->setChecked(keepRatio);
        d.show();
        d.activateWindow();
        // Focus and key handling depend on an active window. The hook does not run the dialog
        // modally, so it has to show it and wait here itself.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        d.Width1->setFocus();
        d.Width1->lineEdit()->selectAll();
        QTest::keyClick(d.Width1->lineEdit(), Qt::Key_Backspace);
        EXPECT_EQ(d.Width1->lineEdit()->text(), "");
        if (how == Close::OkButton)
          QTest::mouseClick(d.Button1, Qt::LeftButton);
        else
          QTest::keyClick(d.Width1->lineEdit(), Qt::Key_Return);
        // Checked after closing, because losing the focus or pressing Enter is when a spin box
        // would normally correct its text.
        EXPECT_EQ(d.Width1->lineEdit()->text(), "") << "the typed text stays as typed";
        return d.result() == QDialog::Accepted;
      };
      TDialogRecorder dialogs;
      Form->Resample1Click();
      ASSERT_EQ(dialogs.Shown().size(), 1u);
      EXPECT_EQ(dialogs.Shown()[0].Caption, "Resample Failed");
      // The message quotes the empty text itself, which shows that the typed text is parsed and
      // not the number the spin box last held.
      EXPECT_EQ(dialogs.Shown()[0].Text, "'' is not a valid integer value.");
      EXPECT_EQ(Entry(0).Width(), 40);
      EXPECT_EQ(Entry(0).Height(), 30);
      EXPECT_EQ(Proc().UndoCount(), 0);
    }
}

TEST_F(Editing, ConvertOneFrameTo32AndBack) {
  ThreeFrames(1);
  Form->Convert32Bit1Click();
  EXPECT_EQ(Text(1, 3), "RGBA 32-Bit");
  EXPECT_EQ(Form->StatusPanel(3)->text(), "RGBA 32-Bit");
  // The frame is one colour: the bottom-left colour turns transparent everywhere.
  EXPECT_EQ(Entry(1).GetAlpha(10, 10), 0);
  EXPECT_TRUE(Entry(1).HasAlphaChannel());
  EXPECT_EQ(Text(0, 3), "RGB 24-bit") << "other frames are left alone";

  Form->Convert24Bit1Click();
  EXPECT_EQ(Text(1, 3), "RGB 24-bit");
  EXPECT_EQ(Form->StatusPanel(3)->text(), "RGB 24-bit");
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
  EXPECT_EQ(Proc().UndoCount(), 2) << "each conversion saves an undo step";
}

// A selection does not narrow a conversion: the whole frame changes.
TEST_F(Editing, ConversionsWithASelectionConvertTheWholeFrame) {
  // Frame 1 is 50 x 20 and the selection 5 x 5, so (40, 15) lies well outside it and (2, 2)
  // inside; both must come out the same.
  ThreeFrames(1);
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Convert32Bit1Click();
  EXPECT_EQ(Entry(1).GetAlpha(40, 15), 0) << "outside the selection too";
  EXPECT_EQ(Entry(1).GetAlpha(2, 2), 0);
  // Selected again so that the second conversion also starts with a selection, whatever the first
  // one did to it.
  Form->PixView1->Select(QRect(0, 0, 5, 5));
  Form->Convert24Bit1Click();
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
  EXPECT_EQ(Entry(1).GetPixels(40, 15), (TRGB{0, 255, 0}));
}

// Cut on a 32-bit frame with "Transparent" checked: the cleared area turns transparent.
TEST_F(Editing, CutOnA32BitFrameWithTransparentClearsToTransparency) {
  ThreeFrames(0);
  // The frame was added as a 24-bit one. Eight bits times four samples in the viewer's parameters
  // is what makes the cut treat it as 32-bit.
  Form->PixView1->IOParams().BitsPerSample = 8;
  Form->PixView1->IOParams().SamplesPerPixel = 4;
  // The test relies on the box being checked in a new window, so it stops here if that default
  // changes.
  ASSERT_TRUE(Form->Transparent1->isChecked());
  Form->PixView1->Select(QRect(2, 2, 4, 4));
  Form->Cut1Click();
  ASSERT_TRUE(Entry(0).HasAlphaChannel());
  EXPECT_EQ(Entry(0).GetAlpha(3, 3), 0) << "the cut area";
  EXPECT_EQ(Entry(0).GetAlpha(20, 20), 255) << "the rest of the frame";
  EXPECT_EQ(Entry(0).GetPixels(20, 20), (TRGB{0, 0, 255}));
}

// The undo history holds 99 steps; older ones leave the drop-down with their state.
TEST_F(Editing, TheUndoDropDownStopsAtItsLimit) {
  ThreeFrames(2);
  // A conversion saves a step even when the frame already has that format. Of 103 steps the four
  // oldest drop out, leaving 99 in the history and, in step with it, 99 entries.
  for (int k = 0; k < 103; ++k) Form->Convert32Bit1Click();
  EXPECT_EQ(Proc().UndoCount(), 99);
  EXPECT_EQ(Entries().size(), 99);
  Form->Undo1Click();
  EXPECT_EQ(Proc().UndoCount(), 98);
  EXPECT_EQ(Entries().size(), 98);
}

// Undo after a conversion takes back the conversion only, not the command before it.
TEST_F(Editing, UndoTakesBackOnlyTheConversion) {
  ThreeFrames(1);
  Form->PixView1->Select(QRect(2, 2, 10, 8));
  Form->Crop1Click();
  Form->Convert32Bit1Click();
  ASSERT_EQ(Proc().UndoCount(), 2);
  EXPECT_EQ(Form->Undo1->toolTip(), "Convert 32-Bit 3");

  Form->Undo1Click();
  EXPECT_EQ(Entry(1).Width(), 10) << "the crop stays";
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
  EXPECT_EQ(Text(1, 2), "10 x 8 pixels");
  EXPECT_EQ(Text(1, 3), "RGB 24-bit");
  EXPECT_EQ(Form->StatusPanel(3)->text(), "RGB 24-bit");
  // The viewer's parameters are part of the restored state. Left at 4 samples, later commands
  // would go on treating the frame as 32-bit.
  EXPECT_EQ(Form->PixView1->IOParams().SamplesPerPixel, 3);
  ASSERT_EQ(Proc().UndoCount(), 1);
  EXPECT_EQ(Proc().UndoCaptions(0), "Crop 1");

  Form->Convert32Bit1Click();
  Form->Convert24Bit1Click();
  Form->Undo1Click(); // back to 32 bits with the cast alpha
  EXPECT_TRUE(Entry(1).HasAlphaChannel());
  // The 24-bit frame has no alpha channel, so this zero can only come from the saved state and not
  // from a conversion back.
  EXPECT_EQ(Entry(1).GetAlpha(3, 3), 0);
  EXPECT_EQ(Text(1, 3), "RGBA 32-Bit");
  EXPECT_EQ(Form->PixView1->IOParams().SamplesPerPixel, 4);
}

// Redo walks back up the undone steps, by either shortcut, and a new change ends it.
TEST_F(Editing, RedoRestoresUndoneStepsUntilTheNextChange) {
  ThreeFrames(1);
  Form->show();
  Form->activateWindow();
  // The redo shortcuts are sent to the window as keys, and shortcuts work only in an active
  // window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  Form->PixView1->Select(QRect(2, 2, 10, 8));
  Form->Crop1Click();
  Form->Convert32Bit1Click();
  Form->Undo1Click();
  Form->Undo1Click();
  ASSERT_EQ(Entry(1).Width(), 50);
  ASSERT_EQ(Proc().UndoCount(), 0);
  EXPECT_TRUE(Form->Redo2->isEnabled());

  // Redo starts with the step undone last: the crop was the first change and the last one undone,
  // so it comes back before the conversion.
  QTest::keyClick(Form.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(Entry(1).Width(), 10) << "the crop again";
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
  EXPECT_EQ(Text(1, 2), "10 x 8 pixels");
  ASSERT_EQ(Proc().UndoCount(), 1);
  EXPECT_EQ(Proc().UndoCaptions(0), "Crop 1");
  ASSERT_EQ(Entries().size(), 1);
  // A redone step returns to the history with the numbers it had at first: 1 in the history, 2 in
  // the drop-down.
  EXPECT_EQ(Entries()[0]->text(), "Crop 2");

  QTest::keyClick(Form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(Entry(1).HasAlphaChannel()) << "the conversion again";
  EXPECT_EQ(Text(1, 3), "RGBA 32-Bit");
  EXPECT_EQ(Proc().UndoCount(), 2);
  EXPECT_FALSE(Form->Redo2->isEnabled());
  Form->Redo1Click(); // nothing left: nothing changes
  EXPECT_EQ(Proc().UndoCount(), 2);

  Form->Undo1Click(); // back to the cropped 24-bit frame, then a new change
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
  // The undone conversion could still be redone at this point. The crop has to discard it, or the
  // next redo would replace the 4 x 4 frame and bring the alpha channel back.
  Form->PixView1->Select(QRect(0, 0, 4, 4));
  Form->Crop1Click();
  EXPECT_FALSE(Form->Redo2->isEnabled());
  Form->Redo1Click();
  EXPECT_EQ(Entry(1).Width(), 4);
  EXPECT_FALSE(Entry(1).HasAlphaChannel());
}

TEST_F(Editing, ConvertAllChangesEveryRowAndShowsTheSelectedFrame) {
  ThreeFrames(1);
  Form->ConvertAllImages1->setChecked(true);
  Form->Convert32Bit1Click();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Text(k, 3), "RGBA 32-Bit");
    EXPECT_EQ(Entry(k).GetAlpha(1, 1), 0);
  }
  // The gauge and its label serve the run over all rows and must be cleared when it ends.
  EXPECT_EQ(Form->GaugePosition(), 0);
  EXPECT_TRUE(Form->LabelProgress1->text().isEmpty());
  EXPECT_EQ(Form->ItemIndex(), 1);
  EXPECT_EQ(Shown().Width(), 50) << "the viewer shows the selected frame again";

  Form->Convert24Bit1Click();
  for (int k = 0; k < 3; ++k) {
    // The run over all rows writes a capital B, unlike the "RGB 24-bit" of a single conversion,
    // and the comparison is case-sensitive.
    EXPECT_EQ(Text(k, 3), "RGB 24-Bit");
    EXPECT_FALSE(Entry(k).HasAlphaChannel());
  }
}

// One row of the table at the end. Name becomes part of the test name, so it must be unique and
// made of letters, digits or underscores; Alpha is the value expected in the recoloured half.
struct TCastCase {
  const char* Name;
  bool Transparent;
  bool WithSelection;
  int Alpha;
};
class Cast : public Editing, public ::testing::WithParamInterface<TCastCase> {};

// A 20 x 20 frame: blue left half, green right half. A press in the right half recolours and
// sets the alpha of the green half only.
TEST_P(Cast, FillsTheClickedRegion) {
  const TCastCase& c = GetParam();
  auto image = MakeFrame(20, 20, 0xFF0000);
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 20; ++x) image->SetPixels(x, y, TRGB{0, 255, 0});
  Form->AddFrameRow(std::move(image), "/tmp/h.png", "h.png", "20 x 20 pixels", "RGB 24-bit");
  Form->show(); // the viewer paints what it shows, as on a screen
  Form->SetItemIndex(0);
  // Fitting is switched off in the box and in the viewer before the zoom is set, so that the 100 %
  // is not replaced by a fitted size.
  Form->Fit1->setChecked(false);
  Form->PixView1->SetAutoFit(false);
  Form->PixView1->SetZoom(100);
  Form->Transparent1->setChecked(c.Transparent);
  Form->ColorBox1->setCurrentIndex(Form->ColorBox1->findText("red"));
  QCoreApplication::processEvents(); // painted once, as before any real click
  // The selection covers columns 8 to 19: the whole green half and two blue columns.
  if (c.WithSelection) Form->PixView1->Select(QRect(8, 0, 12, 20));
  Form->CastColorAndAlpha1->setChecked(true);

  // The press needs window coordinates. Asking the viewer to convert each position back finds one
  // that shows pixel (15, 5) without assuming where the viewer places the picture. A null point
  // means not found; the inner break leaves one loop, the outer condition ends the other.
  const QPoint image15(15, 5);
  QPoint client;
  for (int x = 0; x < Form->PixView1->width() && client.isNull(); ++x)
    for (int y = 0; y < Form->PixView1->height(); ++y)
      if (Form->PixView1->ScreenToImage(QPoint(x, y)) == image15) {
        client = QPoint(x, y);
        break;
      }
  ASSERT_FALSE(client.isNull());
  Form->PixView1MousePressed(client, Qt::LeftButton);

  TPxBitmap& result = Entry(0);
  EXPECT_EQ(result.GetPixels(15, 5), (TRGB{0, 0, 255})) << "recoloured red";
  EXPECT_EQ(result.GetAlpha(15, 5), c.Alpha);
  // This pixel is far from the press but in the same green region, so it shows that the fill
  // spreads beyond the clicked pixel.
  EXPECT_EQ(result.GetPixels(12, 19), (TRGB{0, 0, 255}));
  EXPECT_EQ(result.GetPixels(5, 5), (TRGB{255, 0, 0})) << "the blue half is untouched";
  EXPECT_EQ(result.GetAlpha(5, 5), 255);
  EXPECT_EQ(Proc().UndoCaptions(0), "Cast Color And Alpha 1");
}

// The expected alpha follows the Transparent box alone: 0 when checked, 255 when not. The
// selection changes nothing, since it contains the whole green half.
INSTANTIATE_TEST_SUITE_P(Table, Cast,
                         ::testing::Values(TCastCase{"Transparent", true, false, 0},
                                           TCastCase{"Opaque", false, false, 255},
                                           TCastCase{"InSelection", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Editing, APressWithTheToggleUpCastsNothing) {
  ThreeFrames(0);
  // The same handler serves ordinary presses, so without the toggle it must leave the history
  // alone.
  Form->PixView1MousePressed(QPoint(10, 10), Qt::LeftButton);
  EXPECT_EQ(Proc().UndoCount(), 0);
}

} // namespace
