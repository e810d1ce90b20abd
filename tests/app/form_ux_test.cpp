// What a user meets first: the blank image at start, the picture dialogs' file lists, a
// multi-frame file of which nothing can be read, and the task dialog's footer.
#include <QRegularExpression>
#include <QTest>

#include "commandtest.h"
#include "picturedialogs.h"

namespace {
using namespace pixkit;

// Relative luminance contrast of two colours (1 to 21).
double Contrast(const QColor& A, const QColor& B) {
  // Each sRGB channel is made linear before weighting. The weights add up to 1, so black gives 0
  // and white gives 1.
  auto lum = [](const QColor& c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double a = lum(A), b = lum(B);
  // The larger value goes on top, so the order of the arguments does not matter. The 0.05 keeps
  // the divisor above zero: white on black gives 1.05 / 0.05 = 21, equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The patterns of one "Description (*.a *.b)" filter.
QStringList Patterns(const QString& Filter) {
  // Takes the last pair of brackets, at the very end of the filter: "Bitmaps (*.bmp)" gives the
  // one pattern "*.bmp". A filter without brackets there gives an empty list, which matches no
  // file.
  const QRegularExpressionMatch m = QRegularExpression(R"(\(([^)]*)\)$)").match(Filter);
  return m.hasMatch() ? m.captured(1).split(' ', Qt::SkipEmptyParts) : QStringList{};
}

bool Lists(const QString& Filter, const QString& FileName) {
  return QDir::match(Patterns(Filter), FileName);
}

TEST(UxStartUp, TheBlankImageFillsTheViewerAtTheDesignSize) {
  TScratchConfig config;
  TForm1 form;
  // Read before the window is shown, so the image must already have the right size by then; the
  // viewer is measured after the window is exposed and its layout is settled.
  const int w = form.PixView1->PxBitmap().Width(), h = form.PixView1->PxBitmap().Height();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(w, form.PixView1->ClientWidthPx());
  EXPECT_EQ(h, form.PixView1->ClientHeightPx());
}

TEST(UxPictureDialogs, BitmapsAndIconsAreListedWithTheOtherPictures) {
  const QStringList filters = PictureDialogFilters();
  ASSERT_FALSE(filters.isEmpty());
  for (const char* name : {"photo.bmp", "icons.ico", "scan.png", "shot.jpg", "pages.tif"})
    EXPECT_TRUE(Lists(filters.front(), name)) << name;
  EXPECT_FALSE(Lists(filters.front(), "notes.txt"));
  EXPECT_TRUE(filters.contains("Bitmaps (*.bmp)"));
  EXPECT_TRUE(filters.contains("Icons (*.ico)"));
  // Each extension once in the combined filter.
  const QStringList all = Patterns(filters.front());
  // A set drops repeats, so the two sizes agree only if no pattern occurs twice.
  EXPECT_EQ(all.size(), QSet<QString>(all.begin(), all.end()).size());
}

class UxOpening : public CommandTest {};

// An icon directory of two entries whose image data are zeros: counted as two frames, neither
// readable.
std::string UnreadableTwoFrameIcon() {
  // The length is passed because the literal contains zeros, at which the string would otherwise
  // end.
  std::string b("\0\0\1\0\2\0", 6);
  auto entry = [&b](uint32_t Offset) {
    const char e[16] = {16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, char(Offset), 0, 0, 0};
    b.append(e, 16);
  };
  // The header of 6 bytes and two entries of 16 put the first image at 38; with 40 bytes for each
  // image the second starts at 78. The 120 zeros reach past the end of both, at 118.
  entry(38);
  entry(78);
  b.append(120, '\0');
  return b;
}

TEST_F(UxOpening, AMultiFrameFileOfWhichNothingIsReadLeavesCaptionAndStatusAlone) {
  const QString good = WriteImage("good.png", 12, 8, 0x00FF00);
  Open(good);
  ASSERT_EQ(Form->RowCount(), 1);
  // Caption and panels are noted while the good file is shown, to be compared after the failed
  // opening.
  const QString caption = Form->windowTitle();
  const QString panel0 = Form->StatusPanel(0)->text(), panel1 = Form->StatusPanel(1)->text();
  const QString broken = WriteBytes("broken.ico", UnreadableTwoFrameIcon());
  // Makes sure the file counts as a multi-frame one; otherwise the opening below would test
  // another case.
  ASSERT_EQ(CountFileFrames(broken.toStdString()), 2);

  TDialogRecorder dialogs;
  Open(broken);
  EXPECT_EQ(Form->RowCount(), 1);
  EXPECT_TRUE(InStep());
  // One message for the whole file, not one for each frame that failed.
  ASSERT_EQ(TDialogRecorder::Shown().size(), 1u);
  EXPECT_EQ(TDialogRecorder::Shown().front().Caption, "Some Images Were Not Loaded");
  EXPECT_EQ(Form->windowTitle(), caption);
  EXPECT_EQ(Form->StatusPanel(0)->text(), panel0);
  EXPECT_EQ(Form->StatusPanel(1)->text(), panel1);
  // The good file stays the current one, in step with the row still in the list.
  EXPECT_EQ(Form->AFilePath, good);
}

TEST(UxTaskDialog, TheFooterIsReadable) {
  TTaskDialog d;
  d.Caption = "Quiverbook Demo";
  d.Footer = "Footer text";
  // Built without a parent, so the test owns the box and deletes it.
  std::unique_ptr<QMessageBox> box(d.Build(nullptr));
  auto* footer = box->findChild<QLabel*>("footer");
  ASSERT_NE(footer, nullptr);
  // A disabled label is painted in the palette's disabled colours, so the group follows the
  // label's state; the active colours could pass while the visible text is too pale.
  const QPalette::ColorGroup group = footer->isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QColor text = footer->palette().color(group, footer->foregroundRole());
  const QColor back = box->palette().color(QPalette::Active, box->backgroundRole());
  // 4.5 is the least contrast WCAG level AA asks of normal text.
  EXPECT_GE(Contrast(text, back), 4.5);
}

} // namespace
