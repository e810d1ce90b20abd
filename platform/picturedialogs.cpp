#include "picturedialogs.h"

#include <QFileSystemModel>
#include <QMimeDatabase>

#include "io/pixio_formats.h"

QStringList PictureDialogFilters() {
  QStringList all, each;
  // Icons and bitmaps come first, as the toolkit's own picture formats; Pixkit reads and writes
  // both, and its registration adds only the other extensions (BMP files would
  // otherwise be hidden in the dialogs, since "Windows Bitmap" registers only DIB and RLE).
  std::vector<pixkit::TPxPictureFormat> formats{{"ICO", "Icons"}, {"BMP", "Bitmaps"}};
  for (const pixkit::TPxPictureFormat& f : pixkit::PictureFormats()) formats.push_back(f);
  for (const pixkit::TPxPictureFormat& f : formats) {
    const QString pattern = "*." + QString::fromStdString(f.Extension).toLower();
    if (!all.contains(pattern)) all << pattern;
    each << QString::fromStdString(f.Description) + " (" + pattern + ")";
  }
  QStringList filters;
  if (!all.isEmpty()) filters << "All graphics (" + all.join(' ') + ")";
  filters << each << "All files (*)";
  return filters;
}

namespace {
QFileDialog* CreatePictureDialog(QWidget* Parent, QFileDialog::AcceptMode Mode) {
  auto* dialog = new QFileDialog(Parent);
  // This one is never shown (see ExecutePictureDialog): its model has nothing to watch.
  for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
    model->setOption(QFileSystemModel::DontWatchForChanges);
  dialog->setAcceptMode(Mode);
  dialog->setNameFilters(PictureDialogFilters());
  dialog->setDefaultSuffix("png");
  dialog->setSizeGripEnabled(true);
  if (Mode == QFileDialog::AcceptOpen)
    dialog->setFileMode(QFileDialog::ExistingFile);
  else
    dialog->setFileMode(QFileDialog::AnyFile); // confirms overwriting by default
  return dialog;
}
} // namespace

QFileDialog* CreateOpenPictureDialog(QWidget* Parent) {
  QFileDialog* dialog = CreatePictureDialog(Parent, QFileDialog::AcceptOpen);
  dialog->setWindowTitle("Open");
  return dialog;
}

QFileDialog* CreateSavePictureDialog(QWidget* Parent) {
  QFileDialog* dialog = CreatePictureDialog(Parent, QFileDialog::AcceptSave);
  dialog->setWindowTitle("Save As");
  return dialog;
}

QString ExecutePictureDialog(QFileDialog* Dialog, const QString& FileName) {
  // Each run shows a dialog of its own that is deleted on return: a file dialog's model watches
  // every folder it has listed, and a hidden one kept those watches, and handled their change
  // notices, for as long as the window lived. Dialog keeps the settings and the last folder.
  QFileDialog run(Dialog->parentWidget(), Dialog->windowTitle(), Dialog->directory().path());
  run.setOptions(Dialog->options());
  run.setAcceptMode(Dialog->acceptMode());
  run.setFileMode(Dialog->fileMode());
  run.setNameFilters(Dialog->nameFilters());
  run.selectNameFilter(Dialog->selectedNameFilter());
  run.setDefaultSuffix(Dialog->defaultSuffix());
  run.setSizeGripEnabled(Dialog->isSizeGripEnabled());
  run.setHistory(Dialog->history());
  if (!FileName.isEmpty()) run.selectFile(FileName);
  const bool chosen = run.exec() == QDialog::Accepted && !run.selectedFiles().isEmpty();
  Dialog->setDirectory(run.directory());
  Dialog->selectNameFilter(run.selectedNameFilter());
  Dialog->setHistory(run.history());
  return chosen ? run.selectedFiles().front() : QString();
}

QIcon SmallIconForExtension(const QString& Extension) {
  QString ext = Extension;
  if (ext.startsWith('.')) ext.remove(0, 1);
  if (ext.isEmpty()) return {};
  static QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile("file." + ext, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  return icon;
}
