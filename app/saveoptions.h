// The writers' options that the window offers when saving (JPEG quality, PNG compression, GIF
// timing, TIFF compression, icon sizes, WebP quality), the small dialog that edits them, and their
// section of the settings file.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <array>

#include "model/tioparams.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

// The formats whose options the dialog shows.
enum class TSaveOptionsKind { None, Jpeg, Png, Gif, Tiff, Ico, Webp };
// By the extension of FileName (".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", ".ico",
// ".webp").
TSaveOptionsKind SaveOptionsKindOf(const QString& FileName);

// Whether some writer knows the extension of FileName (the format a save would use).
bool HasWriterFor(const QString& FileName);
// The extensions of the registered writers, lower case with their dots, in registry order.
QStringList WritableExtensions();

struct TSaveOptions {
  int JpegQuality = 80;
  bool JpegProgressive = false;
  int PngCompression = 5; // deflate level 0..9
  int WebpQuality = 80;
  bool WebpLossless = false;
  // Delay of the frames that did not come from a GIF; loop count (0 = endless, N = N repeats
  // after the first showing, -1 = shown once, no loop extension); whether each frame's
  // bottom-left colour becomes its transparent colour.
  int GifDelayMs = 100;
  int GifLoopCount = 0;
  bool GifTransparent = false;
  pixkit::TIOTIFFCompression TiffCompression = pixkit::ioTIFF_UNCOMPRESSED;
  // Sizes written into an icon of one image; empty: the image's own size.
  QList<int> IcoSizes;
  // Folder of the last save, where the next save dialog starts.
  QString LastFolder;

  // Section "SaveOptions"; missing or unusable values keep the defaults above.
  void Load(const QString& IniFileName);
  void Save(const QString& IniFileName) const;
  // The options of a single-image write into Params.
  void ApplyTo(pixkit::TIOParams& Params) const;
};

// The options of one format; for an export also which frames go out.
class TFormSaveOptions : public QDialog {
  Q_OBJECT

public:
  // Frames > 0 adds the choice between every frame and the selected one (SelectedRow, -1 for
  // none) of an export.
  TFormSaveOptions(QWidget* Parent, TSaveOptionsKind Kind, const TSaveOptions& Options,
                   int Frames = 0, int SelectedRow = -1);
  // The dialog's values into Options (only those of its format).
  void Store(TSaveOptions& Options) const;
  bool SelectedOnly() const;
  TSaveOptionsKind Kind() const { return fKind; }

  QSpinBox* JpegQuality1 = nullptr;
  QCheckBox* JpegProgressive1 = nullptr;
  QSpinBox* PngCompression1 = nullptr;
  QSpinBox* WebpQuality1 = nullptr;
  QCheckBox* WebpLossless1 = nullptr;
  QSpinBox* GifDelay1 = nullptr;
  QSpinBox* GifLoop1 = nullptr;
  QCheckBox* GifTransparent1 = nullptr;
  QComboBox* TiffCompression1 = nullptr;
  std::array<QCheckBox*, 7> IcoSize1{};
  QRadioButton* AllFrames1 = nullptr;
  QRadioButton* SelectedFrame1 = nullptr;

  static constexpr std::array<int, 7> kIcoSizes{16, 24, 32, 48, 64, 128, 256};

private:
  TSaveOptionsKind fKind;
};
