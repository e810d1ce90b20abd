// TForm1: the frame list, display of the selected frame, zoom/fit/alpha controls, "Remove",
// "Clear" and the enabled state of the commands.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>

#include "Unit1.h"
#include "pixview.h"

namespace {
// DisplayFrame tells a 32-bit frame by comparing column 3 with this text, letter for letter.
// Unit1_commands.h holds the same constant for the editing commands, so a change to one copy alone
// would make converted frames show as 24-bit.
const QString kRGBA32 = "RGBA 32-Bit";
const QString kCaption = "Quiverbook 64-Bit";
constexpr int kFadeInMs = 2000;

QColor ButtonFace() {
  return QApplication::palette().color(QPalette::Button);
}
QColor WindowColour() {
  return QApplication::palette().color(QPalette::Base);
}
} // namespace

int TForm1::RowCount() const {
  return ListView1->topLevelItemCount();
}

QTreeWidgetItem* TForm1::Row(int Index) const {
  return ListView1->topLevelItem(Index);
}

// Goes by the selection, not by the current item; -1 means that no row is selected.
int TForm1::ItemIndex() const {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  return selected.isEmpty() ? -1 : ListView1->indexOfTopLevelItem(selected.front());
}

// An index without a row, such as -1, clears the selection.
void TForm1::SetItemIndex(int Index) {
  QTreeWidgetItem* item = Row(Index);
  if (!item) {
    ListView1->clearSelection();
    return;
  }
  if (item->isSelected()) return; // already selected: no new selection event
  ListView1->setCurrentItem(item);
  item->setSelected(true);
}

// Takes over the image and appends one entry to the image list and one row to the list view. The
// other methods use a single index for both, so the two must grow and shrink together. With three
// rows present, column 0 of the new row reads "4" and the result is 3. The row is not selected
// here; the caller does that.
int TForm1::AddFrameRow(std::unique_ptr<pixkit::TPxBitmap> Image, const QString& FileName,
                        const QString& NameText, const QString& DimensionsText,
                        const QString& ColourText, const QIcon& Icon) {
  const int index = AQuiverbook->AppendImageRef(std::move(Image), FileName.toStdString());
  AQuiverbook->SetFilename(index, FileName.toStdString());
  auto* item = new QTreeWidgetItem(
      QStringList{QString::number(RowCount() + 1), NameText, DimensionsText, ColourText});
  if (!Icon.isNull()) item->setIcon(0, Icon);
  item->setToolTip(1, FileName); // the column shows the name alone, often cut short
  ListView1->addTopLevelItem(item);
  RefreshThumbnail(RowCount() - 1);
  return RowCount() - 1;
}

void TForm1::SetGaugeMax(int Maximum) {
  fGaugeMax = std::max(0, Maximum);
  // A bar whose maximum is 0 would turn into a busy indicator; it shows empty instead.
  Gauge1->setRange(0, std::max(1, fGaugeMax));
  // Applies the old position again so that it fits the new maximum: position 8 becomes 5 when the
  // maximum drops to 5.
  SetGaugePosition(fGaugePosition);
}

void TForm1::SetGaugePosition(int Position) {
  fGaugePosition = std::clamp(Position, 0, fGaugeMax);
  Gauge1->setValue(fGaugePosition);
}

int TForm1::GaugePercentDone() const {
  // The product is formed in 64 bits because 100 times a large position can overflow an int. The
  // division rounds down: 2 of 3 gives 66.
  return fGaugeMax == 0 ? 0 : int(int64_t(100) * fGaugePosition / fGaugeMax);
}

void TForm1::RefreshCommandStates() {
  const bool selected = ItemIndex() != -1;
  const bool hasRows = RowCount() > 0;
  for (QWidget* w : std::initializer_list<QWidget*>{Cut1, Copy1, Paste1, Crop1, Remove1, Convert1,
                                                    CastColorAndAlpha1, ColorBox1, Transparent1,
                                                    ConvertAllImages1, Fit1, Label3, TrackBar1,
                                                    LabelZoom1, AlphaChannel2, Resample1})
    w->setEnabled(selected);
  for (QAction* a :
       {Cut2, Copy2, Paste2, Crop2, Remove3, Convert2, Convert3, Resample2, Duplicate3, Properties3})
    a->setEnabled(selected);
  Save1->setEnabled(hasRows);
  SaveAs1->setEnabled(hasRows);
  SaveAs2->setEnabled(hasRows);
  Clear1->setEnabled(hasRows);
  Clear2->setEnabled(hasRows);
  Clear3->setEnabled(hasRows);
  ExportFrames2->setEnabled(hasRows);
  ExportFrames3->setEnabled(hasRows);
  {
    // Opening and converting switch the alpha display on: the box shows what the viewer does.
    const QSignalBlocker blocker(AlphaChannel2);
    AlphaChannel2->setChecked(PixView1->EnableAlphaChannel());
  }
  // Undo1Click returns early without a selected row, so states left in the history are not enough
  // to enable the buttons.
  const bool canUndo = selected && PixView1->UndoCount() > 0;
  Undo1->setEnabled(canUndo);
  Undo2->setEnabled(canUndo);
  Undo3->setEnabled(canUndo);
  Redo2->setEnabled(selected && !fRedoRecords.empty());
}

void TForm1::SetBackgroundFor32Bit(bool Is32Bit) {
  PixView1->SetBackgroundStyle(Is32Bit ? iebsChessboard : iebsSolid);
  PixView1->SetBackgroundColor(Is32Bit ? ButtonFace() : QColor(Qt::white));
}

void TForm1::SetStatusForFile(const QString& FileName, int NameWidth) {
  // Only the text of the path is split here, so the name of a capture that has not been saved
  // works as well.
  const QFileInfo info(FileName);
  StatusPanel(0)->setText(ShortenPathToWidth(info.path(), 275));
  StatusPanel(1)->setText(FitTextToWidth(info.fileName(), NameWidth));
}

// An index outside the image list leaves the display as it is. The depth comes from the row's
// colour text, not from the image, so that text must be right before this is called.
void TForm1::DisplayFrame(int Index) {
  if (Index < 0 || Index >= AQuiverbook->ImageCount()) return;
  QTreeWidgetItem* row = Row(Index);
  const bool is32 = row && row->text(3) == kRGBA32;
  const QString fileName = QString::fromStdString(AQuiverbook->GetFilename(Index));

  // As in the editing commands, this precedes the change of image and RunTransition follows it.
  PixView1->PrepareTransition();
  ShowFrameImage(AQuiverbook->GetImage(Index));
  pixkit::TIOParams& params = PixView1->IOParams();
  params.BitsPerSample = 8;
  // PixView1TransitionEnded and Cut1Click multiply the two values to get the depth: 8 * 4 = 32 or
  // 8 * 3 = 24.
  params.SamplesPerPixel = is32 ? 4 : 3;
  SetBackgroundFor32Bit(is32);
  PixView1->RunTransition(fPlayingStep ? iettNone : iettFadeIn, kFadeInMs);

  setWindowTitle("Quiverbook 64-Bit- " + fileName);
  params.Filename = fileName.toStdString();
  LabelImages1->setText("Images: " + QString::number(RowCount()));
  SetStatusForFile(fileName, 225);
  const pixkit::TPxBitmap& image = PixView1->PxBitmap();
  StatusPanel(2)->setText(DimensionsText(image.Width(), image.Height()));
  StatusPanel(3)->setText(row ? row->text(3) : QString());

  PixView1->SetAutoFit(Fit1->isChecked());
  RefreshCommandStates();
}

// Works out the background again from the I/O parameters that DisplayFrame or a conversion left
// behind.
void TForm1::PixView1TransitionEnded() {
  const pixkit::TIOParams& params = PixView1->IOParams();
  SetBackgroundFor32Bit(params.BitsPerSample * params.SamplesPerPixel == 32);
}

void TForm1::TrackBar1Change() {
  const int position = TrackBar1->value();
  PixView1->SetZoom(position);
  LabelZoom1->setText(FormatThousands(position) + "%");
}

void TForm1::PixView1ZoomChanged(double Percent) {
  // The upper bound of 1e9 keeps the rounded value within an int.
  const int shown = int(std::lround(std::clamp(Percent, 0.0, 1e9)));
  {
    const QSignalBlocker blocker(TrackBar1); // the viewer is already there
    // The slider stops at its own limits while the label shows the real zoom. With signals on, the
    // limited value could go back through TrackBar1Change and alter the zoom.
    TrackBar1->setValue(std::clamp(shown, TrackBar1->minimum(), TrackBar1->maximum()));
  }
  LabelZoom1->setText(FormatThousands(shown) + "%");
}

void TForm1::SetZoomControlsEnabled(bool Enabled) {
  Label3->setEnabled(Enabled);
  TrackBar1->setEnabled(Enabled);
  LabelZoom1->setEnabled(Enabled);
}

void TForm1::Fit1Click() {
  PixView1->SetAutoFit(Fit1->isChecked());
  PixView1->update();
  if (Fit1->isChecked()) {
    PixView1->Fit();
    SetZoomControlsEnabled(false);
  } else {
    // Leaving fit mode goes to 100%, not to the zoom used before it.
    PixView1->SetZoom(100);
    SetZoomControlsEnabled(true);
  }
}

// The choice of background lasts until the next DisplayFrame, which sets it again from the frame's
// depth.
void TForm1::AlphaChannel2Click() {
  const bool on = AlphaChannel2->isChecked();
  PixView1->SetEnableAlphaChannel(on);
  PixView1->SetBackgroundColor(on ? ButtonFace() : WindowColour());
  PixView1->SetBackgroundStyle(on ? iebsChessboard : iebsSolid);
  PixView1->update();
}

void TForm1::Rectangle1Click() {
  PixView1->SetMouseInteract(miSelect);
}

void TForm1::PanZoom1Click() {
  PixView1->SetGesturesEnabled(true);
  PixView1->SetMouseInteract(miZoom | miScroll);
}

// Changes the cursor only; PixView1MousePressed reads the toggle itself when a press arrives.
void TForm1::CastColorAndAlpha1Toggle(bool Down) {
  PixView1->SetViewerCursor(Down ? crPixPicker : crPixDefault);
}

// Row and image go in separate steps, with selection signals blocked until the row is out, so no
// handler runs on the half-changed selection. Undo states of the removed frame are dropped
// afterwards by ForgetMissingFrames, which SetupCommands connects to the same click.
void TForm1::Remove1Click() {
  const int r = ItemIndex();
  if (r < 0 || !ConfirmDiscard({r})) return;
  ListView1->setUpdatesEnabled(false);
  {
    const QSignalBlocker blocker(ListView1->selectionModel());
    // takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
    delete ListView1->takeTopLevelItem(r);
    // If a neighbouring row stayed selected, SetItemIndex below would return early for it and the
    // viewer would remain blank.
    ListView1->clearSelection();
    ListView1->setCurrentItem(nullptr);
  }
  ListView1->viewport()->update();
  if (r < AQuiverbook->ImageCount()) AQuiverbook->Remove(r);
  PixView1->Blank();

  const int rows = RowCount();
  if (rows > 0) {
    LabelImages1->setText("Images: " + QString::number(rows));
    CaptureCount1->setText("Capture Count: " + QString::number(rows));
  } else {
    setWindowTitle(kCaption);
    LabelImages1->setText("Images:");
    CaptureCount1->setText("Capture Count:");
    ClearStatusPanels();
  }
  ListView1->setUpdatesEnabled(true);
  // Removing row 3 selects row 2. Removing row 0 selects nothing, even when rows remain, and the
  // viewer stays blank.
  if (rows > 0 && r != 0) SetItemIndex(r - 1);
  ListView1->setFocus();
  RefreshCommandStates();
}

// A refused confirmation leaves everything untouched. The handler that SetupCommands connects
// after this one looks at RowCount() to tell the two cases apart, and clears the undo history only
// when the list is empty.
void TForm1::Clear1Click() {
  if (!ConfirmDiscard(AllRows())) return;
  PixView1->Blank();
  AFilePath.clear();
  PixView1->IOParams().Filename.clear();
  {
    // Blocked so that no selection handler runs between emptying the rows and emptying the image
    // list.
    const QSignalBlocker blocker(ListView1->selectionModel());
    ListView1->clear();
  }
  AQuiverbook->Clear();
  CaptureCount1->setText("Capture Count: " + QString::number(RowCount()));
  setWindowTitle(kCaption);
  LabelFolder1->setText("Folder: ");
  LabelImages1->setText("Images:");
  ClearStatusPanels();
  RefreshCommandStates();
}
