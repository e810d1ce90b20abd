// TForm1: asking for the name and options of a save, and "Export Frames...", which writes each
// frame (or the selected one) to a file of its own: name_001.ext, name_002.ext, ...
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <cmath>
#include <stdexcept>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "Unit1_unsaved.h"
#include "io/pixio.h"
#include "picturedialogs.h"
#include "pixview.h"

using namespace pixkit;
using namespace unit1;

namespace {
// Carries playback timing from loaded files on the list rows, runs the save dialogs, and writes
// frames out one by one. KeepGifTiming puts delay, disposal and loop count into item data on
// column 0, where ListLoopCount and SetListLoopCount find the loop count again. AskSaveName
// returns a checked name, or an empty string when the user backs out, and leaves the chosen
// options in ASaveOptions. ExportFrames1Click calls it first, then applies those same options to
// each frame it writes, so the name must be settled before the loop starts.
std::filesystem::path FsPath(const QString& Path) {
  return std::filesystem::path(Path.toStdString());
}

// The export's file of the Number-th frame (counted from 1): Name's base name, "_", three digits.
QString NumberedName(const QFileInfo& Name, int Number) {
  // Three digits are a minimum: "a.b.png" with 7 gives "a.b_007.png", and with 1000 gives
  // "a.b_1000.png".
  return QDir(Name.absolutePath())
      .filePath(Name.completeBaseName() + QString("_%1.").arg(Number, 3, 10, QChar('0')) +
                Name.suffix());
}
} // namespace

void unit1::KeepGifTiming(QTreeWidgetItem* Row, const TIOParams& Params) {
  if (!Row) return;
  if (Params.FileType == ioGIF) {
    // GIF counts delays in hundredths of a second, so 7 is kept as 70 milliseconds.
    Row->setData(0, kGifDelayRole, Params.GIF_DelayTime * 10);
    Row->setData(0, kGifDisposalRole, int(Params.GIF_Action));
    Row->setData(0, kGifLoopRole, Params.GIF_LoopCount);
    return;
  }
  // Frames of an animated PNG or WebP keep their delay, and the plays (0 endless, N plays) are
  // kept as the GIF loop count (0 endless, N repeats after the first showing, -1 once).
  if ((Params.FileType != ioPNG && Params.FileType != ioWEBP) || Params.ImageCount() < 2) return;
  Row->setData(0, kGifDelayRole, Params.ImageDelayTime());
  const int plays = Params.FileType == ioPNG ? Params.PNG_LoopCount : Params.WEBP_LoopCount;
  // Three plays are the first showing plus two repeats, so 3 is kept as 2.
  Row->setData(0, kGifLoopRole, plays == 0 ? 0 : plays == 1 ? -1 : plays - 1);
}

int unit1::ListLoopCount(const TForm1& Form) {
  for (int r = 0; r < Form.RowCount(); ++r) {
    const QVariant loops = Form.Row(r)->data(0, kGifLoopRole);
    // The first row that carries a count decides for the whole list. Validity is tested rather
    // than the value, because 0 is a real count meaning endless.
    if (loops.isValid()) return loops.toInt();
  }
  return Form.ASaveOptions.GifLoopCount;
}

// Rows without a count stay without one, so a list that has none keeps falling back to
// ASaveOptions in ListLoopCount.
void unit1::SetListLoopCount(TForm1& Form, int Count) {
  for (int r = 0; r < Form.RowCount(); ++r)
    if (Form.Row(r)->data(0, kGifLoopRole).isValid()) Form.Row(r)->setData(0, kGifLoopRole, Count);
}

QString TForm1::AskSaveName(QFileDialog* Dialog, const QString& Suggested, bool ForExport,
                            bool* SelectedOnly) {
  // The dialog starts in the folder of the last save, with the current name filled in.
  QString folder = ASaveOptions.LastFolder;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QFileInfo(Suggested).absolutePath();
  if (!QFileInfo(folder).isDir()) folder = QDir::homePath();
  Dialog->setDirectory(folder);
  const QString suggestedName = QFileInfo(Suggested).fileName();
  Dialog->selectFile(suggestedName);
  const QString name =
      RunPictureDialog ? RunPictureDialog(Dialog) : ExecutePictureDialog(Dialog, suggestedName);
  if (name.isEmpty()) return {};
  // Checked before any option changes, so a refused name leaves ASaveOptions as it was.
  if (!HasWriterFor(name)) {
    const QString ext = QFileInfo(name).suffix();
    ShowTask(this, TTaskDialogIcon::Warning, "Warning", "Unknown File Type",
             (ext.isEmpty() ? "The name " + QFileInfo(name).fileName() + " has no extension"
                            : "No format is written for the extension ." + ext) +
                 ", so nothing was saved. Choose a name that ends in one of: " +
                 WritableExtensions().join(' ') + ".");
    return {};
  }
  // Set ahead of the options dialog: cancelling there still keeps the folder in memory, but skips
  // the write to the ini file.
  ASaveOptions.LastFolder = QFileInfo(name).absolutePath();

  TSaveOptionsKind kind = SaveOptionsKindOf(name);
  // An icon of several frames stores each at its own size: the size choice does not apply.
  if (kind == TSaveOptionsKind::Ico && !ForExport && AQuiverbook->ImageCount() >= 2)
    kind = TSaveOptionsKind::None;
  // An export opens the dialog even for a format without options, because the choice between the
  // selected frame and the whole list is made there.
  if (kind != TSaveOptionsKind::None || ForExport) {
    TFormSaveOptions dialog(this, kind, ASaveOptions, ForExport ? RowCount() : 0, ItemIndex());
    // Starts from the count the rows carry, so that confirming the dialog unchanged does not
    // replace it with the last saved option.
    if (dialog.GifLoop1) dialog.GifLoop1->setValue(ListLoopCount(*this));
    const bool ok =
        RunSaveOptionsDialog ? RunSaveOptionsDialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok) return {};
    // Must come before SetListLoopCount, which passes on the count stored here.
    dialog.Store(ASaveOptions);
    if (kind == TSaveOptionsKind::Gif) SetListLoopCount(*this, ASaveOptions.GifLoopCount);
    // Written only after the dialog is accepted, so the caller has to initialise its flag.
    if (SelectedOnly) *SelectedOnly = dialog.SelectedOnly();
  }
  ASaveOptions.Save(AIniFilename);
  return name;
}

void TForm1::ExportFrames1Click() {
  const int frames = std::min(RowCount(), AQuiverbook->ImageCount());
  if (frames == 0) return;
  const QString current =
      AFilePath.isEmpty() ? QString::fromStdString(PixView1->IOParams().Filename) : AFilePath;
  const QString suggested =
      QFileInfo(current).completeBaseName().isEmpty() ? QString("frame.png") : current;
  bool selectedOnly = false;
  const QString name = AskSaveName(SavePictureDialog1, suggested, true, &selectedOnly);
  if (name.isEmpty()) return;
  std::vector<int> rows = selectedOnly ? std::vector<int>{ItemIndex()} : AllRows();
  // With no row selected, ItemIndex() is negative and would otherwise be used as an image index.
  if (rows.empty() || rows.front() < 0) return;

  const QFileInfo pattern(name);
  QStringList targets, existing;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Numbers follow the position in this export, not the row: the fifth frame exported alone
    // becomes _001.
    targets << NumberedName(pattern, int(i) + 1);
    if (QFileInfo::exists(targets.back())) existing << QFileInfo(targets.back()).fileName();
  }
  // Existing names are gathered before anything is written, so one question covers the whole
  // export and declining leaves the files untouched.
  if (!existing.isEmpty() &&
      ShowTask(this, TTaskDialogIcon::Warning, "Warning", "Replace Files?",
               QString::number(existing.size()) + " of the files to write exist already in " +
                   pattern.absolutePath() + ". Replace them?",
               existing.join('\n'), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;

  TWaitCursor wait;
  std::vector<int> written;
  QString failedFile, reason;
  {
    TLongLoop loop(*this);
    SetGaugeMax(100);
    for (size_t i = 0; i < rows.size(); ++i) {
      // A new object for each frame keeps parameters and failure state from carrying over to the
      // next.
      TPixIO io;
      TPxBitmap& image = *io.PxBitmap();
      image.Assign(AQuiverbook->GetImage(rows[i]));
      SetLayoutForDepth(io.Params(), ImageDepth(image));
      // Applied after the layout for the image's depth, so the user's options have the last word.
      ASaveOptions.ApplyTo(io.Params());
      try {
        io.SaveToFile(FsPath(targets[int(i)]), ioUnknown);
        // A save can fail without throwing; both ways end in reason, which is what stops the loop.
        if (io.Aborting())
          reason = io.LastFailure().Failed() ? QString::fromStdString(io.LastFailure().Describe())
                                             : "The writer could not store this frame.";
      } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
      }
      if (!reason.isEmpty()) {
        failedFile = targets[int(i)];
        break;
      }
      written.push_back(rows[i]);
      // After two of three frames this gives 67.
      const int percent = int(std::lround(100.0 * double(i + 1) / double(rows.size())));
      SetGaugePosition(percent);
      GaugeLabel1->setText(QString::number(percent) + "%");
      // Asked after the frame is recorded, so stopping here still counts it as written and shows
      // no error.
      if (!LongLoopStep()) break;
    }
  }
  SetGaugePosition(0);
  GaugeLabel1->clear();
  // Frames written before a stop or failure are marked too; the rest keep their unsaved state.
  MarkFramesSaved(written);
  // The loop ends at the first failure, so written.size() is the failed frame's index in rows:
  // with two written, rows[2] failed.
  if (!failedFile.isEmpty())
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Export Failed",
             "Frame " + QString::number(rows[written.size()] + 1) + " could not be saved to " +
                 failedFile + ". " + QString::number(written.size()) + " of " +
                 QString::number(rows.size()) + " frames were written.",
             reason, QMessageBox::Ok, reason);
  RefreshCommandStates();
}
