// TForm1: unsaved work. Each frame row carries the version of the frame's pixels and the version
// last stored in a file; they differ while the frame holds changes that would be lost. Every
// pixel-changing command gives the frame a fresh version, undo and redo put back the version of
// the state they restore, and a save that covers the frame records its version as saved. The
// caption starts with "*" and the row's frame number ends with " *" while a frame is modified.
#include <QTreeWidget>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "Unit1_unsaved.h"

using namespace unit1;

namespace {
const QString kCaptionMark = "*";
const QString kRowMark = " *";
quint64 gNextVersion = 1;

quint64 RoleValue(const QTreeWidgetItem* Item, int Role) {
  return Item ? Item->data(0, Role).toULongLong() : 0;
}

// The frame number without the mark.
QString PlainNumber(const QString& Text) {
  return Text.endsWith(kRowMark) ? Text.chopped(kRowMark.size()) : Text;
}
} // namespace

quint64 TForm1::FrameVersion(int RowIndex) const {
  return RoleValue(Row(RowIndex), kFrameVersionRole);
}

bool TForm1::FrameModified(int RowIndex) const {
  const QTreeWidgetItem* item = Row(RowIndex);
  return item && RoleValue(item, kFrameVersionRole) != RoleValue(item, kSavedVersionRole);
}

bool TForm1::AnyFrameModified() const {
  for (int r = 0; r < RowCount(); ++r)
    if (FrameModified(r)) return true;
  return false;
}

std::vector<int> TForm1::AllRows() const {
  std::vector<int> rows;
  for (int r = 0; r < RowCount(); ++r) rows.push_back(r);
  return rows;
}

quint64 TForm1::MarkFrameChanged(int RowIndex) {
  const quint64 version = gNextVersion++;
  SetFrameVersion(RowIndex, version);
  return version;
}

void TForm1::SetFrameVersion(int RowIndex, quint64 Version) {
  QTreeWidgetItem* item = Row(RowIndex);
  if (!item) return;
  item->setData(0, kFrameVersionRole, Version);
  RefreshModifiedMarks();
}

void TForm1::MarkFramesSaved(const std::vector<int>& Rows) {
  for (int r : Rows)
    if (QTreeWidgetItem* item = Row(r)) item->setData(0, kSavedVersionRole, FrameVersion(r));
  RefreshModifiedMarks();
}

void TForm1::RefreshModifiedMarks() {
  for (int r = 0; r < RowCount(); ++r) {
    QTreeWidgetItem* item = Row(r);
    const QString number = PlainNumber(item->text(0));
    const QString shown = FrameModified(r) ? number + kRowMark : number;
    if (item->text(0) != shown) item->setText(0, shown);
  }
  KeepCaptionMark();
}

// The caption's mark follows the frames whichever command set the caption last.
void TForm1::KeepCaptionMark() {
  if (fMarkingCaption || !ListView1) return; // the caption is set before the list exists
  const QString title = windowTitle();
  const bool marked = title.startsWith(kCaptionMark);
  const bool wanted = AnyFrameModified();
  if (marked == wanted) return;
  fMarkingCaption = true;
  setWindowTitle(wanted ? kCaptionMark + title : title.mid(kCaptionMark.size()));
  fMarkingCaption = false;
}

bool TForm1::ConfirmDiscard(const std::vector<int>& Rows) {
  auto modified = [this, &Rows] {
    QStringList frames;
    for (int r : Rows)
      if (FrameModified(r)) frames << PlainNumber(Row(r)->text(0));
    return frames;
  };
  const QStringList frames = modified();
  if (frames.isEmpty()) return true;
  const QString text = frames.size() == 1
                           ? "Frame " + frames.front() + " has changes that are not saved."
                           : QString::number(frames.size()) +
                                 " frames have changes that are not saved (frames " +
                                 frames.join(", ") + ").";
  const auto answer = ShowTask(this, TTaskDialogIcon::Warning, "Quiverbook", "Save changes?",
                               text + " Save them before going on?", {},
                               QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  if (answer == QMessageBox::Discard) return true;
  if (answer != QMessageBox::Save) return false;
  Save1Click();
  // Go on only when the save really covered them (it may have been cancelled or refused).
  return modified().isEmpty();
}

void unit1::CopyFrameState(const QTreeWidgetItem* From, QTreeWidgetItem* To) {
  if (!From || !To) return;
  for (int role :
       {kFrameVersionRole, kSavedVersionRole, kGifDelayRole, kGifDisposalRole, kGifLoopRole})
    To->setData(0, role, From->data(0, role));
  if (QTreeWidget* list = To->treeWidget())
    if (auto* form = qobject_cast<TForm1*>(list->window())) form->RefreshModifiedMarks();
}

std::vector<int> TForm1::CoveredRows(TSaveCoverage Coverage) const {
  if (Coverage == scAll) return AllRows();
  if (Coverage == scSelected && ItemIndex() >= 0) return {ItemIndex()};
  return {};
}
