// TForm1: frames enter the list: "Open...", the recent files, "Fill ...", "Add", and image files
// dropped on the window. Every path appends one image-list entry and one row per frame, in step.
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <stdexcept>
#include <system_error>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "Unit1_unsaved.h"
#include "formats/gif/gifcodec.h"
#include "formats/png/apng.h"
#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "picturedialogs.h"
#include "pixjob.h"
#include "pixview.h"
#include "proc/pixproc.h"

using namespace pixkit;
using namespace unit1;

namespace {
const QString kPixelsX = " pixels x ";
constexpr int kFillPauseMs = 500;

std::filesystem::path FsPath(const QString& Path) {
  return std::filesystem::path(Path.toStdString());
}

QString ColourTextOf(const TIOParams& Params) {
  return ColourText(Params.SamplesPerPixel * Params.BitsPerSample);
}

// A load that never raises: a file that cannot be opened counts as a failed load. Reason (when
// given) receives why it failed.
bool LoadFile(TPixIO& IO, const QString& FileName, QString* Reason = nullptr) {
  try {
    if (IO.LoadFromFile(FsPath(FileName), true) && !IO.Aborting()) return true;
    if (Reason && IO.LastFailure().Failed())
      *Reason = QString::fromStdString(IO.LastFailure().Describe());
  } catch (const std::exception& e) {
    if (Reason) *Reason = QString::fromUtf8(e.what());
  }
  return false;
}

// ": " and the reason of a failed read, for the lists of what could not be read.
QString WhyFailed(const QString& Reason) {
  return Reason.isEmpty() ? QString() : ": " + Reason;
}

int FrameCount(const QString& FileName) {
  try {
    return CountFileFrames(FsPath(FileName));
  } catch (const std::exception&) {
    return 1; // the single load then reports the file
  }
}

// One dialog at the end of a loop for everything that could not be read.
void ReportUnreadable(QWidget* Parent, const QStringList& Names, const QString& What) {
  if (Names.isEmpty()) return;
  ShowTask(Parent, TTaskDialogIcon::Warning, "Warning", "Some Images Were Not Loaded",
           QString::number(Names.size()) + " " + What +
               " could not be read and were left out of the list.",
           Names.join('\n'));
}

void Pause(int Milliseconds) {
  QEventLoop wait;
  QTimer::singleShot(Milliseconds, &wait, &QEventLoop::quit);
  wait.exec();
}
} // namespace

void TForm1::Open1Click() {
  const QString path = RunPictureDialog ? RunPictureDialog(OpenPictureDialog1)
                                        : ExecutePictureDialog(OpenPictureDialog1);
  if (path.isEmpty()) return;
  OpenFile(path, false);
}

void TForm1::OpenRecentFile(const QString& Path) {
  OpenFile(Path, true);
}

void TForm1::OpenFile(const QString& FileName, bool Recent) {
  if (!QFileInfo(FileName).isFile()) return;
  // The path joins the recent files before the read, so a file that fails stays listed.
  if (!Recent) AddRecentFile(FileName);
  const QString ext = "." + QFileInfo(FileName).suffix().toLower();
  const int frames = FrameCount(FileName);
  const int rowsBefore = RowCount();
  if (frames < 2)
    OpenSingle(FileName, ext, Recent);
  else
    OpenFrames(FileName, ext, frames, Recent);
  if (RowCount() == rowsBefore) return; // nothing was read

  const QString folder = QFileInfo(FileName).absolutePath();
  if (QDir(folder).exists()) LabelFolder1->setText(FitTextToWidth("Folder: " + folder, 250));
  SetItemIndex(RowCount() - 1);
  PixView1->SetAutoFit(Fit1->isChecked());
  if (Fit1->isChecked()) PixView1->Fit();
  RefreshCommandStates();
}

// One image: read into a scratch I/O object first, so that a failed read leaves the viewer, the
// selected frame and AFilePath as they were.
void TForm1::OpenSingle(const QString& FileName, const QString& Extension, bool Recent) {
  TPixIO io;
  if (Extension == ".ico") {
    io.Params().SetImageIndex(0);
    io.Params().ICO_Background = TRGB{0, 0, 0};
  } else if (Extension == ".gif") {
    io.Params().SetImageIndex(0);
  }
  QString reason;
  bool loaded = false;
  TPxBitmap& image = PixView1->PxBitmap();
  std::unique_ptr<TPxBitmap> entry;
  // The read and the two copies of a large image take seconds: off the GUI thread, with the
  // gauge; Escape ends the read and nothing joins the list.
  const bool completed = RunLongWork([&](TBackgroundJob& Job) {
    {
      const auto binding = BindJobProgress(io, Job);
      loaded = LoadFile(io, FileName, &reason);
    }
    if (!loaded || JobStopRequested(Job)) return;
    io.PxBitmap()->SwitchTo(image); // the read pixels move into the viewer: no copy
    entry = std::make_unique<TPxBitmap>(image);
  });
  if (!completed) return;
  if (!loaded) {
    const QString text = Recent
                             ? "The image could not be loaded. Remove the filename from the list?"
                             : "The image could not be loaded.";
    // The footer names the file and says what was wrong with it.
    const auto answer = ShowTask(
        this, TTaskDialogIcon::Error, "Error", "Image Loading Failed", text,
        "The image could not be loaded and maybe corrupt.",
        Recent ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
        FileName + (reason.isEmpty() ? QString() : ": " + reason));
    if (Recent && answer == QMessageBox::Yes) AMostRecentFiles.removeAll(FileName);
    return;
  }
  AFilePath = FileName;
  TIOParams& params = PixView1->IOParams();
  params = io.Params();

  PixView1->SetEnableAlphaChannel(true);
  params.BMP_HandleTransparency = true;
  ListView1->setColumnWidth(0, 50);
  const QFileInfo info(QString::fromStdString(params.Filename));
  const QString colours = ColourTextOf(params);
  const int row = AddFrameRow(std::move(entry), FileName, QFileInfo(FileName).fileName(),
                              DimensionsText(image.Width(), image.Height(), kPixelsX), colours);
  KeepGifTiming(Row(row), params);
  SetFrameMetadata(row, params);

  LabelFolder1->setText("Folder: " + info.absolutePath());
  setWindowTitle(kCaption + " " + info.filePath());
  SetStatusForFile(info.filePath(), 250);
  StatusPanel(2)->setText(DimensionsText(image.Width(), image.Height()));
  StatusPanel(3)->setText(colours);
}

// Every frame as its own entry. Frames that cannot be read are left out and reported once.
void TForm1::OpenFrames(const QString& FileName, const QString& Extension, int Frames,
                        bool Recent) {
  const QIcon icon = SmallIconForExtension(Extension);
  const QString name = QFileInfo(FileName).fileName();
  const int rowsBefore = RowCount();
  QStringList failed;
  {
    TLongLoop loop(*this);
    ListView1->setUpdatesEnabled(false);
    SetGaugeMax(Frames);
    TPxGifFrameCache gifFrames; // each frame goes on from the one before
    TPxWebpFrameCache webpFrames;
    TPxPngFrameCache pngFrames;
    for (int r = 0; r < Frames; ++r) {
      TPixIO io;
      io.GifFrameCache = &gifFrames;
      io.WebpFrameCache = &webpFrames;
      io.PngFrameCache = &pngFrames;
      io.Params().SetImageIndex(r);
      if (Extension == ".ico") io.Params().ICO_Background = TRGB{0, 0, 0};
      if (Recent && Extension == ".gif" && !PixView1->PxBitmap().IsEmpty()) {
        const TPxBitmap& shown = PixView1->PxBitmap();
        io.Params().GIF_FlagTranspColor = true;
        io.Params().GIF_Background = shown.GetPixels(0, shown.Height() - 1);
      }
      bool loaded = false;
      QString reason;
      RunLongWork(
          [&](TBackgroundJob& Job) {
            const auto binding = BindJobProgress(io, Job);
            loaded = LoadFile(io, FileName, &reason);
          },
          false, false);
      if (!loaded && LongLoopCancelled()) break; // stopped part-way: the frame is left out
      if (loaded) {
        TIOParams& viewParams = PixView1->IOParams();
        viewParams.FileType = io.Params().FileType;
        viewParams.BitsPerSample = io.Params().BitsPerSample;
        viewParams.SamplesPerPixel = io.Params().SamplesPerPixel;
        const int row = AddFrameRow(std::make_unique<TPxBitmap>(*io.PxBitmap()), FileName, name,
                                    DimensionsText(io.Params().Width(), io.Params().Height()),
                                    ColourTextOf(io.Params()), icon);
        KeepGifTiming(Row(row), io.Params());
        SetFrameMetadata(row, io.Params());
      } else {
        failed << name + ", frame " + QString::number(r + 1) + WhyFailed(reason);
      }
      SetGaugePosition(r);
      GaugeLabel1->setText(QString::number(GaugePercentDone()) + "%");
      if (!LongLoopStep()) break;
    }
    ListView1->setUpdatesEnabled(true);
  }
  // When no frame could be read, the caption and the status bar keep describing the frame that
  // is still shown instead of naming a file of which nothing joined the list.
  if (RowCount() > rowsBefore) {
    AFilePath = FileName;
    setWindowTitle(kCaption + " " + FileName);
    SetStatusForFile(FileName, 250);
    const TPxBitmap& image = PixView1->PxBitmap();
    StatusPanel(2)->setText(DimensionsText(image.Width(), image.Height()));
    StatusPanel(3)->setText(ColourTextOf(PixView1->IOParams()));
  }
  SetGaugePosition(0);
  GaugeLabel1->clear();
  ReportUnreadable(this, failed, failed.size() == 1 ? "frame" : "frames");
}

void TForm1::FillFromFolder1Click() {
  FillFromFolder(false);
}

// Replaces the list (or, with AddToList, appends to it) with the first frame of every readable
// file of a folder, in natural order of the names.
void TForm1::FillFromFolder(bool AddToList) {
  QString desktop;
  try {
    desktop = GetDesktopFolder();
  } catch (const std::exception& e) {
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Fill Failed", QString::fromUtf8(e.what()));
    return;
  }
  const QString folder = RunFolderBrowser ? RunFolderBrowser(desktop) : BrowseForFolder(desktop);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  if (!AddToList && !ConfirmDiscard(AllRows())) return; // adding to the list loses nothing
  TWaitCursor wait;

  const int firstNew = AddToList ? RowCount() : 0;
  if (!AddToList) {
    PixView1->Blank();
    {
      const QSignalBlocker blocker(ListView1->selectionModel());
      ListView1->clear();
    }
    AQuiverbook->Clear();
    ClearUndoHistory();
    setWindowTitle(kCaption);
  }

  QStringList files;
  ListFolderFiles(folder, "*.*", files);
  SortNatural(files);
  QStringList failed;
  int readable = 0;
  for (const QString& file : files) readable += IsReadableFile(FsPath(file), false) ? 1 : 0;
  if (!files.isEmpty()) {
    TLongLoop loop(*this);
    SetGaugeMax(int(files.size()));
    Gauge1->show();
    LabelProgress1->show();
    TPixIO io;
    ListView1->setUpdatesEnabled(false);
    for (int k = 0; k < files.size(); ++k) {
      const QString& file = files[k];
      if (!IsReadableFile(FsPath(file), false)) continue;
      io.Params().SetImageIndex(0);
      QString reason;
      bool ok = false;
      // Each read off the GUI thread: a large file does not freeze the window, and Escape
      // stops it part-way.
      RunLongWork(
          [&](TBackgroundJob& Job) {
            const auto binding = BindJobProgress(io, Job);
            ok = LoadFile(io, file, &reason);
          },
          false, false);
      if (!ok && LongLoopCancelled()) break; // stopped part-way: the file is left out
      SetGaugePosition(k);
      LabelProgress1->setText(QString::number(GaugePercentDone()) + "%");
      if (ok) {
        const int row = AddFrameRow(
            std::make_unique<TPxBitmap>(*io.PxBitmap()), file, QFileInfo(file).fileName(),
            DimensionsText(io.Params().Width(), io.Params().Height()), ColourTextOf(io.Params()),
            SmallIconForExtension(QFileInfo(file).suffix()));
        SetFrameMetadata(row, io.Params());
        KeepGifTiming(Row(row), io.Params());
      } else {
        failed << QFileInfo(file).fileName() + WhyFailed(reason);
      }
      if (!LongLoopStep()) break;
    }
    ListView1->setUpdatesEnabled(true);
    SetGaugePosition(100);
    LabelProgress1->setText("100%");
    if (!LongLoopCancelled()) Pause(kFillPauseMs);
    if (RowCount() > firstNew) SetItemIndex(firstNew);
    SetGaugePosition(0);
    LabelProgress1->hide();
    // A stopped fill says how far it got; the folder panel shows it until the next selection.
    if (LongLoopCancelled())
      StatusPanel(0)->setText("Fill stopped: " + QString::number(RowCount() - firstNew) + " of " +
                              QString::number(readable) + " files read");
  }
  if (!files.isEmpty()) {
    const QString last = QFileInfo(files.back()).absolutePath();
    if (QDir(last).exists()) LabelFolder1->setText("Folder: " + last);
  }
  LabelImages1->setText("Images: " + QString::number(RowCount()));
  RefreshCommandStates();
  ReportUnreadable(this, failed, failed.size() == 1 ? "file" : "files");
}

void TForm1::Add1Click() {
  QString desktop;
  try {
    desktop = GetDesktopFolder();
  } catch (const std::exception& e) {
    ShowTask(this, TTaskDialogIcon::Error, "Error", "Add Failed", QString::fromUtf8(e.what()));
    return;
  }
  const int w = std::max(1, PixView1->ClientWidthPx());
  const int h = std::max(1, PixView1->ClientHeightPx());
  // A selection left from the frame shown before would limit the transparency below to its box.
  PixView1->Deselect();
  TPxBitmap& image = PixView1->PxBitmap();
  image.Allocate(w, h, px24RGB, 0); // black
  PixView1->IOParams().SetWidth(w);
  PixView1->IOParams().SetHeight(h);
  if (TPixProc* proc = Proc())
    proc->SetTransparentColors(TRGB{0, 0, 0}, TRGB{0, 0, 0}, 0);
  else
    image.AlphaChannel()->Fill(0);

  const QString name = desktop + "Untitled.png";
  AddFrameRow(std::make_unique<TPxBitmap>(image), name, name, DimensionsText(w, h), "RGB24 -bit");
  PixView1->Deselect();
  // The new row is selected, so the next edit acts on the blank image and not on the frame that
  // was selected before.
  SetItemIndex(RowCount() - 1);
  RefreshCommandStates();
}

// ---- Files dropped from a file manager open as "Open..." does.

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
  if (!Event->mimeData()->hasUrls()) return;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
      Event->acceptProposedAction();
      return;
    }
}

void TForm1::dropEvent(QDropEvent* Event) {
  QStringList paths;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  Event->acceptProposedAction();
  // Opened after the drop has ended, so the file manager is not kept waiting by dialogs.
  QTimer::singleShot(0, this, [this, paths] {
    for (const QString& p : paths) OpenFile(p, false);
  });
}
