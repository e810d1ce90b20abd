// "Save" and "Save As...": one frame in the format of the extension, several as an icon file or
// an animated GIF, and the failures that must not go unnoticed.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QSpinBox>

#include "commandtest.h"
#include "io/pixio_multi.h"
#include "support/qbmount.h"

namespace {
using namespace pixkit;
namespace fs = std::filesystem;

// "r,g,b,a" of one pixel of a frame Pillow decoded as RGBA.
std::string PeerFramePixel(const qbtest::PeerFrame& f, int x, int y) {
  // The bounds check turns a decode of the wrong size into the text "outside", so a comparison
  // fails with a readable message and no byte past the buffer is read. Only the upper bounds are
  // tested, so x and y must not be negative.
  if (x >= f.width || y >= f.height) return "outside";
  // Pixels lie row after row without padding, four bytes each: in a frame 16 wide, pixel (1, 1)
  // starts at byte (1 * 16 + 1) * 4 = 68. The operands are widened to size_t before the
  // multiplication so that it cannot overflow int.
  const uint8_t* p = &f.pixels[(size_t(y) * size_t(f.width) + size_t(x)) * 4];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]);
}

// The same for the icon entry of a given size.
std::string PeerPixel(const qbtest::PeerImage& icon, int size, int x, int y) {
  // The first square entry with the wanted edge length wins. When none has it, the returned text
  // matches no expected colour, so the test fails and says why.
  for (const qbtest::PeerFrame& f : icon.frames)
    if (f.width == size && f.height == size) return PeerFramePixel(f, x, y);
  return "no entry of that size";
}

// Fixture for the tests of this file. Each one opens frames through the form, sets the name the
// file dialog is to return, triggers a save command and then reads the written file back.
class Saving : public CommandTest {
protected:
  // Opens an image written here, so the viewer has a file name as after any real open.
  void OpenFrame(const std::string& Name, int W, int H, TColor Colour) {
    Open(WriteImage(Name, W, H, Colour));
  }
  // Used to compare a file before and after a save. A file that can't be opened gives an empty
  // array, which looks the same as an empty file, so the contents compared should not be empty.
  static QByteArray Bytes(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Name is the target file and also supplies the test's suffix. Lossless decides whether the pixels
// are compared or only the size.
struct TFormatCase {
  const char* Name;
  bool Lossless;
};
class SaveOne : public Saving, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(SaveOne, WritesTheViewersImageInTheFormatOfTheExtension) {
  OpenFrame("in.png", 21, 13, 0x3070B0);
  const QString target = PathOf(GetParam().Name);
  // The name has to be set before the click, because the command asks for its target while it
  // runs.
  NextFileName = target;
  Form->SaveAs1Click();

  TPixIO check;
  ASSERT_TRUE(check.LoadFromFile(Scratch / GetParam().Name, false));
  EXPECT_EQ(check.PxBitmap()->Width(), 21);
  EXPECT_EQ(check.PxBitmap()->Height(), 13);
  // JPEG changes pixel values, so for out.jpg the 21 x 13 size is all that can be checked exactly.
  if (GetParam().Lossless) EXPECT_TRUE(SamePixels(*check.PxBitmap(), Form->PixView1->PxBitmap()));
  EXPECT_EQ(Form->AFilePath, target);
  EXPECT_EQ(Text(0, 1), QFileInfo(target).fileName());
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- " + target);
}

// The suffix is the name from its fifth character on: "out.png" gives "png". Every name therefore
// needs a prefix of exactly four characters, and the suffixes must differ, since the test
// framework rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Table, SaveOne,
                         ::testing::Values(TFormatCase{"out.png", true},
                                           TFormatCase{"out.bmp", true},
                                           TFormatCase{"out.jpg", false}),
                         [](const auto& info) { return std::string(info.param.Name).substr(4); });

// After "Save As..." the frames come from the new file: showing one again names that file.
TEST_F(Saving, SaveAsNamesTheNewFileWhenAFrameIsShownAgain) {
  // One frame and two frames are both tried because they are saved differently: a single image as
  // BMP, several as pages of one TIFF.
  for (const int frames : {1, 2}) {
    SCOPED_TRACE(frames);
    // Both passes share one form. Without clearing it, the second pass would save three frames
    // instead of two.
    Form->Clear1Click();
    for (int k = 0; k < frames; ++k) OpenFrame("in" + std::to_string(k) + ".png", 6, 4, 0x3070B0);
    const QString target = PathOf(frames == 1 ? "renamed.bmp" : "renamed.tif");
    NextFileName = target;
    Form->SaveAs1Click();
    ASSERT_TRUE(QFileInfo::exists(target));
    for (int r = 0; r < frames; ++r) {
      // The selection is dropped first so that choosing row r is a real change even when that row
      // is already the current one.
      Form->ListView1->clearSelection();
      Form->SetItemIndex(r);
      EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- " + target) << "row " << r;
      EXPECT_EQ(Form->StatusPanel(1)->text(), QFileInfo(target).fileName());
      EXPECT_EQ(Form->PixView1->IOParams().Filename, target.toStdString());
      EXPECT_EQ(Form->Row(r)->toolTip(1), target);
    }
  }
}

TEST_F(Saving, SaveWritesToTheCurrentFile) {
  OpenFrame("cur.png", 9, 9, 0x00FF00);
  // Cropping the 9 x 9 image to 4 x 3 makes the result differ from the file on disk, so the size
  // read back proves that Save rewrote cur.png.
  Form->PixView1->Select(QRect(0, 0, 4, 3));
  Form->Crop1Click();
  Form->Save1Click();
  EXPECT_EQ(PictureDialogRuns, 1) << "only the open dialog ran";
  TPixIO check;
  ASSERT_TRUE(check.LoadFromFile(Scratch / "cur.png", false));
  EXPECT_EQ(check.PxBitmap()->Width(), 4);
  EXPECT_EQ(check.PxBitmap()->Height(), 3);
}

TEST_F(Saving, SaveWithoutAFileAsksForAName) {
  OpenFrame("gone.png", 5, 5, 0x00FF00);
  // The current path now names a file that doesn't exist, which makes Save ask for a name as "Save
  // As..." does. The dialog count of 2 is one run for opening and one for this save.
  Form->AFilePath = PathOf("not-there.png");
  NextFileName = PathOf("chosen.png");
  Form->Save1Click();
  EXPECT_EQ(PictureDialogRuns, 2);
  EXPECT_TRUE(QFileInfo::exists(NextFileName));
  EXPECT_EQ(Form->AFilePath, NextFileName);
}

TEST_F(Saving, AFailedWriteIsReportedAndTheOldFileStays) {
  OpenFrame("keep.png", 5, 5, 0x00FF00);
  // The target exists beforehand with text that is no icon, so any byte the failed save wrote
  // would show in the comparison.
  const QString target = WriteBytes("old.ico", "old contents");
  const QByteArray before = Bytes(target);
  NextFileName = target;
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  TPixIO probe; // the icon writer for one image may have landed meanwhile
  probe.PxBitmap()->AllocateColor(2, 2, 0);
  // The probe finds out whether a single image can be written as an icon. The expectations about
  // the failure hold only if this write aborts; if it succeeds, they are skipped.
  probe.SaveToFile(Scratch / "probe.ico");
  if (probe.Aborting()) {
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].Caption, "Image Saving Failed");
    EXPECT_EQ(dialogs.Shown()[0].Icon, TTaskDialogIcon::Error);
    EXPECT_EQ(Bytes(target), before);
    // A failed save must not move the form to the new name: the current file is still the one that
    // was opened.
    EXPECT_EQ(Form->AFilePath, PathOf("keep.png"));
  }

  // The recorder serves both halves of the test, so it is emptied for the count below to cover the
  // second save alone.
  dialogs.Shown().clear();
  // This failure doesn't depend on the format: the folder is missing, so the file can't be
  // created.
  NextFileName = PathOf("no/such/folder/x.png");
  Form->SaveAs1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Image Saving Failed");
}

// The failure dialog carries the system's words for a save it refused.
TEST_F(Saving, AFullOrReadOnlyFileSystemIsNamedInTheFailure) {
  // The file system holds 4096 bytes, while the 300 x 200 image needs 300 * 200 * 3 = 180000 bytes
  // as a 24-bit BMP. The object stays alive to the end because both halves of the test write to
  // this mount.
  qbtest::TmpfsMount disk(Scratch / "disk", 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  OpenFrame("big.bmp", 300, 200, 0x123456);
  // Noise, so that no format squeezes it into 4 KiB.
  TPxBitmap& image = Form->PixView1->PxBitmap();
  // The bytes are written straight into the rows, three to a pixel, and cut to 8 bits.
  // Multiplication binds tighter than ^, so x = 7, y = 1 gives 259 ^ 11 = 264, stored as 8.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width() * 3; ++x) image.Scanline(y)[x] = uint8_t(x * 37 ^ y * 11);
  TDialogRecorder dialogs;
  NextFileName = PathOf("disk/out.bmp");
  Form->SaveAs1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Image Saving Failed");
  // This is the Linux text for a full disk, so the dialog must pass on the system's reason and not
  // just a general message.
  EXPECT_TRUE(dialogs.Shown()[0].ExpandedText.contains("No space left on device"))
      << dialogs.Shown()[0].ExpandedText.toStdString();
  // The part that did fit must not stay behind as a broken file.
  EXPECT_FALSE(QFileInfo::exists(NextFileName));

  // The mount becomes read-only only now, since the first half needed it writable to run out of
  // space.
  ASSERT_TRUE(disk.MakeReadOnly());
  dialogs.Shown().clear();
  NextFileName = PathOf("disk/small.png");
  Form->SaveAs1Click();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_TRUE(dialogs.Shown()[0].ExpandedText.contains("Read-only file system"))
      << dialogs.Shown()[0].ExpandedText.toStdString();
}

// Three frames of different sizes go into one .ico, so each entry can later be found by its size
// alone. TColor keeps red in its low byte: 0x0000FF is red, which Pillow reports as "255,0,0,255".
TEST_F(Saving, SeveralFramesGoIntoOneIconFile) {
  OpenFrame("f1.png", 16, 16, 0x0000FF);
  OpenFrame("f2.png", 32, 32, 0x00FF00);
  AddTestFrame(*Form, 48, 48, "RGBA 32-Bit", "/tmp/f3.png", 0xFF0000);
  // Half transparency on the third frame shows whether the alpha channel reaches the file: its
  // blue pixel must come back as "0,0,255,128".
  Form->AQuiverbook->GetImage(2).AlphaChannel()->Fill(128);
  const QString target = PathOf("all.ico");
  NextFileName = target;
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  ASSERT_EQ(CountFileFrames(Scratch / "all.ico"), 3);
  // After a save of several frames each row shows the full target path, whereas the row of a
  // single saved image shows the bare file name.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Text(r, 1), target);
  EXPECT_EQ(Form->GaugePosition(), 0);

  // The checks above use the program's own reader and run without Pillow. Those below need a
  // second decoder, so the requirement stands here and not at the top.
  QB_REQUIRE_PILLOW();
  qbtest::PillowOptions entries;
  entries.maxFrames = 64;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(Scratch / "all.ico", entries);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  EXPECT_EQ(PeerPixel(pillow, 16, 1, 1), "255,0,0,255");
  EXPECT_EQ(PeerPixel(pillow, 32, 1, 1), "0,255,0,255");
  EXPECT_EQ(PeerPixel(pillow, 48, 1, 1), "0,0,255,128");
}

TEST_F(Saving, SeveralFramesGoIntoOneAnimatedGif) {
  // The frames differ in size, fill and corner colour, so a frame that is swapped, scaled or given
  // another frame's key colour is noticed.
  struct TFrameCase {
    const char* Name;
    int W, H;
    TColor Fill;
    TRGB Corner; // the bottom-left pixel
  };
  const TFrameCase cases[] = {{"g1.png", 7, 5, 0x0000FF, CreateRGB(0, 0, 0)},
                              {"g2.png", 9, 4, 0x00FF00, CreateRGB(255, 255, 255)},
                              {"g3.png", 6, 6, 0xFF0000, CreateRGB(10, 200, 30)}};
  for (const TFrameCase& c : cases) OpenFrame(c.Name, c.W, c.H, c.Fill);
  // GetImage returns a reference, so the corner pixels change in the list itself and the save
  // picks them up. Row Height() - 1 is the bottom one.
  for (int k = 0; k < 3; ++k) {
    TPxBitmap& image = Form->AQuiverbook->GetImage(k);
    image.SetPixels(0, image.Height() - 1, cases[k].Corner);
  }
  const QString target = PathOf("anim.gif");
  NextFileName = target;
  // The bottom-left colours are keyed out only with the "Transparent" option.
  AnswerOptions = [](TFormSaveOptions& Dialog) {
    // Returning true stands for accepting the options dialog; false would cancel the save.
    Dialog.GifTransparent1->setChecked(true);
    return true;
  };
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Text(r, 1), target);
  EXPECT_EQ(Form->GaugePosition(), 0);
  EXPECT_TRUE(Form->GaugeLabel1->text().isEmpty());
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- " + target);
  EXPECT_EQ(Form->AFilePath, target);

  // Each pass uses a fresh reader, and the frame index must be set before the load. The load
  // returns the number of frames in the file, hence 3 every time. With GIF_RAWLoad on, the frame
  // is checked at its own size, such as 9 x 4 for the second.
  for (int k = 0; k < 3; ++k) {
    TPixIO check;
    check.Params().GIF_ImageIndex = k;
    check.Params().GIF_RAWLoad = true;
    ASSERT_EQ(check.LoadFromFileGIF(Scratch / "anim.gif"), 3) << k;
    EXPECT_EQ(check.PxBitmap()->Width(), cases[k].W) << k;
    EXPECT_EQ(check.PxBitmap()->Height(), cases[k].H) << k;
    EXPECT_EQ(check.PxBitmap()->GetPixels(1, 1), Form->AQuiverbook->GetImage(k).GetPixels(1, 1));
    EXPECT_TRUE(check.Params().GIF_FlagTranspColor) << k;
    EXPECT_EQ(check.Params().GIF_TranspColor, cases[k].Corner) << k;
  }

  QB_REQUIRE_PILLOW();
  qbtest::PillowOptions frames;
  frames.maxFrames = 8;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(Scratch / "anim.gif", frames);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  EXPECT_EQ(pillow.frameCount, 3);
  ASSERT_EQ(pillow.frames.size(), 3u);
  // A loop value of 0 means that the animation repeats without end.
  EXPECT_EQ(pillow.frames[0].Info("loop"), "0");
  const char* expected[] = {"255,0,0,255", "0,255,0,255", "0,0,255,255"};
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(PeerFramePixel(pillow.frames[size_t(k)], 1, 1), expected[k]);
  const qbtest::PeerFrame& first = pillow.frames[0];
  // Row 4 is read next, so the frame must have at least five rows.
  ASSERT_GE(first.height, 5);
  // Row 4 is the bottom row of the 7 x 5 first frame, and + 3 picks the alpha byte of its first
  // pixel. The row length comes from the decoded frame, so the offset holds even if the decoder
  // returns the whole logical screen.
  EXPECT_EQ(first.pixels[(size_t(4) * size_t(first.width)) * 4 + 3], 0)
      << "the corner is transparent";
}

// The animated GIF written above opens again frame by frame: one row per frame, each the frame
// composed on the logical screen, in order.
TEST_F(Saving, AnAnimatedGifOpensAgainFrameByFrame) {
  const TColor fills[] = {0x0000FF, 0x00FF00, 0xFF0000};
  // The widths are 6, 7 and 8, so both the size and the colour tell which frame came back in which
  // row.
  for (int k = 0; k < 3; ++k) OpenFrame("f" + std::to_string(k) + ".png", 6 + k, 5, fills[k]);
  // The save keys out each frame's bottom-left colour: give that pixel a colour of its own.
  for (int k = 0; k < 3; ++k) {
    TPxBitmap& image = Form->AQuiverbook->GetImage(k);
    // If the corner kept the fill colour, keying it out would make the whole frame transparent and
    // the colour check at the end would mean nothing.
    image.SetPixels(0, image.Height() - 1, CreateRGB(1, 2, 3));
  }
  const QString target = PathOf("again.gif");
  NextFileName = target;
  Form->SaveAs1Click();
  // Counting the frames in the file first separates a fault in writing from one in reading. The
  // list is then cleared so that the three rows counted later can only come from the reopened
  // file.
  ASSERT_EQ(CountFileFrames(Scratch / "again.gif"), 3);
  Form->Clear1Click();
  ASSERT_EQ(Form->RowCount(), 0);

  TDialogRecorder dialogs;
  Open(target);
  EXPECT_TRUE(dialogs.Shown().empty());
  ASSERT_EQ(Form->RowCount(), 3);
  EXPECT_TRUE(InStep());
  // After opening, the last frame is the selected one.
  EXPECT_EQ(Form->ItemIndex(), 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Text(k, 1), "again.gif");
    const TPxBitmap& frame = Form->AQuiverbook->GetImage(k);
    EXPECT_EQ(frame.Width(), 6 + k) << k; // the screen grows with the wider frames
    EXPECT_EQ(frame.GetPixels(2, 2), TColor2TRGB(fills[k])) << k;
  }
}

TEST_F(Saving, MoreFramesThanIconSizeSlotsStillSave) {
  // These frames go straight into the list without being opened. "Save As..." does nothing until
  // an image has been shown, which is why row 0 is selected next.
  for (int k = 0; k < 34; ++k) AddTestFrame(*Form, 4, 4, "RGB 24-bit");
  Form->SetItemIndex(0);
  NextFileName = PathOf("many.ico");
  Form->SaveAs1Click();
  EXPECT_EQ(CountFileFrames(Scratch / "many.ico"), 34);
}

TEST_F(Saving, SeveralFramesGoIntoOneMultiPageTiff) {
  struct TFrameCase {
    const char* Name;
    int W, H;
    TColor Fill;
  };
  const TFrameCase cases[] = {
      {"t1.png", 7, 5, 0x0000FF}, {"t2.png", 9, 4, 0x00FF00}, {"t3.png", 6, 6, 0xFF0000}};
  for (const TFrameCase& c : cases) OpenFrame(c.Name, c.W, c.H, c.Fill);
  // The last frame is half transparent: its page carries an alpha sample.
  Form->AQuiverbook->GetImage(2).AlphaFill(128);
  const QString target = PathOf("pages.tif");
  NextFileName = target;
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  EXPECT_TRUE(dialogs.Shown().empty());
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Text(r, 1), target);
  EXPECT_EQ(Form->GaugePosition(), 0);
  EXPECT_TRUE(Form->GaugeLabel1->text().isEmpty());
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit- " + target);
  ASSERT_EQ(CountFileFrames(Scratch / "pages.tif"), 3);
  // The page index has to be set before each load, as a reader loads one page at a time.
  for (int k = 0; k < 3; ++k) {
    TPixIO check;
    check.Params().SetImageIndex(k);
    ASSERT_TRUE(check.LoadFromFile(Scratch / "pages.tif")) << k;
    TPxBitmap& image = Form->AQuiverbook->GetImage(k);
    EXPECT_EQ(check.PxBitmap()->Width(), cases[k].W) << k;
    EXPECT_EQ(check.PxBitmap()->Height(), cases[k].H) << k;
    // The comparison covers all four channels, so the alpha of 128 on the third page counts as
    // well as its colours. The depth check then makes sure that the first two pages did not gain
    // an alpha channel.
    EXPECT_EQ(qbtest::RgbaBytes(*check.PxBitmap()), qbtest::RgbaBytes(image)) << k;
    EXPECT_EQ(unit1::ImageDepth(*check.PxBitmap()), unit1::ImageDepth(image)) << k;
  }
  // grep -c prints the number of matching lines followed by a line break, which is why the
  // expected text is "3\n". Messages from tiffinfo are merged into the stream but only directory
  // lines are counted.
  const std::string count =
      qbtest::RunCommand("/usr/bin/tiffinfo " + (Scratch / "pages.tif").string() +
                         " 2>&1 | grep -c 'TIFF Directory'")
          .output;
  EXPECT_EQ(count, "3\n");
  QB_REQUIRE_PILLOW();
  EXPECT_EQ(qbtest::PillowDecode(Scratch / "pages.tif").frameCount, 3);
  // identify prints one line per page, so counting its lines counts the pages.
  EXPECT_EQ(qbtest::RunCommand("/usr/bin/identify " + (Scratch / "pages.tif").string() + " | wc -l")
                .output,
            "3\n");
}

TEST_F(Saving, ATiffSaveCanBeCancelledAndLeavesTheOldFile) {
  OpenFrame("c1.png", 6, 6, 0x0000FF);
  OpenFrame("c2.png", 6, 6, 0x00FF00);
  const QString target = PathOf("keep.tif");
  {
    // The inner scope closes this file before the save starts, so "old" is really on disk by then.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  NextFileName = target;
  // Escape, delivered during the first step of the loop, cancels the save.
  QCoreApplication::postEvent(Form.get(),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  // The key event was only posted: it waits in the queue, owned by Qt, until the save itself
  // processes events. Sending it directly would deliver it before the save had begun.
  Form->SaveAs1Click();
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The cancelled save must leave the old bytes untouched, and the gauge must be back at 0 as
  // after a finished one.
  EXPECT_EQ(f.readAll(), QByteArray("old"));
  EXPECT_EQ(Form->GaugePosition(), 0);
}

struct TNoMultiCase {
  const char* Name;
};
// Runs once for each format that can't hold several frames in one file.
class SeveralFramesRefused : public Saving, public ::testing::WithParamInterface<TNoMultiCase> {};

TEST_P(SeveralFramesRefused, TellsTheUserAndWritesNothing) {
  OpenFrame("m1.png", 6, 6, 0x0000FF);
  OpenFrame("m2.png", 6, 6, 0x00FF00);
  NextFileName = PathOf(GetParam().Name);
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  // The refusal must come before anything is created. The row text and the current path also stay
  // as they were after opening the second image.
  EXPECT_FALSE(QFileInfo::exists(NextFileName));
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Frames Not Saved");
  EXPECT_EQ(Text(0, 1), "m1.png");
  EXPECT_EQ(Form->AFilePath, PathOf("m2.png"));
}

// "two." is again four characters long, so the suffixes become "jpg" and "bmp".
INSTANTIATE_TEST_SUITE_P(Table, SeveralFramesRefused,
                         ::testing::Values(TNoMultiCase{"two.jpg"}, TNoMultiCase{"two.bmp"}),
                         [](const auto& info) { return std::string(info.param.Name).substr(4); });

TEST_F(Saving, SaveAsBeforeAnythingWasShownDoesNothing) {
  Form->SaveAs1Click();
  // The command returns before it asks for a name, so not even the file dialog has run.
  EXPECT_EQ(PictureDialogRuns, 0);
}

// Several frames to a .png or .webp name: the animation (each frame keeps the delay it came
// with, the others the default delay), or the selected frame alone, or nothing.
TEST_F(Saving, SeveralFramesToPngOrWebpOfferAnAnimation) {
  // Answer is the button the recorder presses: Yes writes the animation, Save the selected frame
  // alone, and Cancel nothing.
  struct TCase {
    const char* Target;
    QMessageBox::StandardButton Answer;
    int Frames; // in the file afterwards; 0: no file
  };
  const TCase cases[] = {{"anim.png", QMessageBox::Yes, 2},
                         {"anim.webp", QMessageBox::Yes, 2},
                         {"one.png", QMessageBox::Save, 1},
                         {"none.webp", QMessageBox::Cancel, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    // Each case starts over with its own form. Otherwise the rows of earlier cases would pile up
    // and the file would hold more than the expected two frames.
    SetUp();
    OpenFrame("a.png", 8, 6, 0x0000FF);
    OpenFrame("b.png", 5, 9, 0x00FF00);
    NextFileName = PathOf(c.Target);
    AnswerOptions = [](TFormSaveOptions& Dialog) {
      // The control exists only when the dialog shows WebP options, hence the null test. Lossless
      // is needed because pixels are compared exactly below.
      if (Dialog.WebpLossless1) Dialog.WebpLossless1->setChecked(true);
      return true;
    };
    TDialogRecorder dialogs(c.Answer);
    Form->SaveAs1Click();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_TRUE(
        dialogs.Shown()[0].ButtonTexts.value(QMessageBox::Yes).startsWith("Save as an animated "));
    const fs::path saved = Scratch / c.Target;
    if (c.Frames == 0) {
      EXPECT_FALSE(fs::exists(saved));
      continue;
    }
    EXPECT_EQ(CountFileFrames(saved), c.Frames);
    for (int k = 0; k < c.Frames; ++k) {
      TPixIO check;
      check.Params().SetImageIndex(k);
      ASSERT_TRUE(check.LoadFromFile(saved)) << k;
      // With one frame in the file, index 0 there corresponds to row 1 of the list; in an
      // animation the indices agree.
      const int frame = c.Frames == 1 ? 1 : k; // the selected frame is the last one opened
      EXPECT_EQ(check.PxBitmap()->GetPixels(1, 1),
                Form->AQuiverbook->GetImage(frame).GetPixels(1, 1));
      // Both frames came from still images without a delay, so they get the default of 100 ms.
      if (c.Frames > 1) EXPECT_EQ(check.Params().ImageDelayTime(), 100) << k;
    }
  }
}

// The frames of an animated PNG or WebP open as rows that keep their delays through a save.
TEST_F(Saving, AnimationFramesKeepTheirDelays) {
  TPxBitmap a(6, 4, px24RGB, 0x102030), b(6, 4, px24RGB, 0x405060);
  TPixIO va(a), vb(b);
  // Neither 40 nor 250 equals the default of 100, so a delay lost on the way would show up as 100.
  va.Params().SetImageDelayTime(40);
  vb.Params().SetImageDelayTime(250);
  va.Params().FileType = vb.Params().FileType = ioPNG;
  TIOParams options;
  TPxFailure failure;
  // The source animation is written directly, without the form, so that only opening and saving
  // again are under test.
  ASSERT_TRUE(WriteApngFile(Scratch / "in.png", {&va, &vb}, options, 100, failure));
  Open(PathOf("in.png"));
  ASSERT_EQ(Form->RowCount(), 2);
  NextFileName = PathOf("out.webp");
  TDialogRecorder dialogs(QMessageBox::Yes);
  Form->SaveAs1Click();
  const int delays[] = {40, 250};
  for (int k = 0; k < 2; ++k) {
    TPixIO check;
    check.Params().SetImageIndex(k);
    ASSERT_TRUE(check.LoadFromFile(Scratch / "out.webp"));
    EXPECT_EQ(check.Params().ImageDelayTime(), delays[k]) << k;
  }
}

// A save that leaves a block out (an XMP packet too large for a JPEG segment) succeeds and says
// what it left out.
TEST_F(Saving, ASaveThatLeavesMetadataOutSaysSo) {
  OpenFrame("meta.png", 6, 4, 0x336699);
  // A JPEG segment holds at most 65535 bytes including its length field, so 70000 bytes can't fit
  // into one. The text is set on the shown image's parameters after opening, as the PNG has none.
  Form->PixView1->IO().Params().XMP_Info = std::string(70000, 'x');
  NextFileName = PathOf("meta.jpg");
  TDialogRecorder dialogs;
  Form->SaveAs1Click();
  EXPECT_TRUE(QFileInfo::exists(NextFileName));
  // One dialog appears although the save succeeded, and its footer must name the block that was
  // dropped.
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Saved Without Some Metadata");
  EXPECT_TRUE(dialogs.Shown()[0].Footer.contains("XMP")) << dialogs.Shown()[0].Footer.toStdString();
}

// Plain "Save" of a TIFF keeps the compression it was read with; "Save As" uses the options.
TEST_F(Saving, SaveKeepsTheCompressionOfTheTiffItWasReadFrom) {
  TPxBitmap image(16, 8, px24RGB, 0x336699);
  TPixIO writer(image);
  writer.Params().TIFF_Compression = ioTIFF_LZW;
  writer.SaveToFile(Scratch / "lzw.tif");
  // Without a valid LZW file the rest would prove nothing, so the test stops here if writing it
  // failed.
  ASSERT_FALSE(writer.Aborting());
  Open(PathOf("lzw.tif"));
  // Save writes over the same file, so the compression read back below is the one this save chose.
  Form->Save1Click();
  TPixIO back;
  ASSERT_TRUE(back.LoadFromFile(Scratch / "lzw.tif"));
  EXPECT_EQ(back.Params().TIFF_Compression, ioTIFF_LZW);
}

} // namespace
