// TForm1: "Save" and "Save As...". One frame goes out in the format of the file's extension;
// two or more go out together when the extension names a multi-image format.
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Unit1.h"
#include "Unit1_commands.h"
#include "Unit1_unsaved.h"
#include "formats/gif/multigif.h"
#include "formats/tiff/tiffhandler.h"
#include "io/pixio.h"
#include "io/pixio_multi.h"
#include "picturedialogs.h"
#include "pixjob.h"
#include "pixmview.h"
#include "pixview.h"

using namespace pixkit;
using namespace unit1;

namespace {
constexpr size_t kIconSizeSlots = std::tuple_size_v<decltype(TIOParams::ICO_Sizes)>;

std::filesystem::path FsPath(const QString& Path) {
  return std::filesystem::path(Path.toStdString());
}

void ReportSaveFailure(QWidget* Parent, const QString& FileName, const QString& Reason) {
  // The reason is shown under the text, not only behind the details button.
  ShowTask(Parent, TTaskDialogIcon::Error, "Error", "Image Saving Failed",
           "The image could not be saved to " + FileName + ".", Reason, QMessageBox::Ok, Reason);
}

// A save that succeeded but left something out (a metadata block too large for its container,
// a profile that does not fit the image) says so, naming each block.
void ReportSaveWarnings(QWidget* Parent, const QString& FileName,
                        const std::vector<std::string>& Warnings) {
  if (Warnings.empty()) return;
  QStringList lines;
  for (const std::string& w : Warnings) lines << QString::fromStdString(w);
  ShowTask(Parent, TTaskDialogIcon::Information, "Information", "Saved Without Some Metadata",
           "The image was saved to " + FileName + ", but the file could not hold everything.",
           lines.join('\n'), QMessageBox::Ok, lines.join('\n'));
}

QString FailureText(const TPxFailure& Failure, const QString& Otherwise) {
  return Failure.Failed() ? QString::fromStdString(Failure.Describe()) : Otherwise;
}

// A single-image format and several frames: true when the user asks for the selected frame
// alone (offered only while a row is selected).
bool AskSaveSelectedOnly(QWidget* Parent, int Frames, const QString& Extension, int Selected) {
  const QString text = "A " + Extension + " file holds one image, and the list holds " +
                       QString::number(Frames) + " frames.";
  TTaskDialog d;
  d.Icon = TTaskDialogIcon::Warning;
  d.Title = "Warning";
  d.Caption = "Frames Not Saved";
  d.Text = text + " Save them as .ico, .gif, .tif, .png or .webp, or keep one frame in the list to "
                  "save it alone.";
  if (Selected >= 0) {
    d.Text +=
        " You can also save the selected frame (" + QString::number(Selected + 1) + ") alone.";
    d.Buttons = QMessageBox::Save | QMessageBox::Cancel;
    d.ButtonTexts[QMessageBox::Save] = "Save the selected frame only";
  }
  return d.Execute(Parent) == QMessageBox::Save && Selected >= 0;
}

// PNG and WebP hold one image or an animation. For several frames: the animation, the selected
// frame alone, or nothing.
enum class TAnimationChoice { Animation, SelectedFrame, Cancel };

TAnimationChoice AskAnimationOrSelected(QWidget* Parent, int Frames, const QString& Extension,
                                        int Selected) {
  const QString kind = Extension == ".webp" ? "WebP" : "PNG";
  TTaskDialog d;
  d.Icon = TTaskDialogIcon::Information;
  d.Title = "Save";
  d.Caption = "Save " + QString::number(Frames) + " Frames";
  d.Text = "A " + Extension + " file holds one image or an animation. Save the " +
           QString::number(Frames) + " frames as an animated " + kind +
           ", each shown for its own delay";
  d.Text +=
      Selected >= 0 ? ", or only the selected frame (" + QString::number(Selected + 1) + ")?" : "?";
  d.Buttons = QMessageBox::Yes | QMessageBox::Cancel;
  d.ButtonTexts[QMessageBox::Yes] = "Save as an animated " + kind;
  if (Selected >= 0) {
    d.Buttons |= QMessageBox::Save;
    d.ButtonTexts[QMessageBox::Save] = "Save the selected frame only";
  }
  switch (d.Execute(Parent)) {
  case QMessageBox::Yes:
    return TAnimationChoice::Animation;
  case QMessageBox::Save:
    return Selected >= 0 ? TAnimationChoice::SelectedFrame : TAnimationChoice::Cancel;
  default:
    return TAnimationChoice::Cancel;
  }
}

// Every frame, in list order, as an animated PNG or WebP: frames from animations keep their
// delays, the others get the default delay of the save options; the list's loop count holds.
bool WriteAnimation(TForm1& Form, const QString& FileName, bool Webp) {
  const int frames = Form.AQuiverbook->ImageCount();
  std::vector<std::unique_ptr<TPixIO>> views;
  std::vector<TPixIO*> list;
  std::vector<int> delays;
  for (int k = 0; k < frames; ++k) {
    views.push_back(std::make_unique<TPixIO>(Form.AQuiverbook->GetImage(k)));
    list.push_back(views.back().get());
    const QTreeWidgetItem* row = Form.Row(k);
    const QVariant delay = row ? row->data(0, kGifDelayRole) : QVariant();
    delays.push_back(delay.isValid() ? delay.toInt() : Form.ASaveOptions.GifDelayMs);
  }
  TIOParams options;
  Form.ASaveOptions.ApplyTo(options);
  const int loop = ListLoopCount(Form); // 0 endless, N repeats, -1 once
  options.PNG_LoopCount = options.WEBP_LoopCount = loop == 0 ? 0 : loop < 0 ? 1 : loop + 1;
  TPxFailure failure;
  bool written = false;
  try {
    written = Webp ? WriteWebpFile(FsPath(FileName), list, options, Form.ASaveOptions.GifDelayMs,
                                   failure, delays)
                   : WriteApngFile(FsPath(FileName), list, options, Form.ASaveOptions.GifDelayMs,
                                   failure, delays);
  } catch (const std::exception& e) {
    ReportSaveFailure(&Form, FileName, QString::fromUtf8(e.what()));
    return false;
  }
  if (!written)
    ReportSaveFailure(&Form, FileName,
                      FailureText(failure, "The writer could not store these frames."));
  return written;
}

// The unshown frame container as the collection the animated GIF writer walks.
class TMViewFrames : public TPxImageCollection {
public:
  explicit TMViewFrames(TPixMView& View) : fView(View) {}
  int ImageCount() override { return fView.ImageCount(); }
  const TPxBitmap& Image(int Index) override { return fView.Image(Index); }
  TIOParams& Params(int Index) override { return fView.Params(Index); }

private:
  TPixMView& fView;
};

// Names a file that holds several frames (icon, animated GIF, multi-page TIFF).
bool IsMultiFrameName(const QString& FileName) {
  const QString ext = QFileInfo(FileName).suffix().toLower();
  return ext == "ico" || ext == "gif" || ext == "tif" || ext == "tiff";
}

// With the "Transparent" GIF option, each frame takes the colour of its bottom-left pixel as its
// transparent and background colour.
void UseBottomLeftAsTransparent(TPixMView& Frames) {
  const TPxBitmap& image = Frames.CurrentImage();
  TIOParams& params = Frames.Params(Frames.CurrentIndex());
  const TRGB corner = image.IsEmpty() ? TRGB{} : image.GetPixels(0, image.Height() - 1);
  params.GIF_FlagTranspColor = true;
  params.GIF_TranspColor = corner;
  params.GIF_Background = corner;
}

// A frame read from a GIF keeps its delay and disposal; any other frame gets the default delay.
void SetFrameTiming(TIOParams& Params, const QTreeWidgetItem* Row, const TSaveOptions& Options) {
  const QVariant delay = Row ? Row->data(0, kGifDelayRole) : QVariant();
  const int ms = delay.isValid() ? delay.toInt() : Options.GifDelayMs;
  Params.GIF_DelayTime = std::clamp((ms + 5) / 10, 0, 0xFFFF);
  const QVariant disposal = Row ? Row->data(0, kGifDisposalRole) : QVariant();
  if (disposal.isValid()) Params.GIF_Action = TPxGIFAction(std::clamp(disposal.toInt(), 0, 7));
}

// Every frame, in list order, as one looping animated GIF; false (after telling the user) when
// nothing was written.
bool WriteAnimatedGif(TForm1& Form, const QString& FileName) {
  const int frames = Form.AQuiverbook->ImageCount();
  TPixMView container;
  {
    TLongLoop loop(Form);
    Form.SetGaugeMax(100);
    for (int k = 0; k < frames; ++k) {
      container.SetImage(container.AppendImage(), Form.AQuiverbook->GetImage(k));
      if (Form.ASaveOptions.GifTransparent) UseBottomLeftAsTransparent(container);
      SetFrameTiming(container.Params(k), Form.Row(k), Form.ASaveOptions);
      const int percent = int(std::lround(100.0 * k / frames));
      Form.SetGaugePosition(percent);
      Form.GaugeLabel1->setText(QString::number(percent) + "%");
      if (!Form.LongLoopStep()) break;
    }
  }
  const bool cancelled = Form.LongLoopCancelled();
  Form.SetGaugePosition(0);
  Form.GaugeLabel1->clear();
  if (cancelled) return false;

  TMViewFrames collection(container);
  TPixMIO io(&collection);
  const std::filesystem::path path = FsPath(FileName);
  io.LoopCount = ListLoopCount(Form);
  try {
    io.SaveToFileGIF(path, false);
  } catch (const std::exception& e) {
    ReportSaveFailure(&Form, FileName, QString::fromUtf8(e.what()));
    return false;
  }
  if (io.Aborting) {
    ReportSaveFailure(
        &Form, FileName,
        FailureText(io.LastFailure, "The writer could not store these frames as a GIF."));
    return false;
  }
  return true;
}

// One page in the TIFF compression of the save options (the handler itself stores pages
// uncompressed).
bool InsertTiffPage(TPxTIFFHandler& Handler, const TPxBitmap& Image, int Page,
                    const TSaveOptions& Options, QString& Reason) {
  if (Options.TiffCompression == ioTIFF_UNCOMPRESSED) return Handler.InsertPageAsImage(Image, Page);
  TPixIO holder;
  holder.PxBitmap()->Assign(Image);
  TIOParams& params = holder.Params();
  SetLayoutForDepth(params, ImageDepth(*holder.PxBitmap()));
  params.TIFF_Compression = Options.TiffCompression;
  params.JPEG_Quality = Options.JpegQuality;
  TPxMemoryStream encoded;
  holder.SaveToStreamTIFF(encoded);
  if (holder.Aborting()) {
    Reason = FailureText(holder.LastFailure(), "A frame could not be stored as a TIFF page.");
    return false;
  }
  encoded.Seek(0);
  return Handler.InsertTIFFStream(encoded, Page);
}

// Every frame, in list order, as one page of a multi-page TIFF; false (after telling the user)
// when nothing was written. Each frame is stored in the layout its pixel format asks for.
bool WriteMultiPageTiff(TForm1& Form, const QString& FileName) {
  const int frames = Form.AQuiverbook->ImageCount();
  TPxTIFFHandler handler;
  bool encoded = true;
  QString reason = "A frame could not be stored as a TIFF page.";
  {
    TLongLoop loop(Form);
    Form.SetGaugeMax(100);
    for (int k = 0; k < frames && encoded; ++k) {
      encoded =
          InsertTiffPage(handler, Form.AQuiverbook->GetImage(k), k, Form.ASaveOptions, reason);
      const int percent = int(std::lround(100.0 * k / frames));
      Form.SetGaugePosition(percent);
      Form.GaugeLabel1->setText(QString::number(percent) + "%");
      if (!Form.LongLoopStep()) break;
    }
  }
  const bool cancelled = Form.LongLoopCancelled();
  Form.SetGaugePosition(0);
  Form.GaugeLabel1->clear();
  if (cancelled) return false;
  if (!encoded) {
    ReportSaveFailure(&Form, FileName, reason);
    return false;
  }
  try {
    if (!handler.WriteFile(FsPath(FileName), -1)) {
      ReportSaveFailure(&Form, FileName, "The pages do not fit in one TIFF file.");
      return false;
    }
  } catch (const std::exception& e) {
    ReportSaveFailure(&Form, FileName, QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}
} // namespace

void TForm1::Save1Click() {
  // No file behind the name yet (a capture's default name, say): ask for one.
  if (AFilePath.isEmpty() || !QFileInfo(AFilePath).isFile()) return SaveAs1Click();
  // Of several frames, a single-image file can take only the selected one, and only when it is
  // that frame's own file: another frame's file is never overwritten with it.
  const int r = ItemIndex();
  if (AQuiverbook->ImageCount() >= 2 && !IsMultiFrameName(AFilePath) && r >= 0 &&
      r < AQuiverbook->ImageCount() && AQuiverbook->GetFilename(r) != AFilePath.toStdString())
    return SaveAs1Click();
  TWaitCursor wait;
  const TSaveCoverage covered = WriteFrames(AFilePath, true);
  if (!covered) return;
  MarkFramesSaved(CoveredRows(covered));
  setWindowTitle("Quiverbook 64-Bit- " + AFilePath);
  SetStatusForFile(AFilePath, 225);
}

void TForm1::SaveAs1Click() {
  if (PixView1->IOParams().Filename.empty()) return;
  const QString current =
      AFilePath.isEmpty() ? QString::fromStdString(PixView1->IOParams().Filename) : AFilePath;
  const QString name = AskSaveName(SavePictureDialog1, current, false);
  if (name.isEmpty()) return;
  TWaitCursor wait;
  const TSaveCoverage covered = WriteFrames(name);
  if (!covered) return;
  MarkFramesSaved(CoveredRows(covered));
  AFilePath = name;
  // The saved frames now come from the new file: showing one again names it.
  PixView1->IOParams().Filename = name.toStdString();
  if (covered == scSelected) {
    if (QTreeWidgetItem* row = Row(ItemIndex())) {
      row->setText(1, QFileInfo(name).fileName());
      row->setToolTip(1, name);
    }
    if (ItemIndex() >= 0) AQuiverbook->SetFilename(ItemIndex(), name.toStdString());
  } else {
    for (int r = 0; r < RowCount(); ++r) {
      Row(r)->setText(1, name);
      Row(r)->setToolTip(1, name);
    }
    for (int k = 0; k < AQuiverbook->ImageCount(); ++k)
      AQuiverbook->SetFilename(k, name.toStdString());
  }
  setWindowTitle("Quiverbook 64-Bit- " + AFilePath);
  SetStatusForFile(AFilePath, 225);
}

// Writes the viewer's frame, or every frame; says what it covered, nothing (after telling the
// user) when nothing was written. A failed write leaves an existing file as it was.
TForm1::TSaveCoverage TForm1::WriteFrames(const QString& FileName, bool KeepFileEncoding) {
  const int frames = AQuiverbook->ImageCount();
  const QString ext = "." + QFileInfo(FileName).suffix().toLower();
  if (frames >= 2) {
    if (ext == ".ico") return WriteIcon(FileName) ? scAll : scNothing;
    if (ext == ".gif") return WriteAnimatedGif(*this, FileName) ? scAll : scNothing;
    if (ext == ".tif" || ext == ".tiff")
      return WriteMultiPageTiff(*this, FileName) ? scAll : scNothing;
    if (ext == ".png" || ext == ".webp") {
      const TAnimationChoice choice = AskAnimationOrSelected(this, frames, ext, ItemIndex());
      if (choice == TAnimationChoice::Cancel) return scNothing;
      if (choice == TAnimationChoice::Animation)
        return WriteAnimation(*this, FileName, ext == ".webp") ? scAll : scNothing;
    } else if (!AskSaveSelectedOnly(this, frames, ext, ItemIndex())) {
      return scNothing;
    }
  }
  if (!HasWriterFor(FileName)) {
    ReportSaveFailure(this, FileName, "No format is written for the extension \"" + ext + "\".");
    return scNothing;
  }
  TPixIO& io = PixView1->IO();
  const TIOTIFFCompression readWith = io.Params().TIFF_Compression;
  ASaveOptions.ApplyTo(io.Params());
  if (KeepFileEncoding && SaveOptionsKindOf(FileName) == TSaveOptionsKind::Tiff &&
      io.Params().FileType == ioTIFF && readWith != ioTIFF_UNKNOWN)
    io.Params().TIFF_Compression = readWith;
  try {
    // Writing a large image takes seconds: off the GUI thread, with the gauge.
    const bool completed = RunLongWork([&](TBackgroundJob& Job) {
      const auto binding = BindJobProgress(io, Job);
      io.SaveToFile(FsPath(FileName), ioUnknown);
    });
    if (!completed && io.Aborting()) return scNothing; // stopped with Escape: the old file stays
  } catch (const std::exception& e) {
    ReportSaveFailure(this, FileName, QString::fromUtf8(e.what()));
    return scNothing;
  }
  if (io.Aborting()) {
    ReportSaveFailure(
        this, FileName,
        FailureText(io.LastFailure(), "The writer could not store this image in that format."));
    return scNothing;
  }
  ReportSaveWarnings(this, FileName, io.LastWarnings());
  return scSelected;
}

// Every frame as one image of a multi-image icon file, in list order.
bool TForm1::WriteIcon(const QString& FileName) {
  const int frames = AQuiverbook->ImageCount();
  std::vector<std::unique_ptr<TPixIO>> holders;
  {
    TLongLoop loop(*this);
    SetGaugeMax(100);
    for (int k = 0; k < frames; ++k) {
      auto holder = std::make_unique<TPixIO>();
      TPxBitmap& image = *holder->PxBitmap();
      image.Assign(AQuiverbook->GetImage(k));
      TIOParams& params = holder->Params();
      params.SetImageIndex(k);
      SetLayoutForDepth(params, ImageDepth(image));
      if (size_t(k) < kIconSizeSlots) params.ICO_Sizes[size_t(k)] = {image.Width(), image.Height()};
      holders.push_back(std::move(holder));
      const int percent = int(std::lround(100.0 * k / frames));
      SetGaugePosition(percent);
      GaugeLabel1->setText(QString::number(percent) + "%");
      if (!LongLoopStep()) break;
    }
  }
  const bool cancelled = LongLoopCancelled();
  SetGaugePosition(0);
  GaugeLabel1->clear();
  if (cancelled) return false;

  std::vector<TPixIO*> views;
  for (const auto& h : holders) views.push_back(h.get());
  try {
    WriteIconFile(FsPath(FileName), views);
  } catch (const std::exception& e) {
    ReportSaveFailure(this, FileName, QString::fromUtf8(e.what()));
    return false;
  }
  const QString name = QFileInfo(FileName).fileName();
  for (int r = 0; r < std::min(frames, RowCount()); ++r) Row(r)->setText(1, name);
  return true;
}
