/*
 * Carries the save options between the settings file, a dialog and the parameter block that the
 * writers read. Load fills a TSaveOptions from the INI section and forces numbers into range, the
 * dialog copies its starting values from such a struct, Store puts the edited values back, and
 * ApplyTo passes them on. SaveOptionsKindOf picks which format's fields the dialog builds, and the
 * pointers of the other formats stay null, which Store relies on. The two writer queries ask the
 * format registry instead, so a format can be writable and still have no options here.
 */
#include "saveoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "inifile.h"
#include "io/pixio_formats.h"

using namespace pixkit;

namespace {
// Load and Save must use the same section and key names; a changed name makes stored settings fall
// back to their defaults.
const QString kSection = "SaveOptions";

struct TTiffChoice {
  const char* Caption;
  TIOTIFFCompression Compression;
};
// This table fills the combo box and also decides which stored values Load accepts, so a
// compression missing here can be neither chosen nor restored. The first entry is the dialog's
// fallback.
constexpr TTiffChoice kTiffChoices[] = {{"None", ioTIFF_UNCOMPRESSED},
                                        {"LZW", ioTIFF_LZW},
                                        {"PackBits", ioTIFF_PACKBITS},
                                        {"Deflate", ioTIFF_ZIP},
                                        {"JPEG", ioTIFF_JPEG}};

// Guards the cast from a stored integer to the enum: a number outside the table must not reach the
// writer.
bool KnownTiffCompression(int Value) {
  return std::any_of(std::begin(kTiffChoices), std::end(kTiffChoices),
                     [Value](const TTiffChoice& c) { return int(c.Compression) == Value; });
}

// The range has to be set before the value, because a spin box clamps to its current range, 0 to
// 99 at first. In the other order a quality of 100 would become 99 and a loop count of -1 would
// become 0.
QSpinBox* MakeSpin(QWidget* Parent, const char* Name, int Min, int Max, int Value, int Step = 1) {
  auto* spin = new QSpinBox(Parent);
  spin->setObjectName(Name);
  spin->setRange(Min, Max);
  spin->setSingleStep(Step);
  spin->setGroupSeparatorShown(false);
  spin->setValue(Value);
  return spin;
}
} // namespace

// Looks at the last suffix alone and ignores case, so "scan.old.JPG" counts as Jpeg. A name
// without a suffix gives None.
TSaveOptionsKind SaveOptionsKindOf(const QString& FileName) {
  const QString ext = QFileInfo(FileName).suffix().toLower();
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return TSaveOptionsKind::Jpeg;
  if (ext == "png") return TSaveOptionsKind::Png;
  if (ext == "gif") return TSaveOptionsKind::Gif;
  if (ext == "tif" || ext == "tiff") return TSaveOptionsKind::Tiff;
  if (ext == "ico") return TSaveOptionsKind::Ico;
  if (ext == "webp") return TSaveOptionsKind::Webp;
  return TSaveOptionsKind::None;
}

// Stays false for a name without a suffix, for an unknown type and for a format that is registered
// but cannot write.
bool HasWriterFor(const QString& FileName) {
  if (QFileInfo(FileName).suffix().isEmpty()) return false;
  const TIOFileType type = SaveFileTypeOf(std::filesystem::path(FileName.toStdString()));
  const TPxFileFormatInfo* info = type == ioUnknown ? nullptr : FileFormatInfo(type);
  return info && info->CanWrite();
}

QStringList WritableExtensions() {
  QStringList list;
  for (const TPxFileFormatInfo& f : FileFormatList()) {
    if (!f.CanWrite()) continue;
    // One format can list several extensions: "TIF;TIFF" yields ".tif" and ".tiff". An extension
    // shared by two formats is kept once, at its first place.
    for (const QString& e : QString::fromStdString(f.Extensions).split(';', Qt::SkipEmptyParts)) {
      const QString ext = "." + e.toLower();
      if (!list.contains(ext)) list << ext;
    }
  }
  return list;
}

// Overwrites all the fields. The defaults come from a fresh TSaveOptions, not from the current
// values, so loading twice does not mix old settings in.
void TSaveOptions::Load(const QString& IniFileName) {
  const TIniFile ini(IniFileName);
  const TSaveOptions d;
  JpegQuality = std::clamp(ini.ReadInteger(kSection, "JPEGQuality", d.JpegQuality), 1, 100);
  JpegProgressive = ini.ReadInteger(kSection, "JPEGProgressive", d.JpegProgressive) != 0;
  PngCompression = std::clamp(ini.ReadInteger(kSection, "PNGCompression", d.PngCompression), 0, 9);
  WebpQuality = std::clamp(ini.ReadInteger(kSection, "WebPQuality", d.WebpQuality), 1, 100);
  WebpLossless = ini.ReadInteger(kSection, "WebPLossless", d.WebpLossless) != 0;
  // GIF stores a delay as 16 bits of hundredths of a second, so 65535 * 10 = 655350 ms is the
  // longest one.
  GifDelayMs = std::clamp(ini.ReadInteger(kSection, "GIFDelay", d.GifDelayMs), 0, 655350);
  GifLoopCount = std::clamp(ini.ReadInteger(kSection, "GIFLoop", d.GifLoopCount), -1, 65535);
  GifTransparent = ini.ReadInteger(kSection, "GIFTransparent", d.GifTransparent) != 0;
  const int tiff = ini.ReadInteger(kSection, "TIFFCompression", d.TiffCompression);
  TiffCompression = KnownTiffCompression(tiff) ? TIOTIFFCompression(tiff) : d.TiffCompression;
  IcoSizes.clear();
  // Text that is not a number, sizes without a check box and repeats are dropped: "48,16,20,16"
  // leaves 48 and 16, sorted below to 16, 48. If nothing remains, the icon takes the image's own
  // size.
  for (const QString& s : ini.ReadString(kSection, "ICOSizes", "").split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int size = s.trimmed().toInt(&ok);
    const auto& known = TFormSaveOptions::kIcoSizes;
    if (ok && std::find(known.begin(), known.end(), size) != known.end() &&
        !IcoSizes.contains(size))
      IcoSizes << size;
  }
  // Ascending order matches what Store produces from the check boxes, so the sizes are passed on
  // alike from either source.
  std::sort(IcoSizes.begin(), IcoSizes.end());
  LastFolder = ini.ReadString(kSection, "LastFolder", "");
}

// The counterpart of Load. Flags go out as 0 or 1, and Load takes any nonzero number as true.
void TSaveOptions::Save(const QString& IniFileName) const {
  if (IniFileName.isEmpty()) return;
  TIniFile ini(IniFileName);
  ini.WriteInteger(kSection, "JPEGQuality", JpegQuality);
  ini.WriteInteger(kSection, "JPEGProgressive", JpegProgressive);
  ini.WriteInteger(kSection, "PNGCompression", PngCompression);
  ini.WriteInteger(kSection, "WebPQuality", WebpQuality);
  ini.WriteInteger(kSection, "WebPLossless", WebpLossless);
  ini.WriteInteger(kSection, "GIFDelay", GifDelayMs);
  ini.WriteInteger(kSection, "GIFLoop", GifLoopCount);
  ini.WriteInteger(kSection, "GIFTransparent", GifTransparent);
  ini.WriteInteger(kSection, "TIFFCompression", TiffCompression);
  // The sizes become one comma-separated value, such as "16,48", which Load splits again.
  QStringList sizes;
  for (int s : IcoSizes) sizes << QString::number(s);
  ini.WriteString(kSection, "ICOSizes", sizes.join(','));
  // A folder holding a line break cannot be stored in an INI line.
  if (!LastFolder.contains('\n') && !LastFolder.contains('\r'))
    ini.WriteString(kSection, "LastFolder", LastFolder);
  ini.UpdateFile();
}

// Leaves the GIF delay, loop count and transparency out; a caller that writes a GIF has to pass
// those on itself.
void TSaveOptions::ApplyTo(TIOParams& Params) const {
  Params.JPEG_Quality = JpegQuality;
  Params.JPEG_Progressive = JpegProgressive;
  Params.PNG_Compression = PngCompression;
  Params.WEBP_Quality = WebpQuality;
  Params.WEBP_Lossless = WebpLossless;
  Params.TIFF_Compression = TiffCompression;
  // The sizes replace whatever an icon read before left in the block.
  Params.ICO_Sizes.fill(TPxICOSize{});
  Params.ICO_BitCount.fill(0);
  // Sizes beyond the room in the block are ignored. The bound comes from ICO_Sizes, so
  // ICO_BitCount must have at least as many entries. The entries after the last size stay zero
  // from the fill above.
  for (int i = 0; i < IcoSizes.size() && size_t(i) < Params.ICO_Sizes.size(); ++i) {
    Params.ICO_Sizes[size_t(i)] = {IcoSizes[i], IcoSizes[i]};
    Params.ICO_BitCount[size_t(i)] = 32;
  }
}

// ---- The dialog

TFormSaveOptions::TFormSaveOptions(QWidget* Parent, TSaveOptionsKind Kind,
                                   const TSaveOptions& Options, int Frames, int SelectedRow)
    : QDialog(Parent), fKind(Kind) {
  setObjectName("FormSaveOptions");
  setWindowTitle(Frames > 0 ? "Export Options" : "Save Options");
  auto* v = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  v->addLayout(form);
  // Creates the fields of one format. A new field needs a matching line in Store, or the user's
  // change to it is lost.
  switch (Kind) {
  case TSaveOptionsKind::Jpeg:
    JpegQuality1 = MakeSpin(this, "JpegQuality1", 1, 100, Options.JpegQuality);
    JpegProgressive1 = new QCheckBox("Progressive", this);
    JpegProgressive1->setObjectName("JpegProgressive1");
    JpegProgressive1->setChecked(Options.JpegProgressive);
    form->addRow("JPEG quality", JpegQuality1);
    form->addRow("", JpegProgressive1);
    break;
  case TSaveOptionsKind::Png:
    PngCompression1 = MakeSpin(this, "PngCompression1", 0, 9, Options.PngCompression);
    form->addRow("PNG compression (0-9)", PngCompression1);
    break;
  case TSaveOptionsKind::Webp:
    WebpQuality1 = MakeSpin(this, "WebpQuality1", 1, 100, Options.WebpQuality);
    WebpLossless1 = new QCheckBox("Lossless", this);
    WebpLossless1->setObjectName("WebpLossless1");
    WebpLossless1->setChecked(Options.WebpLossless);
    form->addRow("WebP quality", WebpQuality1);
    form->addRow("", WebpLossless1);
    break;
  case TSaveOptionsKind::Gif:
    GifDelay1 = MakeSpin(this, "GifDelay1", 0, 655350, Options.GifDelayMs, 10);
    GifDelay1->setSuffix(" ms");
    GifDelay1->setToolTip("Delay of the frames that do not come from a GIF file; GIF frames keep "
                          "their own");
    GifLoop1 = MakeSpin(this, "GifLoop1", -1, 65535, Options.GifLoopCount);
    // Qt shows this text in place of the number at the minimum, here -1. Lowering the minimum
    // would move the text to another value.
    GifLoop1->setSpecialValueText("Play once");
    GifLoop1->setToolTip("Repeats after the first showing; 0 repeats without end");
    GifTransparent1 = new QCheckBox("Transparent", this);
    GifTransparent1->setObjectName("GifTransparent1");
    GifTransparent1->setToolTip("Each frame's bottom-left colour becomes its transparent colour");
    GifTransparent1->setChecked(Options.GifTransparent);
    form->addRow("Frame delay", GifDelay1);
    form->addRow("Loop count (0 = endless)", GifLoop1);
    form->addRow("", GifTransparent1);
    break;
  case TSaveOptionsKind::Tiff:
    TiffCompression1 = new QComboBox(this);
    TiffCompression1->setObjectName("TiffCompression1");
    for (const TTiffChoice& c : kTiffChoices) TiffCompression1->addItem(c.Caption, c.Compression);
    // findData gives -1 for a value that is not in the list; max turns that into entry 0, so the
    // box is never left without a choice.
    TiffCompression1->setCurrentIndex(
        std::max(0, TiffCompression1->findData(int(Options.TiffCompression))));
    form->addRow("TIFF compression", TiffCompression1);
    break;
  case TSaveOptionsKind::Ico: {
    auto* sizes = new QGroupBox("Icon sizes (none: the image's own size)", this);
    auto* grid = new QGridLayout(sizes);
    // Check box i belongs to kIcoSizes[i], a pairing that Store uses again. Four boxes fill a row:
    // 128, at index 5, lands in row 1, column 1.
    for (size_t i = 0; i < kIcoSizes.size(); ++i) {
      IcoSize1[i] = new QCheckBox(QString("%1 x %1").arg(kIcoSizes[i]), sizes);
      IcoSize1[i]->setObjectName(QString("IcoSize%1").arg(kIcoSizes[i]));
      IcoSize1[i]->setChecked(Options.IcoSizes.contains(kIcoSizes[i]));
      grid->addWidget(IcoSize1[i], int(i / 4), int(i % 4));
    }
    v->addWidget(sizes);
    break;
  }
  case TSaveOptionsKind::None:
    break;
  }
  // A plain save passes 0 frames and gets no such group, which leaves both radio buttons null.
  if (Frames > 0) {
    auto* which = new QGroupBox("Frames", this);
    auto* w = new QVBoxLayout(which);
    AllFrames1 = new QRadioButton(QString("All frames (%1)").arg(Frames), which);
    AllFrames1->setObjectName("AllFrames1");
    // SelectedRow counts from 0 and the caption from 1, so row 2 reads "Selected frame (3)".
    // Without a selected row the button is disabled, and the export covers all frames.
    SelectedFrame1 = new QRadioButton(
        SelectedRow >= 0 ? QString("Selected frame (%1)").arg(SelectedRow + 1) : "Selected frame",
        which);
    SelectedFrame1->setObjectName("SelectedFrame1");
    SelectedFrame1->setEnabled(SelectedRow >= 0);
    AllFrames1->setChecked(true);
    w->addWidget(AllFrames1);
    w->addWidget(SelectedFrame1);
    v->addWidget(which);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
  setSizeGripEnabled(false);
}

// A null pointer marks a field of another format, whose option keeps the value it had in Options.
// The dialog itself does not call this; the caller decides whether an accepted dialog is stored.
void TFormSaveOptions::Store(TSaveOptions& Options) const {
  if (JpegQuality1) Options.JpegQuality = JpegQuality1->value();
  if (JpegProgressive1) Options.JpegProgressive = JpegProgressive1->isChecked();
  if (PngCompression1) Options.PngCompression = PngCompression1->value();
  if (WebpQuality1) Options.WebpQuality = WebpQuality1->value();
  if (WebpLossless1) Options.WebpLossless = WebpLossless1->isChecked();
  if (GifDelay1) Options.GifDelayMs = GifDelay1->value();
  if (GifLoop1) Options.GifLoopCount = GifLoop1->value();
  if (GifTransparent1) Options.GifTransparent = GifTransparent1->isChecked();
  if (TiffCompression1)
    Options.TiffCompression = TIOTIFFCompression(TiffCompression1->currentData().toInt());
  // The icon boxes exist for this kind alone, so the test also keeps the loop from following null
  // pointers. The list is cleared first because unticked sizes must disappear from it.
  if (fKind == TSaveOptionsKind::Ico) {
    Options.IcoSizes.clear();
    for (size_t i = 0; i < kIcoSizes.size(); ++i)
      if (IcoSize1[i]->isChecked()) Options.IcoSizes << kIcoSizes[i];
  }
}

// False as well when the dialog was opened without frames.
bool TFormSaveOptions::SelectedOnly() const {
  return SelectedFrame1 && SelectedFrame1->isChecked();
}
