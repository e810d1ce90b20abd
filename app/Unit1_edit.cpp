// TForm1: the editing commands. Each acts on the viewer's working image through its TPixProc,
// then writes the result back into the selected image-list entry. Undo states are recorded with
// the identity of their frame, so a state is never restored into another frame.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "pixjob.h"
#include "pixview.h"
#include "proc/pixproc.h"
#include "uResample.h"

using namespace pixkit;
using namespace unit1;

namespace {
const QString kUndoHint = "Undo the last change";
constexpr int kTolerance = 15;

TColor ToTColor(const QColor& c) {
  return TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16;
}

// The image's corners, clockwise from the bottom right, in the order the conversions cast them.
std::array<QPoint, 4> Corners(const TPxBitmap& Image) {
  const int r = Image.Width() - 1, b = Image.Height() - 1;
  return {QPoint(r, b), QPoint(r, 0), QPoint(0, b), QPoint(0, 0)};
}
} // namespace

// ---- Shared steps

// Copies the viewer's image into the selected entry.
static void WriteBack(TForm1& Form) {
  const int r = Form.ItemIndex();
  if (r >= 0 && r < Form.AQuiverbook->ImageCount()) {
    Form.AQuiverbook->GetImage(r).Assign(Form.PixView1->PxBitmap());
    Form.RefreshThumbnail(r);
  }
}

static void RefreshDimensions(TForm1& Form, int RowIndex) {
  QTreeWidgetItem* row = Form.Row(RowIndex);
  if (!row) return;
  const TPxBitmap& image = Form.PixView1->PxBitmap();
  Form.ListView1->setUpdatesEnabled(false);
  row->setText(2, TForm1::DimensionsText(image.Width(), image.Height()));
  Form.ListView1->setUpdatesEnabled(true);
  // The status bar describes the frame shown, so it follows the new size too.
  Form.StatusPanel(2)->setText(row->text(2));
}

// Image point for the processor: with a selection the processor works on the selection's box,
// so points are relative to its top-left corner.
static QPoint ProcPoint(TForm1& Form, QPoint ImagePoint) {
  if (!Form.PixView1->Selected()) return ImagePoint;
  return ImagePoint - Form.PixView1->SelectionRect().topLeft();
}

// Casts the colour of the bottom-left pixel from the four corners; returns that colour.
static TRGB CastCornerColour(TForm1& Form, TPixProc& Proc) {
  TPxBitmap& image = Form.PixView1->PxBitmap();
  const TRGB c = image.GetPixels(0, image.Height() - 1);
  for (QPoint corner : Corners(image)) {
    const QPoint p = ProcPoint(Form, corner);
    Proc.CastColor(p.x(), p.y(), c, kTolerance, 1, false, -1);
  }
  return c;
}

void TForm1::SaveUndoStep(const QString& Word, const QString& HintWord) {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0) return;
  const int n = proc->UndoCount();
  const QString caption = Word + QString::number(n + 1);
  // The change that follows makes the frame modified, whether its state could be kept or not.
  const quint64 before = FrameVersion(r);
  const quint64 after = MarkFrameChanged(r);
  if (!proc->SaveUndo(caption.toStdString(), pxuImage, false)) return;
  ClearRedoHistory(); // a new change ends what could be redone
  const QString hint = HintWord + QString::number(proc->UndoCount() + 1);
  AddUndoEntry({FrameId(r), r + 1, nullptr, caption, hint, before, after});
}

// The drop-down entry and record of the state just saved in the processor's history.
void TForm1::AddUndoEntry(const TUndoRecord& Record) {
  Undo1->setToolTip(Record.Hint);
  QAction* entry = PopupMenuUndo1->addAction(Record.Hint);
  entry->setData(Record.Tag);
  connect(entry, &QAction::triggered, this, [this, entry] { UndoToEntry(entry); });
  fUndoRecords.push_back(Record);
  fUndoRecords.back().Entry = entry;
  TrimUndoRecords();
}

void TForm1::ClearRedoHistory() {
  if (TPixProc* proc = Proc()) proc->ClearAllRedo();
  fRedoRecords.clear();
}

// The history drops its oldest states when it is full; their records go with them.
void TForm1::TrimUndoRecords() {
  const TPixProc* proc = Proc();
  const size_t count = proc ? size_t(proc->UndoCount()) : 0;
  while (fUndoRecords.size() > count) DropUndoRecord(0);
}

void TForm1::DropUndoRecord(size_t Index) {
  QAction* entry = fUndoRecords[Index].Entry;
  PopupMenuUndo1->removeAction(entry);
  entry->deleteLater(); // it may be the entry being clicked
  fUndoRecords.erase(fUndoRecords.begin() + ptrdiff_t(Index));
  Undo1->setToolTip(fUndoRecords.empty() ? kUndoHint : fUndoRecords.back().Entry->text());
}

// After rows were removed: the states of frames that are gone can never be restored.
void TForm1::ForgetMissingFrames() {
  TPixProc* proc = Proc();
  if (!proc) return;
  std::vector<quint64> present;
  for (int r = 0; r < RowCount(); ++r) present.push_back(FrameId(r));
  for (size_t i = fUndoRecords.size(); i-- > 0;) {
    if (std::find(present.begin(), present.end(), fUndoRecords[i].FrameId) != present.end())
      continue;
    proc->ClearUndoAt(int(fUndoRecords.size() - 1 - i));
    DropUndoRecord(i);
  }
  // Redo states are restored newest first: any of a frame that is gone ends them all.
  for (const TUndoRecord& u : fRedoRecords)
    if (std::find(present.begin(), present.end(), u.FrameId) == present.end()) {
      ClearRedoHistory();
      break;
    }
  RefreshCommandStates();
}

void TForm1::ClearUndoHistory() {
  ClearRedoHistory();
  if (TPixProc* proc = Proc()) proc->ClearAllUndo();
  while (!fUndoRecords.empty()) DropUndoRecord(fUndoRecords.size() - 1);
  RefreshCommandStates();
}

// True (after the warning) when Record belongs to another frame than the selected one.
bool TForm1::RefuseForeignUndo(const TUndoRecord& Record) {
  if (Record.FrameId == FrameId(ItemIndex())) return false;
  int frame = Record.Tag; // the frame's number now, if it is still in the list
  for (int r = 0; r < RowCount(); ++r)
    if (FrameId(r) == Record.FrameId) frame = r + 1;
  TTaskDialog d;
  d.Icon = TTaskDialogIcon::Warning;
  d.Title = "Warning";
  d.Caption = "Can Not Undo";
  d.Text = "The selected undo is for frame " + QString::number(frame) + ".";
  d.ExpandedText = "The undo could not be done because the selected undo is for a different frame.";
  d.Footer = "Snarewick Software";
  d.Buttons = QMessageBox::Ok;
  d.AllowCancel = true;
  d.Execute(this);
  return true;
}

// ---- Commands

void TForm1::Crop1Click() {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0) return;
  SaveUndoStep("Crop ", "Crop ");
  PixView1->PrepareTransition();
  proc->CropSel(false, clNone);
  PixView1->RunTransition(iettFadeIn, kFadeInMs);
  WriteBack(*this);
  RefreshDimensions(*this, r);
  PixView1->Deselect();
  RefreshCommandStates();
}

void TForm1::Cut1Click() {
  TPixProc* proc = Proc();
  if (!proc || ItemIndex() < 0) return;
  PixView1->PrepareTransition();
  SaveUndoStep("Cut ", "Cut ");
  proc->SelCutToClip(true, false);
  PixView1->Update();
  const TIOParams& params = PixView1->IOParams();
  if (Transparent1->isChecked() && params.BitsPerSample * params.SamplesPerPixel == 32) {
    const TRGB bg = TColor2TRGB(ToTColor(PixView1->BackgroundColor()));
    proc->SetTransparentColors(bg, bg, 0);
    PixView1->Update();
  }
  PixView1->RunTransition(iettFadeIn, kFadeInMs);
  WriteBack(*this);
  PixView1->Deselect();
  RefreshCommandStates();
}

void TForm1::Copy1Click() {
  TPixProc* proc = Proc();
  if (!proc || PixView1->PxBitmap().IsEmpty()) return;
  proc->SelCopyToClip(true);
  PixView1->Deselect();
}

void TForm1::Paste1Click() {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  // Without a selection the clipboard's image replaces the whole frame.
  if (proc && r >= 0 && (PixView1->Selected() || ConfirmDiscard({r}))) {
    SaveUndoStep("Paste ", "Paste: ");
    PixView1->PrepareTransition();
    proc->SelPasteFromClip(true, false, false);
    PixView1->Update();
    PixView1->RunTransition(iettFadeIn, kFadeInMs);
    PixView1->Deselect();
    WriteBack(*this);
    RefreshDimensions(*this, r); // a paste without a selection brings the clipboard's size
  }
  RefreshCommandStates();
}

void TForm1::Resample1Click() {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0) return;
  TFormResample dialog(this);
  const bool ok =
      RunResampleDialog ? RunResampleDialog(dialog) : dialog.exec() == QDialog::Accepted;
  if (!ok) return;
  bool wOk = false, hOk = false;
  const QString wText = dialog.Width1->lineEdit()->text(),
                hText = dialog.Height1->lineEdit()->text();
  const int w = wText.toInt(&wOk, 10), h = hText.toInt(&hOk, 10);
  if (!wOk || !hOk) {
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Resample Failed",
             "'" + (wOk ? hText : wText) + "' is not a valid integer value.");
    return;
  }
  SaveUndoStep("Resample ", "Resample ");
  PixView1->PrepareTransition();
  const bool keepAspect = dialog.MaintainAspectRatio1->isChecked();
  AResampleFilter = dialog.Filter();
  const auto filter = TResampleFilter(AResampleFilter);
  // A large resample takes seconds: it is computed off the GUI thread (the window paints and
  // the gauge shows its progress) into a new image, which then takes the viewer image's place
  // as Resample would do it; the viewer is not touched from the worker.
  TPxBitmap& image = PixView1->PxBitmap();
  TPxBitmap scaled;
  scaled.MinFileSize = image.MinFileSize;
  RunLongWork([&](TBackgroundJob& Job) {
    const TJobProgressBinding progress(
        proc->OnProgress, [&Job](void*, int Percent) { Job.Percent.store(Percent); });
    proc->ResampleTo(scaled, w, h, filter, keepAspect);
  });
  if (!scaled.IsEmpty() && (scaled.Width() != image.Width() || scaled.Height() != image.Height()))
    scaled.SwitchTo(image); // the image keeps its parameters
  PixView1->Update();
  PixView1->RunTransition(iettFadeIn, kFadeInMs);
  WriteBack(*this);
  RefreshDimensions(*this, r);
  RefreshCommandStates();
}

// ---- Conversions

// Frame k (or the viewer's frame when k is the selected row) to 24 or 32 bits.
static void ConvertOne(TForm1& Form, TPixProc& Proc, bool To32) {
  TPixView& view = *Form.PixView1;
  TIOParams& params = view.IOParams();
  view.PrepareTransition();
  params.BitsPerSample = 8;
  params.SamplesPerPixel = To32 ? 4 : 3;
  if (To32) {
    if (!view.PxBitmap().IsEmpty()) {
      const TRGB c = CastCornerColour(Form, Proc);
      Proc.SetTransparentColors(c, c, 0);
    }
    view.Update();
  } else {
    Proc.RemoveAlphaChannel(false);
  }
}

void TForm1::Convert24Bit1Click() {
  TPixProc* proc = Proc();
  if (!proc) return;
  if (ConvertAllImages1->isChecked()) return ConvertAll(false);
  const int r = ItemIndex();
  if (r < 0) return;
  // A conversion is of the whole frame: a selection would limit its casts to the box.
  PixView1->Deselect();
  SaveUndoStep("Convert 24-Bit ", "Convert 24-Bit ");
  ConvertOne(*this, *proc, false);
  Row(r)->setText(3, "RGB 24-bit");
  WriteBack(*this);
  PixView1->RunTransition(iettFadeIn, kFadeInMs);
  SetBackgroundFor32Bit(false);
  const TPxBitmap& image = PixView1->PxBitmap();
  StatusPanel(2)->setText(DimensionsText(image.Width(), image.Height()));
  StatusPanel(3)->setText(ColourText(8 * 3));
  RefreshCommandStates();
}

void TForm1::Convert32Bit1Click() {
  TPixProc* proc = Proc();
  if (!proc) return;
  if (ConvertAllImages1->isChecked()) return ConvertAll(true);
  const int r = ItemIndex();
  if (r < 0) return;
  // A conversion is of the whole frame: a selection would limit its casts to the box.
  PixView1->Deselect();
  SaveUndoStep("Convert 32-Bit ", "Convert 32-Bit ");
  ConvertOne(*this, *proc, true);
  PixView1->RunTransition(iettFadeIn, kFadeInMs);
  Row(r)->setText(3, kRGBA32);
  WriteBack(*this);
  PixView1->SetEnableAlphaChannel(true);
  PixView1->IOParams().BMP_HandleTransparency = true;
  SetBackgroundFor32Bit(true);
  const TPxBitmap& image = PixView1->PxBitmap();
  StatusPanel(2)->setText(DimensionsText(image.Width(), image.Height()));
  StatusPanel(3)->setText(ColourText(8 * 4));
  RefreshCommandStates();
}

// Every frame in turn through the viewer. The viewer is locked meanwhile (no transitions: they
// would only be cut short by the next frame) and shows the selected frame again at the end.
void TForm1::ConvertAll(bool To32) {
  TPixProc* proc = Proc();
  const int rows = std::min(RowCount(), AQuiverbook->ImageCount());
  if (!proc || rows == 0) return;
  TLongLoop loop(*this);
  PixView1->Deselect(); // the selection belongs to the frame shown now
  {
    PixView1->LockUpdate();
    // On every way out, an exception from a frame included, the viewer is unlocked and the gauge
    // reset.
    struct TRestore {
      TForm1& form;
      ~TRestore() {
        form.PixView1->UnlockUpdate();
        form.SetGaugePosition(0);
        form.LabelProgress1->clear();
      }
    } restore{*this};
    SetGaugeMax(rows);
    TPxBitmap& image = PixView1->PxBitmap();
    TIOParams& params = PixView1->IOParams();
    for (int k = 0; k < rows; ++k) {
      image.Assign(AQuiverbook->GetImage(k));
      params.BitsPerSample = 8;
      params.SamplesPerPixel = To32 ? 4 : 3;
      if (!To32) proc->RemoveAlphaChannel(false);
      if (!image.IsEmpty()) {
        const TRGB c = CastCornerColour(*this, *proc);
        if (To32) proc->SetTransparentColors(c, c, 0);
      }
      Row(k)->setText(3, To32 ? kRGBA32 : "RGB 24-Bit");
      AQuiverbook->GetImage(k).Assign(image);
      MarkFrameChanged(k);
      RefreshThumbnail(k);
      SetGaugePosition(k);
      LabelProgress1->setText(QString::number(GaugePercentDone()) + "%");
      if (!LongLoopStep()) break;
    }
  }
  const int r = ItemIndex();
  if (r >= 0) DisplayFrame(r);
  RefreshCommandStates();
}

// ---- Cast Color And Alpha: a press on the viewer while the toggle is down

void TForm1::PixView1MousePressed(QPoint ClientPos, Qt::MouseButton Button) {
  (void)Button;
  TPixProc* proc = Proc();
  if (!proc || !CastColorAndAlpha1->isChecked() || ItemIndex() < 0) return;
  const TPxBitmap& image = PixView1->PxBitmap();
  const QPoint at = PixView1->ScreenToImage(ClientPos);
  // A press beside the image changes nothing, so it saves no undo step either.
  if (image.IsEmpty() || !QRect(0, 0, image.Width(), image.Height()).contains(at)) return;
  SaveUndoStep("Cast Color And Alpha ", "Cast Color And Alpha ");
  const QPoint p = ProcPoint(*this, at);
  proc->CastAlpha(p.x(), p.y(), Transparent1->isChecked() ? 0 : 255, kTolerance, 1, false, clNone);
  const QColor colour = ColorBox1->currentData().value<QColor>();
  proc->CastColor(p.x(), p.y(), ToTColor(colour), kTolerance, 1, false, -1);
  PixView1->Update();
  WriteBack(*this);
  RefreshCommandStates();
}

// ---- Undo

void TForm1::Undo1Click() {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0) return;
  if (proc->UndoCount() > 0 && !fUndoRecords.empty() && fUndoRecords.back().MoveFrom >= 0)
    return UndoMove(fUndoRecords.size() - 1); // a reorder of the list, whatever frame is shown
  if (proc->UndoCount() > 0 && !fUndoRecords.empty()) {
    if (RefuseForeignUndo(fUndoRecords.back())) return;
    if (proc->RedoCount() != int(fRedoRecords.size())) ClearRedoHistory();
    // The image before the undo joins the redo history.
    proc->UndoAt(0, true);
    SetFrameVersion(r, fUndoRecords.back().VersionBefore);
    fRedoRecords.push_back(fUndoRecords.back());
    fRedoRecords.back().Entry = nullptr;
    if (proc->RedoCount() != int(fRedoRecords.size())) ClearRedoHistory(); // not stored
    DropUndoRecord(fUndoRecords.size() - 1);
    PixView1->Update();
    WriteBack(*this);
    // A conversion may have been undone: the colours follow the restored image as well.
    return RefreshAfterRestore(r);
  }
  RefreshDimensions(*this, r);
  RefreshCommandStates();
  WriteBack(*this);
}

void TForm1::Redo1Click() {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0 || fRedoRecords.empty()) return;
  if (proc->RedoCount() != int(fRedoRecords.size())) return ClearRedoHistory();
  const TUndoRecord record = fRedoRecords.back();
  if (RefuseForeignUndo(record)) return;
  if (!proc->Redo(record.Caption.toStdString())) return;
  SetFrameVersion(r, record.VersionAfter);
  fRedoRecords.pop_back();
  AddUndoEntry(record);
  PixView1->Update();
  WriteBack(*this);
  RefreshAfterRestore(r);
}

// Row texts, I/O parameters and status panels of the restored frame at row r.
void TForm1::RefreshAfterRestore(int r) {
  TPxBitmap& image = PixView1->PxBitmap();
  const int depth = ImageDepth(image);
  const QString dims = DimensionsText(image.Width(), image.Height());
  Row(r)->setText(2, dims);
  Row(r)->setText(3, ColourText(depth));
  PixView1->IOParams().BitsPerSample = 8;
  PixView1->IOParams().SamplesPerPixel = depth == 32 ? 4 : 3;
  SetBackgroundFor32Bit(depth == 32);
  RefreshCommandStates();
  StatusPanel(2)->setText(dims);
  StatusPanel(3)->setText(ColourText(depth));
}

void TForm1::UndoToEntry(QAction* Entry) {
  TPixProc* proc = Proc();
  const int r = ItemIndex();
  if (!proc || r < 0) return;
  const auto it = std::find_if(fUndoRecords.begin(), fUndoRecords.end(),
                               [Entry](const TUndoRecord& u) { return u.Entry == Entry; });
  if (it == fUndoRecords.end()) return;
  if (it->MoveFrom >= 0) return UndoMove(size_t(it - fUndoRecords.begin()));
  if (RefuseForeignUndo(*it)) return;
  ClearRedoHistory(); // a jump over several steps is not redone
  const size_t index = size_t(it - fUndoRecords.begin());
  const int position = int(fUndoRecords.size() - 1 - index);
  proc->UndoAt(position, false);
  SetFrameVersion(r, it->VersionBefore);
  proc->ClearUndoAt(position);
  DropUndoRecord(index);
  PixView1->Update();
  WriteBack(*this);
  RefreshAfterRestore(r);
}
