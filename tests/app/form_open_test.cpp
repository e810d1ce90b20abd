// "Open...", the recent files, "Fill ...", "Add" and dropped files.
#include <QDir>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "commandtest.h"
#include "picturedialogs.h"

namespace {
using namespace pixkit;

// Runs the form's commands on small files written to a scratch folder, then compares the row
// texts, the frames in AQuiverbook, the viewer and the recent-files list. What a command will
// consume is prepared first: NextFolder is set, or an Escape key event is posted, before the call.
// Where a message matters, a TDialogRecorder is created before the command and its Shown() list is
// read afterwards. Table-driven cases go through two parameterised fixtures, one for single images
// and one for recent files that fail to load.
class Opening : public CommandTest {};

// Folders this process watches through inotify (every watcher's watches, from /proc).
int InotifyWatches() {
  int watches = 0;
  for (const QString& fd : QDir("/proc/self/fdinfo").entryList(QDir::Files)) {
    QFile info("/proc/self/fdinfo/" + fd);
    // A descriptor can be closed between the listing and this open, so one that is gone is
    // skipped.
    if (!info.open(QIODevice::ReadOnly)) continue;
    // The kernel writes one "inotify wd:" line per watch, so one watcher on three folders counts
    // as 3. The file is read whole because /proc files report size 0, and a loop on atEnd() would
    // stop at once.
    for (const QByteArray& line : info.readAll().split('\n'))
      if (line.startsWith("inotify wd:")) ++watches;
  }
  return watches;
}

// An idle window after an Open or Save As watches no folder: the dialog that listed them is
// gone, and the kept dialog watches nothing.
TEST_F(Opening, AClosedPictureDialogLeavesNoFolderWatched) {
  std::filesystem::create_directory(Scratch / "sub");
  // Taken before a dialog exists. The second round of the loop compares with the same number, so
  // the first dialog's watches must be gone by then.
  const int before = InotifyWatches();
  for (QFileDialog* kept : {Form->OpenPictureDialog1, Form->SavePictureDialog1}) {
    SCOPED_TRACE(kept->windowTitle().toStdString());
    QPointer<QFileDialog> shown;
    // Stays -1 if the timer finds no modal dialog; the ASSERT_GE after the call tells that apart
    // from a dialog with no watches.
    int watchesWhileOpen = -1;
    // Queued before the blocking call below, so it fires inside the dialog's own event loop. It
    // may capture locals by reference because they live until that call has returned.
    QTimer::singleShot(0, [&] {
      shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!shown) return;
      // "sub" comes last, as it is the folder that the kept dialog is expected to remember at the
      // end.
      for (const char* folder : {"", "sub"}) {
        shown->setDirectory(PathOf(folder));
        QTest::qWait(50);
      }
      // Folders are listed in the background, so the watches appear with a delay. This polls for
      // at most 40 x 25 ms, one second, and goes on as soon as the count rises.
      for (int i = 0; i < 40 && InotifyWatches() <= before; ++i) QTest::qWait(25);
      watchesWhileOpen = InotifyWatches();
      shown->reject();
    });
    // Never hang on a dialog the timer did not find.
    QTimer::singleShot(5000, [] {
      // Captures nothing, because after five seconds this round's locals may no longer exist.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) d->reject();
    });
    EXPECT_EQ(ExecutePictureDialog(kept), "");
    ASSERT_GE(watchesWhileOpen, 0) << "no modal dialog was shown";
    EXPECT_GT(watchesWhileOpen, before) << "the shown dialog watched the folders it listed";
    // A QPointer turns null when its object is destroyed. The check means something only because
    // the ASSERT_GE above proved that the pointer had been set.
    EXPECT_TRUE(shown.isNull()) << "the shown dialog is deleted when it closes";
    EXPECT_NE(shown, kept);
    // Watches are also removed with a delay, so the count gets up to a second to fall back.
    for (int i = 0; i < 40 && InotifyWatches() != before; ++i) QTest::qWait(25);
    EXPECT_EQ(InotifyWatches(), before);
    EXPECT_EQ(QDir(kept->directory()).absolutePath(), PathOf("sub")) << "the last folder is kept";
  }
}

// Colours is the exact text expected in the fourth column. It follows from Alpha: 255 is fully
// opaque and gives the 24-bit text, while 128 gives the 32-bit one.
struct TSingleCase {
  const char* Name;
  int Alpha;
  const char* Colours;
};

class OpenSingle : public CommandTest, public ::testing::WithParamInterface<TSingleCase> {};

TEST_P(OpenSingle, AddsOneRowWithTheSingleImageTexts) {
  const TSingleCase& c = GetParam();
  const QString path = WriteImage(c.Name, 1200, 30, 0x3366CC, c.Alpha);
  // With one row already there, the opened file must land at index 1. On an empty list, a
  // selection that stayed on row 0 would pass unnoticed.
  AddTestFrame(*Form, 4, 4, "RGB 24-bit");
  Open(path);

  ASSERT_EQ(Form->RowCount(), 2);
  EXPECT_TRUE(InStep());
  // The first column counts from 1, so row index 1 shows "2".
  EXPECT_EQ(Text(1, 0), "2");
  EXPECT_EQ(Text(1, 1), QFileInfo(path).fileName());
  // The width of 1200 is large enough to show the thousands separator, which the status panel must
  // use too.
  EXPECT_EQ(Text(1, 2), "1,200 pixels x 30 pixels");
  EXPECT_EQ(Text(1, 3), c.Colours);
  EXPECT_EQ(Form->ItemIndex(), 1);
  EXPECT_EQ(Form->AFilePath, path);
  EXPECT_EQ(QString::fromStdString(Form->AQuiverbook->GetFilename(1)), path);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 1200);
  EXPECT_EQ(Form->StatusPanel(2)->text(), "1,200 x 30 pixels");
  EXPECT_EQ(Form->AMostRecentFiles, QStringList{path});
}

INSTANTIATE_TEST_SUITE_P(Table, OpenSingle,
                         ::testing::Values(TSingleCase{"opaque.png", 255, "RGB 24-bit"},
                                           TSingleCase{"alpha.png", 128, "RGBA 32-Bit"},
                                           TSingleCase{"plain.bmp", 255, "RGB 24-bit"},
                                           TSingleCase{"photo.jpg", 255, "RGB 24-bit"}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the cut
                           // ends before the dot: "opaque.png" gives "opaqu". A new case needs
                           // five such characters that differ from the others.
                           return std::string(info.param.Name).substr(0, 5);
                         });

TEST_F(Opening, TheSameFileTwiceAddsTwoRowsAndOneRecentEntry) {
  const QString path = WriteImage("a.png", 8, 6, 0x00FF00);
  Open(path);
  Open(path);
  EXPECT_EQ(Form->RowCount(), 2);
  EXPECT_TRUE(InStep());
  // The recent list holds a path once, while the rows keep duplicates.
  EXPECT_EQ(Form->AMostRecentFiles, QStringList{path});
}

TEST_F(Opening, ADamagedFileReportsAndLeavesEverythingAsItWas) {
  const QString good = WriteImage("good.png", 10, 10, 0x0000FF);
  Open(good);
  // The 8-byte PNG signature followed by 10 bytes of text, 18 in all: the file is recognised as
  // PNG but has no valid chunk.
  const QString bad = WriteBytes("bad.png", std::string("\x89PNG\r\n\x1a\nnot really", 18));
  const TRGB before = Form->PixView1->PxBitmap().GetPixels(0, 0);

  TDialogRecorder dialogs;
  Open(bad);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  const TTaskDialog& d = dialogs.Shown()[0];
  EXPECT_EQ(d.Title, "Error");
  EXPECT_EQ(d.Caption, "Image Loading Failed");
  EXPECT_EQ(d.Text, "The image could not be loaded.");
  EXPECT_EQ(d.ExpandedText, "The image could not be loaded and maybe corrupt.");
  EXPECT_EQ(d.Icon, TTaskDialogIcon::Error);
  EXPECT_EQ(d.Buttons, QMessageBox::Ok);

  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Form->AFilePath, good);
  EXPECT_EQ(Form->ItemIndex(), 0);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 10);
  EXPECT_EQ(Form->PixView1->PxBitmap().GetPixels(0, 0), before);
  // A file that exists but fails to load still joins the recent list, at the end, unlike a missing
  // one.
  EXPECT_EQ(Form->AMostRecentFiles, (QStringList{good, bad}));
}

// The footer of the failure dialog says what was wrong, in the reader's words.
TEST_F(Opening, TheFailureDialogNamesTheReason) {
  const struct {
    const char* Name;
    std::string Bytes;
    // Only the start of the reason is compared, so the rest of a reader's message may change.
    const char* Reason;
  } cases[] = {
      {"cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 20), "PNG: "},
      {"noise.gif", "GIF89a", "GIF: "},
      {"plain.xyz", std::string(64, 'z'), "the format of the file is not recognised"},
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps the expected count at 1.
    TDialogRecorder dialogs;
    Open(WriteBytes(c.Name, c.Bytes));
    ASSERT_EQ(dialogs.Shown().size(), 1u) << c.Name;
    const TTaskDialog& d = dialogs.Shown()[0];
    EXPECT_EQ(d.Caption, "Image Loading Failed");
    EXPECT_EQ(d.ExpandedText, "The image could not be loaded and maybe corrupt.");
    // The footer names the file, then the reason.
    EXPECT_TRUE(d.Footer.startsWith(PathOf(c.Name) + ": " + c.Reason))
        << c.Name << ": " << d.Footer.toStdString();
  }
}

TEST_F(Opening, AMissingFileOrACancelledDialogDoesNothing) {
  Open("");
  Open(PathOf("missing.png"));
  EXPECT_EQ(Form->RowCount(), 0);
  // A path that does not exist must not reach the recent list.
  EXPECT_TRUE(Form->AMostRecentFiles.isEmpty());
}

// Answer is the button the recorder presses, and Kept says whether the path is still in the recent
// list afterwards.
struct TRecentCase {
  const char* Name;
  QMessageBox::StandardButton Answer;
  bool Kept;
};
class RecentFailure : public CommandTest, public ::testing::WithParamInterface<TRecentCase> {};

TEST_P(RecentFailure, OffersToRemoveTheEntry) {
  const QString bad = WriteBytes("bad.bmp", "BM not a bitmap");
  // The entry is put in directly, so the test does not depend on an earlier open.
  Form->AMostRecentFiles = {bad};
  TDialogRecorder dialogs(GetParam().Answer);
  Form->OpenRecentFile(bad);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text,
            "The image could not be loaded. Remove the filename from the list?");
  EXPECT_EQ(dialogs.Shown()[0].Buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(Form->AMostRecentFiles.contains(bad), GetParam().Kept);
  EXPECT_EQ(Form->RowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RecentFailure,
                         ::testing::Values(TRecentCase{"Yes", QMessageBox::Yes, false},
                                           TRecentCase{"No", QMessageBox::No, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Opening, ARecentFileOpensWithoutJoiningTheListAgain) {
  const QString path = WriteImage("r.png", 5, 5, 0xFFFFFF);
  Form->AMostRecentFiles = {path};
  Form->OpenRecentFile(path);
  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_EQ(Form->AMostRecentFiles, QStringList{path});
}

// A multi-image icon: every frame becomes a row, in order, and the last one is selected.
TEST_F(Opening, AMultiImageIconOpensFrameByFrame) {
  std::vector<std::unique_ptr<TPixIO>> views;
  for (int k = 0; k < 3; ++k) {
    views.push_back(std::make_unique<TPixIO>());
    // Gives squares of 16, 32 and 48 pixels, so the width alone identifies a frame. The colour
    // factor stops at 3, where the largest byte is 0x90 and nothing carries into the next channel.
    views.back()->PxBitmap()->AllocateColor(16 + 16 * k, 16 + 16 * k, 0x102030 * (k + 1));
  }
  // These pointers only borrow; the frames stay owned by views, which must live until the icon is
  // written.
  std::vector<TPixIO*> raw;
  for (auto& v : views) raw.push_back(v.get());
  WriteIconFile(Scratch / "three.ico", raw);
  const QString path = PathOf("three.ico");
  // Checks the file itself first, so a wrong row count below points to the open command and not to
  // the icon.
  ASSERT_EQ(CountFileFrames(Scratch / "three.ico"), 3);

  TDialogRecorder dialogs;
  Open(path);
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Form->GaugePosition(), 0);
  ASSERT_EQ(Form->RowCount(), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Text(k, 1), "three.ico");
    EXPECT_EQ(Form->AQuiverbook->GetImage(k).Width(), 16 + 16 * k);
  }
  EXPECT_EQ(Form->ItemIndex(), 2);
}

TEST_F(Opening, FillReadsEveryImageOfTheFolder) {
  WriteImage("one.png", 4, 3, 0x0000FF);
  WriteImage("two.png", 5, 2, 0x00FF00);
  WriteBytes("notes.txt", "hello");
  // This row must disappear, since filling replaces the list and does not append to it.
  AddTestFrame(*Form, 8, 8, "RGB 24-bit");
  NextFolder = QString::fromStdString(Scratch.path().string());
  Form->FillFromFolder1Click();

  ASSERT_EQ(Form->RowCount(), 2);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Text(0, 0), "1");
  EXPECT_EQ(Text(1, 0), "2");
  QStringList names{Text(0, 1), Text(1, 1)};
  // Sorted because the test does not rely on the order in which the folder is read.
  names.sort();
  EXPECT_EQ(names, (QStringList{"one.png", "two.png"}));
  // Filling selects the first row, whereas opening a file with several frames selects the last.
  EXPECT_EQ(Form->ItemIndex(), 0);
  EXPECT_EQ(Form->LabelImages1->text(), "Images: 2");
  EXPECT_EQ(Form->LabelFolder1->text(), "Folder: " + NextFolder);
  EXPECT_EQ(Form->GaugePosition(), 0);
  EXPECT_FALSE(Form->LabelProgress1->isVisibleTo(Form.get()));
  EXPECT_TRUE(Form->AFilePath.isEmpty());
}

TEST_F(Opening, FillSkipsAndReportsFilesThatCannotBeRead) {
  WriteImage("fine.png", 4, 4, 0x0000FF);
  WriteBytes("broken.png", "\x89PNG broken");
  NextFolder = QString::fromStdString(Scratch.path().string());
  TDialogRecorder dialogs;
  Form->FillFromFolder1Click();
  ASSERT_EQ(Form->RowCount(), 1);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Text(0, 1), "fine.png");
  // The failure is reported in one dialog, and the readable file still gets its row.
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_TRUE(dialogs.Shown()[0].ExpandedText.startsWith("broken.png: "))
      << "the file and why it failed: " << dialogs.Shown()[0].ExpandedText.toStdString();
}

TEST_F(Opening, FillOnAnEmptyFolderLeavesAnEmptyList) {
  // Starts with a row, so that an empty list at the end proves the old content was cleared.
  AddTestFrame(*Form, 8, 8, "RGB 24-bit");
  NextFolder = QString::fromStdString(Scratch.path().string());
  Form->FillFromFolder1Click();
  EXPECT_EQ(Form->RowCount(), 0);
  EXPECT_EQ(Form->AQuiverbook->ImageCount(), 0);
  EXPECT_EQ(Form->windowTitle(), "Quiverbook 64-Bit");
  EXPECT_EQ(Form->LabelImages1->text(), "Images: 0");
  EXPECT_EQ(Form->ItemIndex(), -1);
}

TEST_F(Opening, EscapeCancelsFillAfterTheCurrentFile) {
  for (const char* n : {"a.png", "b.png", "c.png"}) WriteImage(n, 3, 3, 0x808080);
  NextFolder = QString::fromStdString(Scratch.path().string());
  // The key waits in the event queue until the fill lets events run. By then one file is loaded,
  // so of the three files one row remains, and it is selected.
  QCoreApplication::postEvent(Form.get(),
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  Form->FillFromFolder1Click();
  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Form->ItemIndex(), 0);
}

TEST_F(Opening, AddTwiceAppendsTransparentImagesAndSelectsTheNewRow) {
  AddTestFrame(*Form, 8, 8, "RGB 24-bit");
  Form->SetItemIndex(0);
  // A made-up path that no command here would set, so finding it unchanged shows that adding
  // leaves AFilePath alone.
  Form->AFilePath = "/keep/this.png";
  Form->Add1Click();
  Form->Add1Click();
  ASSERT_EQ(Form->RowCount(), 3);
  EXPECT_TRUE(InStep());
  const QString name = TForm1::GetDesktopFolder() + "Untitled.png";
  // A blank image takes the size of the viewer's client area, so the expected size is read from
  // there and not fixed.
  const int w = Form->PixView1->ClientWidthPx(), h = Form->PixView1->ClientHeightPx();
  for (int r = 1; r < 3; ++r) {
    EXPECT_EQ(Text(r, 1), name);
    EXPECT_EQ(Text(r, 2), TForm1::DimensionsText(w, h));
    EXPECT_EQ(Text(r, 3), "RGB24 -bit");
    TPxBitmap& image = Form->AQuiverbook->GetImage(r);
    EXPECT_EQ(image.Width(), w);
    // Two opposite corners and an inner point stand for the whole image here; the next test visits
    // every pixel.
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, h - 1), QPoint(w / 2, h / 3)})
      EXPECT_EQ(image.GetAlpha(p.x(), p.y()), 0);
  }
  EXPECT_EQ(Form->ItemIndex(), 2);
  EXPECT_EQ(Form->AFilePath, "/keep/this.png");
  // The first frame was not touched by the blank images.
  EXPECT_EQ(Form->AQuiverbook->GetImage(0).Width(), 8);
}

// A selection on the frame shown before must not limit the new image's transparency to its box.
TEST_F(Opening, AddWithASelectionGivesAFullyTransparentImage) {
  AddTestFrame(*Form, 8, 8, "RGB 24-bit");
  Form->SetItemIndex(0);
  // The box covers pixels 1 to 4 in both directions. If clearing stopped at it, pixel (0, 0) of
  // the new image would stay opaque.
  Form->PixView1->Select(QRect(1, 1, 4, 4));
  Form->Add1Click();
  ASSERT_EQ(Form->RowCount(), 2);
  TPxBitmap& image = Form->AQuiverbook->GetImage(1);
  const int w = image.Width(), h = image.Height();
  // ASSERT ends the test at the first bad pixel; EXPECT could print one failure for each pixel of
  // a viewer-sized image.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(image.GetAlpha(x, y), 0) << x << "," << y;
}

TEST_F(Opening, DroppedFilesOpenLikeOpen) {
  const QString a = WriteImage("drop1.png", 6, 6, 0x112233);
  const QString b = WriteImage("drop2.bmp", 7, 7, 0x445566);
  // The drag events keep only a pointer to this object, so it must outlive both of them.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form.get(), &drop);
  // Lets anything the drop has queued run before the rows are counted.
  QCoreApplication::processEvents();
  ASSERT_EQ(Form->RowCount(), 2);
  EXPECT_EQ(Text(0, 1), "drop1.png");
  EXPECT_EQ(Text(1, 1), "drop2.bmp");
  EXPECT_EQ(Form->AMostRecentFiles, (QStringList{a, b}));
}

} // namespace
