// The frame list's own features: the preview column, reordering by drag and drop or Ctrl+Up/Down
// with its undo step, "Duplicate", "Paste as New Frame", the Properties of a frame, and
// "Fill ..." in natural order, adding to the list and reporting a stop.
#include <QBuffer>
#include <QClipboard>
#include <QTest>

#include "commandtest.h"
#include "proc/pixproc.h"
#include "uResample.h"

namespace {
using namespace pixkit;

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
// Column and role have to match those under which the form stores the preview. With another pair
// the variant yields a null image, and the size checks fail.
constexpr int kThumbColumn = 4;
constexpr int kThumbRole = Qt::UserRole + 10;

QImage ThumbnailOf(TForm1& Form, int Row) {
  return Form.Row(Row)->data(kThumbColumn, kThumbRole).value<QImage>();
}

// The list keeps each frame twice, as a row and as an entry of the quiverbook. The helpers read
// the two orders separately, so a test can show that a move changed both alike.
class FrameListTest : public CommandTest {
protected:
  // Three frames named a, b and c, red, green and blue; row 0 selected.
  void AddThree() {
    // The file names are single letters, so the joined base names spell the order: "abc" at the
    // start, "bca" once a has gone to the end.
    AddTestFrame(*Form, 8, 6, "RGB 24-bit", "/tmp/f/a.png", kRed);
    AddTestFrame(*Form, 8, 6, "RGB 24-bit", "/tmp/f/b.png", kGreen);
    AddTestFrame(*Form, 8, 6, "RGB 24-bit", "/tmp/f/c.png", kBlue);
    Form->SetItemIndex(0);
  }
  // The file names of the entries, and separately of the rows, in list order.
  std::string EntryNames() const {
    std::string s;
    for (int i = 0; i < Form->AQuiverbook->ImageCount(); ++i)
      s += QFileInfo(QString::fromStdString(Form->AQuiverbook->GetFilename(i)))
               .baseName()
               .toStdString();
    return s;
  }
  std::string RowNames() const {
    std::string s;
    for (int i = 0; i < Form->RowCount(); ++i) s += QFileInfo(Text(i, 1)).baseName().toStdString();
    return s;
  }
  // Drops the selected row on row Target, in its upper or lower half, as a drag inside the list
  // ends.
  void DropOn(int Target, bool LowerHalf) {
    QTreeWidget* list = Form->ListView1;
    const QRect r = list->visualItemRect(Form->Row(Target));
    // A quarter of the row height off the centre lands clearly in one half: 5 pixels above or
    // below it for a row 20 high. The half decides whether the frame goes before or after the
    // target.
    const QPoint at = r.center() + QPoint(0, (LowerHalf ? 1 : -1) * r.height() / 4);
    // The data comes from the list's own model, as in a real drag of the selected row. The events
    // only borrow the pointer, so it must live until the drop has been handled.
    std::unique_ptr<QMimeData> data(
        list->model()->mimeData({list->model()->index(Form->ItemIndex(), 0)}));
    // The three events go to the viewport in the order of a real drag, and sendEvent handles each
    // before it returns, so the caller can check the result at once.
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &drop);
  }
  void Show() {
    Form->show();
    // A fatal check leaves only this helper, which must therefore return void. Tests that drop on
    // rows call it first, because the row rectangles need a list that has been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
};

// ---- Preview column

TEST_F(FrameListTest, EachRowShowsAPreviewThatFollowsEdits) {
  AddTestFrame(*Form, 64, 32, "RGB 24-bit", "/tmp/f/wide.png", kRed);
  AddTestFrame(*Form, 10, 40, "RGB 24-bit", "/tmp/f/tall.png", kBlue);
  QImage wide = ThumbnailOf(*Form, 0);
  EXPECT_EQ(wide.size(), QSize(32, 16)); // fits 32 pixels, keeps the proportions
  EXPECT_EQ(QColor(wide.pixel(16, 8)), QColor(Qt::red));
  // 10 x 40 is scaled by 0.8 so that the longer side becomes 32, which gives 8 x 32.
  EXPECT_EQ(ThumbnailOf(*Form, 1).size(), QSize(8, 32));
  EXPECT_EQ(QColor(ThumbnailOf(*Form, 1).pixel(4, 4)), QColor(Qt::blue));

  // An edit writes the frame back, and its preview with it.
  Form->SetItemIndex(0);
  Form->RunResampleDialog = [](TFormResample& d) {
    d.Width1->setValue(20);
    d.Height1->setValue(20);
    return true;
  };
  Form->Resample1Click();
  // The frame is now 20 x 20 and its preview 32 x 32: small frames are enlarged to fill the cell,
  // not just large ones reduced.
  EXPECT_EQ(ThumbnailOf(*Form, 0).size(), QSize(32, 32));
  // With the box clear only the selected frame is converted, here the red one.
  Form->ConvertAllImages1->setChecked(false);
  Form->Convert32Bit1Click(); // the red frame's corner colour becomes transparent
  const QColor cell(ThumbnailOf(*Form, 0).pixel(1, 1));
  EXPECT_EQ(cell, QColor(255, 255, 255)) << "transparency shows the light background";
}

TEST_F(FrameListTest, PreviewShowsTranslucentFramesOverAChessboard) {
  Form->AddFrameRow(MakeFrame(16, 16, kBlue, 0), "/tmp/f/clear.png", "clear.png",
                    TForm1::DimensionsText(16, 16), unit1::kRGBA32);
  const QImage t = ThumbnailOf(*Form, 0);
  ASSERT_EQ(t.size(), QSize(32, 32));
  // Column 1 and column 5 fall into neighbouring squares of the board.
  EXPECT_NE(t.pixel(1, 1), t.pixel(5, 1)); // alternating squares, no blue
  // Equal red and blue mean that the pixel is grey or at least not the blue stored under the zero
  // alpha.
  EXPECT_EQ(qBlue(t.pixel(1, 1)), qRed(t.pixel(1, 1)));
}

// ---- Reordering

TEST_F(FrameListTest, DraggingARowMovesItsFrameAndUndoPutsItBack) {
  Show();
  AddThree();
  // The address is kept to show that a move shifts the image object itself in the list and does
  // not replace it with a copy.
  const TPxBitmap* red = &Form->AQuiverbook->GetImage(0);
  DropOn(2, true); // a below c
  EXPECT_EQ(RowNames(), "bca");
  EXPECT_EQ(EntryNames(), "bca");
  EXPECT_EQ(&Form->AQuiverbook->GetImage(2), red);
  EXPECT_EQ(Text(2, 0), "1") << "frame numbers travel with their rows";
  EXPECT_EQ(Form->ItemIndex(), 2) << "the moved frame stays selected";
  EXPECT_EQ(Form->PixView1->PxBitmap().GetPixels(0, 0), TColor2TRGB(kRed));
  ASSERT_EQ(Form->UndoRecords().size(), 1u);
  // Moves share the step numbering of the edits, so the first one is shown as 2.
  EXPECT_EQ(Form->UndoRecords().back().Entry->text(), "Move 2");
  EXPECT_TRUE(Form->Undo1->isEnabled());

  // The list is b c a. The upper half of row 1 means before c, so a lands between b and c.
  DropOn(1, false); // a (now last) on the upper half of c: between b and c
  EXPECT_EQ(RowNames(), "bac");
  DropOn(1, true); // on itself: nothing moves, no step
  EXPECT_EQ(RowNames(), "bac");
  // Three drops, two steps: the one that changed nothing must not add an entry that would undo
  // nothing.
  EXPECT_EQ(Form->UndoRecords().size(), 2u);

  // Undo goes back one move at a time, whatever frame is selected.
  Form->SetItemIndex(2);
  Form->Undo1Click();
  EXPECT_EQ(RowNames(), "bca");
  EXPECT_EQ(EntryNames(), "bca");
  // The same undo by way of a drop-down entry. The last record is the newest one, and here the
  // only one left.
  Form->UndoToEntry(Form->UndoRecords().back().Entry);
  EXPECT_EQ(RowNames(), "abc");
  EXPECT_EQ(EntryNames(), "abc");
  EXPECT_TRUE(Form->UndoRecords().empty());
  EXPECT_EQ(Form->Proc()->UndoCount(), 0);
  EXPECT_TRUE(InStep());
}

TEST_F(FrameListTest, AMoveUndoneAfterAnEditLeavesTheEditAlone) {
  Show();
  AddThree();
  DropOn(1, true); // a below b: b a c, a selected
  Form->Convert32Bit1Click();
  ASSERT_EQ(Form->UndoRecords().size(), 2u);
  // The move is the older record and the conversion the newer one. Undoing the move first must
  // find a by itself and put back only the order.
  Form->UndoToEntry(Form->UndoRecords().front().Entry); // the move, from the drop-down
  EXPECT_EQ(RowNames(), "abc");
  EXPECT_EQ(Text(0, 3), unit1::kRGBA32) << "the conversion stays";
  // Undoing an edit works only on its own frame, so a, now back in row 0, is selected first.
  Form->SetItemIndex(0);
  Form->Undo1Click(); // now the conversion
  EXPECT_EQ(Text(0, 3), "RGB 24-bit");
  EXPECT_TRUE(Form->UndoRecords().empty());
}

TEST_F(FrameListTest, FilesDroppedOnTheListStillOpen) {
  Show();
  AddThree();
  const QString file = WriteImage("dropped.png", 5, 5, kGreen);
  // Data with file addresses and a copy action is how a drop from outside differs from a drag of a
  // row, which brings the model's own data and a move.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QTreeWidget* list = Form->ListView1;
  const QPoint at = list->visualItemRect(Form->Row(1)).center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  QCoreApplication::processEvents(); // the window opens dropped files once the drop has ended
  ASSERT_EQ(Form->RowCount(), 4);
  // The drop was made on row 1, yet the file goes to the end: the position counts for moved rows
  // only.
  EXPECT_EQ(Text(3, 1), "dropped.png");
  EXPECT_EQ(RowNames(), "abcdropped") << "no frame moved";
}

TEST_F(FrameListTest, CtrlUpAndDownMoveTheSelectedFrameByOneRow) {
  Show();
  AddThree();
  QTest::keyClick(Form->ListView1, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(RowNames(), "bac");
  QTest::keyClick(Form->ListView1, Qt::Key_Down, Qt::ControlModifier);
  // The third press finds the frame already in the last row and saves no step. Two moves down and
  // one up make the three records checked below.
  QTest::keyClick(Form->ListView1, Qt::Key_Down, Qt::ControlModifier); // already last
  EXPECT_EQ(RowNames(), "bca");
  EXPECT_EQ(EntryNames(), "bca");
  EXPECT_EQ(Form->ItemIndex(), 2);
  QTest::keyClick(Form->ListView1, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(RowNames(), "bac");
  EXPECT_EQ(Form->UndoRecords().size(), 3u);
}

// ---- Duplicate and Paste as New Frame

TEST_F(FrameListTest, DuplicateInsertsAnIndependentCopyAfterTheFrame) {
  AddThree();
  // The copy should bring the metadata along, so the frame gets some before it is duplicated;
  // otherwise the comparison of the properties would show less.
  TIOParams params;
  params.EXIF_Make = "Canon";
  Form->SetFrameMetadata(0, params);
  Form->Duplicate1Click();
  ASSERT_EQ(Form->RowCount(), 4);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(RowNames(), "aabc");
  // The number is the next free one and not the position: the copy is in the second row but counts
  // as the fourth frame.
  EXPECT_EQ(Text(1, 0), "4"); // numbered like any new row
  EXPECT_EQ(Text(1, 2), Text(0, 2));
  EXPECT_EQ(Form->ItemIndex(), 1);
  EXPECT_EQ(Form->FrameProperties(1), Form->FrameProperties(0));
  TPxBitmap& copy = Form->AQuiverbook->GetImage(1);
  EXPECT_NE(&copy, &Form->AQuiverbook->GetImage(0));
  EXPECT_TRUE(SamePixels(copy, Form->AQuiverbook->GetImage(0)));
  // The copy became the selected row, so this conversion acts on it. Shared pixels would show up
  // as an alpha channel in the original.
  Form->Convert32Bit1Click(); // the copy changes, the original does not
  EXPECT_EQ(Text(1, 3), unit1::kRGBA32);
  EXPECT_FALSE(Form->AQuiverbook->GetImage(0).HasAlphaChannel());

  Form->SetItemIndex(-1);
  Form->Duplicate1Click();
  EXPECT_EQ(Form->RowCount(), 4) << "nothing selected, nothing duplicated";
  EXPECT_FALSE(Form->Duplicate3->isEnabled());
  // Pasting as a new frame needs no selected row, so it stays available where duplicating does
  // not.
  EXPECT_TRUE(Form->PasteNew3->isEnabled());
}

TEST_F(FrameListTest, PasteAsNewFrameWorksOnAnEmptyListAndRefusesAnEmptyClipboard) {
  QImage picture(5, 4, QImage::Format_RGB32);
  picture.fill(QColor(0, 128, 255));
  // As another program offers a picture: PNG data.
  QByteArray png;
  QBuffer buffer(&png);
  picture.save(&buffer, "PNG");
  // The clipboard takes ownership of the data object, which is why it is made with new and not
  // deleted here.
  auto* offer = new QMimeData;
  offer->setData("image/png", png);
  QGuiApplication::clipboard()->setMimeData(offer);
  Form->PasteAsNewFrame1Click();
  ASSERT_EQ(Form->RowCount(), 1);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Form->ItemIndex(), 0);
  EXPECT_EQ(Text(0, 2), "5 x 4 pixels");
  EXPECT_EQ(Text(0, 1), "Pasted.png");
  // (4, 3) is the last pixel of a 5 x 4 picture. The channels are compared by name, so the order
  // in which TRGB stores them does not matter.
  const TRGB c = Form->AQuiverbook->GetImage(0).GetPixels(4, 3);
  EXPECT_EQ((std::array<int, 3>{c.r, c.g, c.b}), (std::array<int, 3>{0, 128, 255}));
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 5) << "the new frame is shown";

  // The recorder is set up after the first paste, so the one dialog it counts belongs to the paste
  // from the empty clipboard.
  TDialogRecorder dialogs;
  QGuiApplication::clipboard()->clear();
  Form->PasteAsNewFrame1Click();
  EXPECT_EQ(Form->RowCount(), 1);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Nothing to Paste");
}

// ---- Properties

TEST_F(FrameListTest, PropertiesListTheCameraFieldsThatArePresent) {
  AddThree();
  TIOParams p;
  // The model already begins with the maker, so the camera is listed as "Canon EOS 5D" without the
  // name doubled.
  p.EXIF_Make = "Canon";
  p.EXIF_Model = "Canon EOS 5D";
  p.EXIF_DateTimeOriginal = "2024:05:01 12:30:00";
  // 0.008 s is shown as 1/125 s, since 1 / 0.008 = 125. The date changes its colons to dashes, but
  // the time keeps them.
  p.SetEXIF_ExposureTime(0.008);
  p.SetEXIF_FNumber(2.8);
  p.EXIF_ISOSpeedRatings[0] = 200;
  p.SetEXIF_FocalLength(50);
  // The recorded size comes from the metadata and may differ from the frame's own 8 x 6 pixels. It
  // is listed separately, with a thousands separator.
  p.SetEXIF_ExifImageWidth(4368);
  p.SetEXIF_ExifImageHeight(2912);
  Form->SetFrameMetadata(1, p);
  using Fields = QList<QPair<QString, QString>>;
  EXPECT_EQ(Form->FrameProperties(1), (Fields{{"File", "/tmp/f/b.png"},
                                              {"Size", "8 x 6 pixels"},
                                              {"Colors", "RGB 24-bit"},
                                              {"Camera", "Canon EOS 5D"},
                                              {"Date taken", "2024-05-01 12:30:00"},
                                              {"Exposure", "1/125 s, f/2.8, ISO 200, 50 mm"},
                                              {"Recorded size", "4,368 x 2,912 pixels"}}));

  // Only what the file holds; a long exposure in seconds; the maker once.
  TIOParams q;
  q.EXIF_Make = "NIKON";
  // This model does not contain the maker, so the two are joined to "NIKON D70".
  q.EXIF_Model = "D70";
  // With no original date set, the general date takes its place in the same field.
  q.EXIF_DateTime = "2005:01:02 03:04:05";
  q.SetEXIF_ExposureTime(2.5);
  Form->SetFrameMetadata(2, q);
  const Fields c = Form->FrameProperties(2);
  // The three fields of the frame itself plus camera, date and exposure. No recorded size was set,
  // so that line is left out instead of being shown empty.
  ASSERT_EQ(c.size(), 6);
  EXPECT_EQ(c[3], (QPair<QString, QString>("Camera", "NIKON D70")));
  EXPECT_EQ(c[4], (QPair<QString, QString>("Date taken", "2005-01-02 03:04:05")));
  EXPECT_EQ(c[5], (QPair<QString, QString>("Exposure", "2.5 s")));

  // The dialog names the frame and says when there is no camera data.
  QStringList shown;
  // The hook gets the finished dialog in place of showing it and collects its label texts; the
  // list is emptied first because the hook runs twice.
  Form->RunPropertiesDialog = [&](QDialog& d) {
    shown.clear();
    for (QLabel* l : d.findChildren<QLabel*>()) shown << l->text();
    EXPECT_EQ(d.windowTitle(), "Properties");
  };
  Form->SetItemIndex(0);
  Form->Properties1Click();
  EXPECT_TRUE(shown.contains("/tmp/f/a.png"));
  EXPECT_TRUE(shown.contains("No camera data in this frame."));
  Form->SetItemIndex(1);
  Form->Properties1Click();
  EXPECT_TRUE(shown.contains("Canon EOS 5D"));
  EXPECT_FALSE(shown.contains("No camera data in this frame."));
}

TEST_F(FrameListTest, AnOpenedPhotoBringsItsCameraFields) {
  // The tags are written by an external program, so the test is skipped where it is missing and
  // does not fail.
  if (!qbtest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const QString photo = WriteImage("photo.jpg", 40, 30, kGreen);
  // The values run the whole way from file to text: 0.004 s becomes 1/250 s, and the maker is put
  // before a model that lacks it.
  const auto r = qbtest::RunCommand(
      "exiftool -q -overwrite_original -Make=Pentax -Model='K-5' "
      "'-DateTimeOriginal=2021:07:08 09:10:11' -ExposureTime=0.004 -FNumber=5.6 -ISO=400 "
      "-FocalLength=35 " +
      qbtest::ShellQuote(photo.toStdString()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  Open(photo);
  ASSERT_EQ(Form->RowCount(), 1);
  const auto fields = Form->FrameProperties(0);
  EXPECT_TRUE(fields.contains({"Camera", "Pentax K-5"}));
  EXPECT_TRUE(fields.contains({"Date taken", "2021-07-08 09:10:11"}));
  EXPECT_TRUE(fields.contains({"Exposure", "1/250 s, f/5.6, ISO 400, 35 mm"}));
}

// ---- Fill in natural order, adding, and a stop

TEST(NaturalOrder, DigitsCompareByValueAndLettersIgnoreCase) {
  struct Case {
    const char *a, *b;
    bool less;
  };
  // Equal values are settled in a fixed way: "x9" comes before "x09", and "Same" before "same" but
  // not the reverse. In "2024-1-6" the 1 equals 01, so 6 against 10 decides. The two long numbers
  // do not fit in 64 bits, so the digits cannot be compared by way of such an integer.
  for (const Case& c :
       {Case{"shot2.png", "shot10.png", true}, Case{"shot10.png", "shot2.png", false},
        Case{"a.png", "B.png", true}, Case{"B.png", "a.png", false}, Case{"x9", "x09", true},
        Case{"x09", "x10", true}, Case{"img", "img1", true}, Case{"2024-1-6", "2024-01-10", true},
        Case{"2024-1-11", "2024-01-10", false}, Case{"Same", "same", true},
        Case{"same", "Same", false},
        Case{"p100000000000000000001", "p99999999999999999999", false}})
    EXPECT_EQ(unit1::NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(FrameListTest, FillReadsTheFolderInNaturalOrder) {
  std::filesystem::create_directories(Scratch / "fill");
  // Written out of order and with mixed case. A plain text sort would put "shot10.png" before
  // "shot2.png".
  for (const char* name : {"shot10.png", "shot2.png", "Shot1.png", "shot1a.png"})
    WriteImage(std::string("fill/") + name, 4, 4, kRed);
  NextFolder = PathOf("fill");
  Form->FillFromFolder1Click();
  ASSERT_EQ(Form->RowCount(), 4);
  QStringList names;
  for (int i = 0; i < 4; ++i) names << Text(i, 1);
  EXPECT_EQ(names, QStringList({"Shot1.png", "shot1a.png", "shot2.png", "shot10.png"}));
  EXPECT_EQ(Text(3, 0), "4");
}

TEST_F(FrameListTest, FillCanAddToTheListAndSaysHowFarAStoppedFillGot) {
  std::filesystem::create_directories(Scratch / "add");
  for (const char* name : {"p1.png", "p2.png", "p3.png"})
    WriteImage(std::string("add/") + name, 4, 4, kBlue);
  AddTestFrame(*Form, 8, 6, "RGB 24-bit", "/tmp/f/kept.png", kRed);
  Form->SetItemIndex(0);
  NextFolder = PathOf("add");
  // The menu action adds to the list, whereas the click used in the previous test and further down
  // replaces it.
  Form->FillAdd1->trigger();
  ASSERT_EQ(Form->RowCount(), 4);
  EXPECT_TRUE(InStep());
  EXPECT_EQ(Text(0, 1), "kept.png");
  EXPECT_EQ(Text(1, 1), "p1.png");
  EXPECT_EQ(Text(3, 0), "4");
  EXPECT_EQ(Form->ItemIndex(), 1) << "the first added frame is shown";
  EXPECT_TRUE(Form->PopupMenuFill1->actions().contains(Form->FillAdd1));

  // Escape while the files are read: the fill stops after the current file and says so.
  Form->RunFolderBrowser = [this](const QString&) {
    // The key is posted, not sent: it waits in the queue until events are processed, which is
    // after this hook has returned and the fill has begun. Qt deletes a posted event, so it must
    // be made with new.
    QCoreApplication::postEvent(Form.get(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    return PathOf("add");
  };
  Form->FillFromFolder1Click();
  // The four rows from before are gone because this fill replaces the list; the single row is the
  // file that was finished before the stop.
  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_EQ(Form->StatusPanel(0)->text(), "Fill stopped: 1 of 3 files read");
}

} // namespace
