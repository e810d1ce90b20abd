// Undo history of TPixProc: limit, saving rules, restoring, clearing and the disk store.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakehost.h"
#include "model/pxsettings.h"
#include "proc/pixproc.h"
#include "support/qbtest.h"

using namespace pixkit;
using pxtest::Gradient;

namespace {

class UndoTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The assignment changes the contents of image but not its address, so the pointer that proc
    // received on construction stays valid.
    image = Gradient(8, 6);
    proc.SetUndoLimit(99);
  }
  // Fills the picture with one plain colour per step, so a single pixel compared with
  // TColor2TRGB(v) tells which state is shown.
  void Paint(uint8_t v) { image.Fill(double(v)); }

  TPxBitmap image;
  TPixProc proc{&image};
};

TEST_F(UndoTest, LimitKeepsTheNewestEntries) {
  // One save more than the limit allows. Each still succeeds, and the last one pushes out the
  // oldest entry. Captions count from the newest: position 0 is "99", 98 is "1", and 99 is past
  // the end and gives an empty string.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(proc.SaveUndo(std::to_string(i)));
  EXPECT_EQ(proc.UndoCount(), 99);
  EXPECT_EQ(proc.UndoCaptions(0), "99");
  EXPECT_EQ(proc.UndoCaptions(98), "1"); // "0" was removed
  EXPECT_EQ(proc.UndoCaptions(99), "");

  proc.SetUndoLimit(3); // trimmed only at the next save
  EXPECT_EQ(proc.UndoCount(), 99);
  proc.SaveUndo("last");
  EXPECT_EQ(proc.UndoCount(), 3);
  EXPECT_EQ(proc.UndoCaptions(0), "last");
}

TEST_F(UndoTest, SavesThatCannotHappenReportFalse) {
  // One picture is too narrow and the other too low, so width and height are each checked against
  // the minimum of 2.
  TPxBitmap thin(1, 50, px24RGB);
  TPixProc thinProc(&thin);
  EXPECT_FALSE(thinProc.SaveUndo());
  EXPECT_EQ(thinProc.UndoCount(), 0);

  TPxBitmap low(50, 1, px24RGB);
  TPixProc lowProc(&low);
  EXPECT_FALSE(lowProc.SaveUndoCaptioned("x"));

  TPixProc noImage;
  EXPECT_FALSE(noImage.SaveUndo());

  // A limit of 0 turns saving off.
  proc.SetUndoLimit(0);
  EXPECT_FALSE(proc.SaveUndo());
  EXPECT_EQ(proc.UndoCount(), 0);

  pxtest::FakeViewer viewer;
  // A viewer that is not ready blocks the save although the image itself is large enough.
  viewer.ready = false;
  TPixProc busy(&image, &viewer);
  EXPECT_FALSE(busy.SaveUndo());

  TPxBitmap tiny(1, 1, px24RGB); // a given state under 2 x 2 is not saved either
  proc.SetUndoLimit(5);
  EXPECT_FALSE(proc.SaveUndo("", pxuImage, true, 0, &tiny));
}

TEST_F(UndoTest, UndoRestoresWithoutRemoving) {
  const TPxBitmap original = image;
  proc.SaveUndo("first");
  Paint(7);
  proc.SaveUndo("second");
  Paint(9);

  proc.Undo();
  EXPECT_EQ(proc.UndoCount(), 2);
  // The newest entry was saved after painting 7, so undoing replaces the 9. The entry stays in the
  // list, which lets position 1 still mean "first" below.
  EXPECT_EQ(image.Pixels_px24RGB(3, 3), TColor2TRGB(7));

  proc.UndoAt(1);
  EXPECT_TRUE(pxtest::SamePixels(image, original));
  EXPECT_EQ(proc.UndoCount(), 2);

  Paint(1);
  proc.UndoAt(2); // position = count: nothing
  proc.UndoAt(-1);
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(1));

  proc.Undo();
  // Drops only the newest entry, "second". The image keeps the 7 that the preceding undo restored.
  proc.ClearUndo();
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaptions(0), "first");
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(7));
}

TEST_F(UndoTest, ClearingAndNeutralReads) {
  for (const char* c : {"a", "b", "c"}) proc.SaveUndo(c);
  // Positions outside the list are ignored, so all three entries remain.
  proc.ClearUndoAt(5);
  proc.ClearUndoAt(-1);
  EXPECT_EQ(proc.UndoCount(), 3);
  proc.ClearUndoAt(1); // "b"
  EXPECT_EQ(proc.UndoCaptions(0), "c");
  EXPECT_EQ(proc.UndoCaptions(1), "a");
  proc.ClearAllUndo();
  EXPECT_FALSE(proc.CanUndo());
  proc.ClearUndo(); // empty: nothing

  const TPxUndoStore& store = proc.UndoList();
  // Reading from an empty store must give neutral values instead of failing. The two index fields
  // answer -1, so an absent view or layer cannot be taken for number 0.
  EXPECT_EQ(store.Caption(0), "");
  EXPECT_EQ(store.Source(-1), pxuUnknown);
  EXPECT_EQ(store.Operation(4), 0);
  EXPECT_EQ(store.MViewIndex(4), -1);
  EXPECT_EQ(store.LayerIndex(4), -1);
  EXPECT_EQ(store.Object(0), nullptr);
}

TEST_F(UndoTest, EntryRecordsSourceOperationAndLayer) {
  pxtest::FakeViewer viewer;
  viewer.layer = 3;
  TPixProc withViewer(&image, &viewer);
  withViewer.SetUndoLimit(5);
  int events = 0;
  // The handler counts its calls, which shows that the event comes once for a completed save and
  // not at all for a refused one.
  withViewer.OnSaveUndo = [&](TPixProc*, TPxUndoSource s) {
    EXPECT_EQ(s, pxuImage);
    ++events;
  };
  ASSERT_TRUE(withViewer.SaveUndo("", pxuImage, true, 42));
  const TPxUndoStore& store = withViewer.UndoList();
  EXPECT_EQ(store.Caption(0), "");
  EXPECT_EQ(store.Operation(0), 42);
  EXPECT_EQ(store.LayerIndex(0), 3);
  EXPECT_EQ(store.MViewIndex(0), -1);
  EXPECT_EQ(events, 1);
  withViewer.SetUndoLimit(0);
  withViewer.SaveUndo();
  EXPECT_EQ(events, 1); // no event without a save
}

TEST_F(UndoTest, GivenStateIsSavedInsteadOfTheImage) {
  TPxBitmap other = Gradient(4, 4);
  ASSERT_TRUE(proc.SaveUndo("", pxuImage, true, 0, &other));
  // The image takes the size of the saved state as well, going from 8 x 6 to 4 x 4.
  proc.Undo();
  EXPECT_TRUE(pxtest::SamePixels(image, other));
}

TEST_F(UndoTest, StatesLiveInUnlinkedDiskFiles) {
  qbtest::ScratchDir dir;
  const std::filesystem::path oldTemp = PxGlobals().TempPath;
  // The folder matters while the state is being written, so the setting is redirected just around
  // the save.
  PxGlobals().TempPath = dir.path();
  image.AlphaChannel()->Fill(128);
  ASSERT_TRUE(proc.SaveUndo());
  PxGlobals().TempPath = oldTemp;
  const TPxBitmap* saved = proc.UndoList().Object(0);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Location(), pxFile);
  ASSERT_NE(saved->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(saved->AlphaChannelOpt()->Location(), pxFile);
  // The saved picture is still held by the store although its folder is empty: on Linux an open
  // file stays usable after its name has been removed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())); // nothing named is left behind

  proc.UndoLocation = pxMemory;
  proc.SaveUndo();
  // The store counts from the oldest entry, so Object(1) is the state just saved. UndoAt counts
  // from the newest, so UndoAt(1) below brings back the older one from disk.
  EXPECT_EQ(proc.UndoList().Object(1)->Location(), pxMemory);
  // Emptying the image first proves that size, pixels and alpha all come from the file.
  image.Clear();
  proc.UndoAt(1);
  EXPECT_EQ(image.Width(), 8);
  ASSERT_NE(image.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(image.GetAlpha(2, 2), 128);
}

TEST_F(UndoTest, AutomaticModeMovesNewerEntriesToRedo) {
  for (uint8_t v : {1, 2, 3}) {
    Paint(v);
    proc.SaveUndo(std::to_string(v));
  }
  Paint(4);
  // The list holds "3", "2", "1" from newest to oldest. Automatic mode takes "2" out as it is
  // shown and moves "3" and the current picture to redo, leaving only "1".
  proc.UndoAt(1, true); // restores "2"
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(2));
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaptions(0), "1");
  EXPECT_EQ(proc.RedoCount(), 2); // the current image and "3"
  // The two save calls differ here: SaveUndoCaptioned leaves the redo list alone, while SaveUndo
  // empties it.
  proc.SaveUndoCaptioned("keeps redo");
  EXPECT_EQ(proc.RedoCount(), 2);
  proc.SaveUndo("clears redo");
  EXPECT_EQ(proc.RedoCount(), 0);
}

TEST_F(UndoTest, RedoWalksBackUpTheUndoneSteps) {
  for (uint8_t v : {1, 2, 3}) {
    Paint(v);
    proc.SaveUndo(std::to_string(v));
  }
  Paint(4);
  proc.UndoAt(1, true); // shows 2; redo holds 4 and 3
  // Redo first stores the shown state 2 in the undo list under the given caption and then shows 3.
  // Undo now holds 1 and 2, and redo only 4.
  EXPECT_TRUE(proc.Redo("again 2"));
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(3));
  EXPECT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.UndoCaptions(0), "again 2");
  EXPECT_TRUE(proc.Redo());
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(4));
  EXPECT_EQ(proc.RedoCount(), 0);
  EXPECT_FALSE(proc.Redo()) << "nothing left";
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(4));

  // Undo holds 1, 2 and 3 while 4 is shown. Each automatic undo moves the shown state to redo, so
  // two steps end at 2, with 1 left to undo and 3 and 4 to redo.
  proc.Undo(true); // and the redone states undo again
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(3));
  proc.Undo(true);
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TColor2TRGB(2));
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.RedoCount(), 2);
}

} // namespace
