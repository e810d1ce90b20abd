// Which commands are enabled for each state of the frame list and the undo history, and the
// About box.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>

#include "guitest.h"

namespace {

// One row of the table: the state to set up (number of frames, whether the first is selected, undo
// steps) and the enabled state expected of each of the three groups of controls.
struct TStateCase {
  const char* Name;
  int Rows;
  bool Select;
  int UndoCount;
  bool SelectedGroup, RowsGroup, UndoGroup;
};

// Config is a fixture member, so it exists before the test body creates its form and is destroyed
// after it.
class CommandStates : public ::testing::TestWithParam<TStateCase> {
protected:
  TScratchConfig Config;
};

// Toolbar and panel controls that are expected to be enabled exactly when a frame is selected.
std::vector<QWidget*> SelectionWidgets(TForm1& f) {
  return {f.Cut1,
          f.Copy1,
          f.Paste1,
          f.Crop1,
          f.Remove1,
          f.Convert1,
          f.CastColorAndAlpha1,
          f.ColorBox1,
          f.Transparent1,
          f.ConvertAllImages1,
          f.Fit1,
          f.Label3,
          f.TrackBar1,
          f.LabelZoom1,
          f.AlphaChannel2,
          f.Resample1};
}
// Menu entries held to the same rule as SelectionWidgets. They are kept apart because QAction is
// not a QWidget.
std::vector<QAction*> SelectionActions(TForm1& f) {
  return {f.Cut2, f.Copy2, f.Paste2, f.Crop2, f.Remove3, f.Convert2, f.Convert3, f.Resample2};
}

// Builds the state of one table row in a fresh window, then compares each group of controls with
// the expected flag. A failure names the control where the check streams its object name or text.
TEST_P(CommandStates, FollowTheTable) {
  const TStateCase& c = GetParam();
  TForm1 form;
  form.PixView1->AttachProc(std::make_unique<TFakeProc>(c.UndoCount));
  for (int i = 0; i < c.Rows; ++i) AddTestFrame(form, 8, 8, "RGB 24-bit");
  if (c.Select) form.SetItemIndex(0);
  // The refresh is called directly, so the test checks the rule for each state and not which
  // events lead to a refresh.
  form.RefreshCommandStates();

  for (QWidget* w : SelectionWidgets(form))
    EXPECT_EQ(w->isEnabled(), c.SelectedGroup) << w->objectName().toStdString();
  for (QAction* a : SelectionActions(form))
    EXPECT_EQ(a->isEnabled(), c.SelectedGroup) << a->text().toStdString();
  // These need at least one row but no selection. Save1 is in this group while the menu entry
  // Save2 is not: it is expected to stay enabled below.
  for (QWidget* w : std::initializer_list<QWidget*>{form.Save1, form.SaveAs1, form.Clear1})
    EXPECT_EQ(w->isEnabled(), c.RowsGroup) << w->objectName().toStdString();
  for (QAction* a : {form.SaveAs2, form.Clear2, form.Clear3})
    EXPECT_EQ(a->isEnabled(), c.RowsGroup);
  EXPECT_EQ(form.Undo1->isEnabled(), c.UndoGroup);
  EXPECT_EQ(form.Undo2->isEnabled(), c.UndoGroup);
  EXPECT_EQ(form.Undo3->isEnabled(), c.UndoGroup);

  // Always enabled.
  for (QWidget* w : std::initializer_list<QWidget*>{
           form.Open1, form.FillFromFolder1, form.Add1, form.Button1, form.Desktop1, form.Active1,
           form.ActiveWindowClient1, form.About1, form.Exit2})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  // These entries stay enabled even with an empty list, so their handlers can be reached when no
  // frame is selected.
  for (QAction* a :
       {form.Save2, form.Convert32Bit1, form.Convert24Bit1, form.Convert32Bit2, form.Convert24Bit2})
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

// History alone does not enable undo: EmptyWithHistory has 3 steps and RowsNoSelectionHistory has
// 1, yet both expect it to be off. It takes a selected frame and at least one step, as in
// SelectedWithHistory.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandStates,
    ::testing::Values(TStateCase{"Empty", 0, false, 0, false, false, false},
                      TStateCase{"EmptyWithHistory", 0, false, 3, false, false, false},
                      TStateCase{"RowsNoSelection", 2, false, 0, false, true, false},
                      TStateCase{"RowsNoSelectionHistory", 2, false, 1, false, true, false},
                      TStateCase{"Selected", 2, true, 0, true, true, false},
                      TStateCase{"SelectedWithHistory", 1, true, 1, true, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Pins what a new window shows before any command has run, so a changed default in the form or the
// viewer is noticed here.
TEST(StartUp, ControlsInTheirDesignState) {
  TScratchConfig config;
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), "Quiverbook 64-Bit");
  EXPECT_TRUE(form.Fit1->isChecked());
  EXPECT_FALSE(form.AlphaChannel2->isChecked());
  EXPECT_TRUE(form.Transparent1->isChecked());
  EXPECT_FALSE(form.ConvertAllImages1->isChecked());
  EXPECT_FALSE(form.ShowCursor1->isChecked());
  EXPECT_EQ(form.TrackBar1->minimum(), 0);
  EXPECT_EQ(form.TrackBar1->maximum(), 500);
  EXPECT_EQ(form.TrackBar1->value(), 100);
  EXPECT_EQ(form.LabelZoom1->text(), "100%");
  EXPECT_TRUE(form.PanZoom1->isChecked());
  EXPECT_TRUE(form.PanZoom2->isChecked());
  EXPECT_TRUE(form.Desktop1->isDefault());
  EXPECT_EQ(form.ColorBox1->currentText(), "white");
  // The four report columns keep their indices; the preview column (4) is shown first.
  EXPECT_EQ(form.ListView1->columnCount(), 5);
  EXPECT_EQ(form.ListView1->headerItem()->text(1), "Filename");
  // visualIndex() maps a column's fixed index to its place on screen. Column 4 is moved to the
  // front and column 0 slides to place 1, while code that reads cells by index is unaffected.
  EXPECT_EQ(form.ListView1->header()->visualIndex(4), 0);
  EXPECT_EQ(form.ListView1->header()->visualIndex(0), 1);
  EXPECT_EQ(form.Open1->toolTip(), "Open a graphic from a file");
  EXPECT_FALSE(form.LabelProgress1->isVisible());
  EXPECT_EQ(form.Gauge1->size(), QSize(136, 18));
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(form.StatusPanel(i)->text().isEmpty());
  EXPECT_EQ(form.StatusPanel(0)->x(), 0);
  EXPECT_EQ(form.StatusPanel(1)->x(), 300);
  // Panel 2 (dimensions) may be wider than its 125 pixels so the largest sizes fit; the panels
  // after it keep their widths.
  const int widened = form.StatusPanel(3)->x() - 550 - 125;
  EXPECT_GE(widened, 0);
  EXPECT_EQ(form.StatusPanel(8)->x(), 1200 + widened);

  // The viewer: a white 24-bit image, undo limit 99 without automatic undo, zoom and scroll.
  TPixView& view = *form.PixView1;
  EXPECT_EQ(view.PxBitmap().PixelFormat(), pixkit::px24RGB);
  EXPECT_FALSE(view.PxBitmap().IsEmpty());
  EXPECT_EQ(view.PxBitmap().GetPixels(0, 0), (pixkit::TRGB{255, 255, 255}));
  EXPECT_EQ(view.UndoLimit(), 99);
  EXPECT_FALSE(view.AutoUndo());
  EXPECT_EQ(view.MouseInteract(), miZoom | miScroll);
  EXPECT_TRUE(view.GesturesEnabled());
  EXPECT_EQ(view.BackgroundStyle(), iebsChessboard);
  EXPECT_EQ(view.ChessboardSize(), 8);
  EXPECT_EQ(view.SelectionBaseColor(), QColor(Qt::red));
  EXPECT_EQ(view.SelectionAltColor(), QColor(Qt::white));

  auto proc = std::make_unique<TFakeProc>(0);
  // The plain pointer is taken before the move, because the viewer owns the processor afterwards.
  // Attaching must hand the viewer's undo settings on to the processor, which the two checks read
  // back.
  TFakeProc* raw = proc.get();
  view.AttachProc(std::move(proc));
  EXPECT_EQ(raw->UndoLimit, 99);
  EXPECT_FALSE(raw->AutoUndo);
}

// Flattens a menu into a list of strings so that order and nesting can be compared in one step. A
// separator becomes "-", and a submenu is written with its entries in brackets by recursion, such
// as "Convert(32-Bit,24-Bit)".
QStringList Captions(QMenu* menu) {
  QStringList captions;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator())
      captions << "-";
    else if (a->menu())
      captions << a->text() + "(" + Captions(a->menu()).join(",") + ")";
    else
      captions << a->text();
  }
  return captions;
}

// Compares whole menus, so an entry that is added, renamed or moved has to be changed here as
// well. Captions does not show the enabled state, which is why the separator's state is checked on
// its own.
TEST(StartUp, MenusInTheirOrder) {
  TScratchConfig config;
  TForm1 form;
  EXPECT_EQ(Captions(form.PopupMenuView1),
            QStringList({"Undo", "Redo", "-", "Save", "SaveAs...", "Export Frames...", "Selections(Rectangle,Pan/Zoom)",
                         "-", "Cut", "Copy", "Paste", "Crop", "Resample", "-",
                         "Convert(32-Bit,24-Bit)", "-", "Clear"}));
  EXPECT_EQ(Captions(form.PopupMenuList1),
            QStringList({"Undo", "-", "Remove", "Export Frames...", "Convert(32-Bit,24-Bit)", "Clear",
                         "-", "Duplicate", "Paste as New Frame", "Properties..."}));
  EXPECT_FALSE(form.PopupMenuList1->actions()[1]->isEnabled()) << "disabled separator";
  EXPECT_EQ(Captions(form.PopupMenuSelect1), QStringList({"Rectangle", "Pan/Zoom"}));
  EXPECT_EQ(Captions(form.PopupMenuConvert1), QStringList({"32-Bit", "24-Bit"}));
  // The undo menu has no entries at start because there are no undo steps yet.
  EXPECT_TRUE(form.PopupMenuUndo1->actions().isEmpty());
  EXPECT_EQ(form.Resample2->toolTip(), "Resample the image to new dimensions");
  EXPECT_EQ(form.Open1->menu(), form.PopupMenuMRF1);
  EXPECT_EQ(form.Open1->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(form.Undo1->menu(), form.PopupMenuUndo1);
  EXPECT_TRUE(form.CastColorAndAlpha1->isCheckable());
  EXPECT_EQ(form.ListView1->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(form.ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(form.ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(form.CaptureDelay1->minimum(), 0);
  EXPECT_EQ(form.CaptureDelay1->maximum(), 5000);
  EXPECT_EQ(form.CaptureDelay1->singleStep(), 100);
  EXPECT_EQ(form.CaptureDelay1->text(), "500");
}

TEST(StartUp, DialogFiltersComeFromPixkitFormats) {
  TScratchConfig config;
  TForm1 form;
  for (QFileDialog* d : {form.OpenPictureDialog1, form.SavePictureDialog1}) {
    const QStringList filters = d->nameFilters();
    // Stops the test here if the list is too short, since front() and back() below need entries to
    // read.
    ASSERT_GE(filters.size(), 2);
    EXPECT_TRUE(filters.front().startsWith("All graphics ("));
    EXPECT_TRUE(filters.front().contains("*.png"));
    EXPECT_EQ(filters.back(), "All files (*)");
    EXPECT_EQ(d->defaultSuffix(), "png");
  }
  EXPECT_EQ(form.SavePictureDialog1->acceptMode(), QFileDialog::AcceptSave);
  // With this option off, the dialog asks before an existing file is overwritten.
  EXPECT_FALSE(form.SavePictureDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

// With XDG_CONFIG_HOME unset and HOME empty, the constructor must throw a std::runtime_error with
// exactly this text. No TScratchConfig is created, because the test sets the environment itself.
TEST(StartUp, MissingConfigFolderFailsWithItsMessage) {
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME"), oldHome = qgetenv("HOME");
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("HOME", "");
  try {
    TForm1 form;
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find AppData folder location.");
  }
  qputenv("XDG_CONFIG_HOME", oldXdg);
  qputenv("HOME", oldHome);
}

// The position is kept within 0 and the maximum, and the percentage is cut off, not rounded: 2 of
// 3 gives 66. A maximum of 0 gives 0 percent instead of a division by zero.
TEST(Gauge, ClampsAndComputesThePercentage) {
  TScratchConfig config;
  TForm1 form;
  EXPECT_EQ(form.GaugeMax(), 100);
  struct TCase {
    int Max, Position, Clamped, Percent;
  };
  const TCase cases[] = {{100, 50, 50, 50}, {100, 150, 100, 100}, {100, -5, 0, 0}, {3, 1, 1, 33},
                         {3, 2, 2, 66},     {0, 7, 0, 0},         {7, 7, 7, 100}};
  for (const TCase& c : cases) {
    form.SetGaugeMax(c.Max);
    form.SetGaugePosition(c.Position);
    EXPECT_EQ(form.GaugePosition(), c.Clamped) << c.Max << " " << c.Position;
    EXPECT_EQ(form.GaugePercentDone(), c.Percent) << c.Max << " " << c.Position;
    EXPECT_EQ(form.Gauge1->value(), c.Clamped);
    // QProgressBar turns into a busy indicator when its minimum and maximum are both 0, so the
    // widget's maximum must stay above 0 even for the case with Max 0.
    EXPECT_GT(form.Gauge1->maximum(), 0) << "never a busy indicator";
  }
  // The order matters: 9 is valid under the maximum of 10 and is only cut back when the maximum
  // drops to 4.
  form.SetGaugeMax(10);
  form.SetGaugePosition(9);
  form.SetGaugeMax(4);
  EXPECT_EQ(form.GaugePosition(), 4) << "a smaller maximum clamps the position";
}

TEST(About, ShowsTheTaskDialog) {
  TScratchConfig config;
  TForm1 form;
  // The recorder must exist before the click. Without a hook, Execute would open the real box and
  // block the test in its modal loop.
  TDialogRecorder recorder;
  form.About1->click();
  ASSERT_EQ(TDialogRecorder::Shown().size(), 1u);
  const TTaskDialog& d = TDialogRecorder::Shown().front();
  EXPECT_EQ(d.Title, "About");
  EXPECT_EQ(d.Caption, "Quiverbook Demo");
  EXPECT_FALSE(d.Text.isEmpty());
  EXPECT_FALSE(d.Footer.isEmpty());
  EXPECT_TRUE(d.ExpandedText.isEmpty());
  EXPECT_EQ(d.Icon, TTaskDialogIcon::Application);
  EXPECT_EQ(d.Buttons, QMessageBox::Ok);
  EXPECT_TRUE(d.AllowCancel);
}

TEST(TaskDialog, BuildsTheBoxWithEveryPart) {
  TTaskDialog d;
  d.Title = "Error";
  d.Caption = "Image Loading Failed";
  d.Text = "The image could not be loaded.";
  d.ExpandedText = "The image could not be loaded and maybe corrupt.";
  d.Footer = "Footer text";
  d.Icon = TTaskDialogIcon::Error;
  d.Buttons = QMessageBox::Yes | QMessageBox::No;
  // The box has no parent, so the unique_ptr is its only owner. Nothing is shown and no event loop
  // is needed.
  std::unique_ptr<QMessageBox> box(d.Build(nullptr));
  EXPECT_EQ(box->windowTitle(), "Error");
  EXPECT_EQ(box->text(), "Image Loading Failed");
  EXPECT_EQ(box->informativeText(), "The image could not be loaded.");
  EXPECT_EQ(box->detailedText(), "The image could not be loaded and maybe corrupt.");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  // The footer is not a part of QMessageBox, so it can only be found by the object name that Build
  // gives it.
  auto* footer = box->findChild<QLabel*>("footer");
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->text(), "Footer text");
}

} // namespace
