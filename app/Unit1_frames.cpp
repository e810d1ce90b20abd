// TForm1: what the frame list offers beyond selecting a frame: a preview column, reordering by
// drag and drop (an undoable step), "Duplicate", "Paste as New Frame", the "Properties" of a
// frame (its camera fields), and the natural name order of "Fill ...".
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "Unit1.h"
#include "Unit1_unsaved.h"
#include "Unit1_commands.h"
#include "model/tioparams.h"
#include "pixview.h"
#include "proc/pixproc.h"

using namespace pixkit;
using namespace unit1;

namespace {
constexpr int kThumbColumn = 4; // shown first; the other columns keep their indices
constexpr int kThumbSize = 32;
constexpr int kThumbRole = Qt::UserRole + 10; // QImage, on the preview column
constexpr int kMetaRole = Qt::UserRole + 11;  // QVariantList of {label, value}, on column 0
const char* const kItemListMime = "application/x-qabstractitemmodeldatalist";

// A preview of at most kThumbSize pixels a side, each pixel the mean of a 3 x 3 grid of samples
// of its area, so thin lines keep some weight; transparency shows over a light chessboard. Only
// kThumbSize² x 9 pixels are read, whatever the size of the frame.
QImage Thumbnail(const TPxBitmap& Image) {
  const int w = Image.Width(), h = Image.Height();
  if (w <= 0 || h <= 0) return {};
  const double scale = std::min(double(kThumbSize) / w, double(kThumbSize) / h);
  const int tw = std::clamp(int(std::lround(w * scale)), 1, kThumbSize);
  const int th = std::clamp(int(std::lround(h * scale)), 1, kThumbSize);
  const bool alpha = Image.HasAlphaChannel();
  constexpr int kGrid = 3;
  QImage out(tw, th, QImage::Format_RGB32);
  for (int ty = 0; ty < th; ++ty) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(ty));
    int ys[kGrid];
    for (int s = 0; s < kGrid; ++s) ys[s] = std::min(h - 1, int((ty + (s + 0.5) / kGrid) * h / th));
    for (int tx = 0; tx < tw; ++tx) {
      const int back = (tx / 4 + ty / 4) % 2 ? 0xCC : 0xFF;
      int r = 0, g = 0, b = 0;
      for (int sx = 0; sx < kGrid; ++sx) {
        const int x = std::min(w - 1, int((tx + (sx + 0.5) / kGrid) * w / tw));
        for (int y : ys) {
          const TRGB c = Image.GetPixels(x, y);
          const int a = alpha ? Image.GetAlpha(x, y) : 255;
          r += (c.r * a + back * (255 - a)) / 255;
          g += (c.g * a + back * (255 - a)) / 255;
          b += (c.b * a + back * (255 - a)) / 255;
        }
      }
      constexpr int n = kGrid * kGrid;
      line[tx] = qRgb(r / n, g / n, b / n);
    }
  }
  return out;
}

// Draws the preview centred in its cell, over the row's own background and selection.
class TThumbnailDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    QStyledItemDelegate::paint(Painter, Option, Index);
    const QImage image = Index.data(kThumbRole).value<QImage>();
    if (image.isNull()) return;
    QRect target(QPoint(0, 0), image.size());
    target.moveCenter(Option.rect.center());
    Painter->drawImage(target, image);
    Painter->setPen(Option.palette.color(QPalette::Mid));
    Painter->drawRect(target.adjusted(-1, -1, 0, 0));
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {kThumbSize + 8, kThumbSize + 4};
  }
};

// Takes the drop of a row dragged inside the frame list and moves the frame itself, so the image
// list follows the rows. The drop reports no action back, so the view never removes the rows it
// dragged. Drops from elsewhere (files) are handed to the window.
class TFrameDropFilter : public QObject {
public:
  TFrameDropFilter(TForm1& Form) : QObject(&Form), fForm(Form) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    const QEvent::Type type = Event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(Watched, Event);
    auto* drop = static_cast<QDropEvent*>(Event);
    QTreeWidget* list = fForm.ListView1;
    if (!drop->mimeData()->hasFormat(kItemListMime) || (drop->source() && drop->source() != list)) {
      // Files and other drops are the window's: the list accepts drops now, so they would
      // otherwise end at the list and be lost. Handed to the window's own handlers directly.
      static_cast<QObject&>(fForm).event(Event);
      return true;
    }
    if (type != QEvent::Drop) {
      // Accepted here too, so the drop arrives when the drag does not report its source.
      drop->acceptProposedAction();
      return false; // the view draws its drop indicator
    }
    const int from = fForm.ItemIndex();
    if (from >= 0) fForm.MoveFrame(from, TargetRow(from, drop->position().toPoint()));
    drop->setDropAction(Qt::IgnoreAction);
    drop->accept();
    // The view never sees this drop: a leave ends its drag state and drop indicator.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(list->viewport(), &leave);
    return true;
  }

private:
  // The row the dragged frame lands on: before the row under the pointer when the pointer is in
  // its upper half, after it otherwise, last below the rows.
  int TargetRow(int From, QPoint Position) const {
    QTreeWidget* list = fForm.ListView1;
    QTreeWidgetItem* item = list->itemAt(Position);
    if (!item) return fForm.RowCount() - 1;
    const int row = list->indexOfTopLevelItem(item);
    const int insertAt = Position.y() >= list->visualItemRect(item).center().y() ? row + 1 : row;
    return insertAt > From ? insertAt - 1 : insertAt;
  }

  TForm1& fForm;
};

QString ExposureTimeText(double Seconds) {
  if (Seconds < 0.25) return "1/" + QString::number(std::lround(1.0 / Seconds)) + " s";
  return QString::number(Seconds, 'g', 3) + " s";
}

// EXIF dates read "2024:05:01 12:30:00"; shown with dashes in the date.
QString DateText(const std::string& Exif) {
  QString text = QString::fromStdString(Exif).trimmed();
  static const QRegularExpression date(R"(^(\d{4}):(\d{2}):(\d{2}))");
  return text.replace(date, "\\1-\\2-\\3");
}

// The camera fields of a frame, those present only.
QVariantList CameraFields(const TIOParams& P) {
  QVariantList fields;
  auto add = [&](const QString& Label, const QString& Value) {
    if (!Value.trimmed().isEmpty()) fields << QVariant(QStringList{Label, Value.trimmed()});
  };
  const QString make = QString::fromStdString(P.EXIF_Make).trimmed();
  const QString model = QString::fromStdString(P.EXIF_Model).trimmed();
  // Many cameras repeat the maker in the model ("Canon" / "Canon EOS 5D").
  add("Camera", make.isEmpty() || model.startsWith(make, Qt::CaseInsensitive)
                    ? model
                    : (model.isEmpty() ? make : make + " " + model));
  add("Lens", QString::fromStdString(P.EXIF_LensModel));
  add("Date taken",
      DateText(P.EXIF_DateTimeOriginal.empty() ? P.EXIF_DateTime : P.EXIF_DateTimeOriginal));
  QStringList exposure;
  if (P.EXIF_ExposureTime() > 0) exposure << ExposureTimeText(P.EXIF_ExposureTime());
  if (P.EXIF_FNumber() > 0) exposure << "f/" + QString::number(P.EXIF_FNumber(), 'g', 3);
  if (P.EXIF_ISOSpeedRatings[0] > 0)
    exposure << "ISO " + QString::number(P.EXIF_ISOSpeedRatings[0]);
  if (P.EXIF_FocalLength() > 0) exposure << QString::number(P.EXIF_FocalLength(), 'g', 4) + " mm";
  add("Exposure", exposure.join(", "));
  if (P.EXIF_ExifImageWidth() > 0 && P.EXIF_ExifImageHeight() > 0)
    add("Recorded size", TForm1::DimensionsText(P.EXIF_ExifImageWidth(), P.EXIF_ExifImageHeight()));
  return fields;
}

// Digits compare by value (leading zeros ignored, fewer zeros first when all else ties), the rest
// ignoring letter case; 0 when equal in that order.
int NaturalCompare(const QString& A, const QString& B) {
  qsizetype i = 0, j = 0;
  int zeros = 0; // the first difference in leading zeros, used only when all else is equal
  while (i < A.size() && j < B.size()) {
    if (A[i].isDigit() && B[j].isDigit()) {
      const qsizetype si = i, sj = j;
      while (i < A.size() && A[i].isDigit()) ++i;
      while (j < B.size() && B[j].isDigit()) ++j;
      QStringView x = QStringView(A).mid(si, i - si), y = QStringView(B).mid(sj, j - sj);
      const qsizetype zx = x.size(), zy = y.size();
      while (x.size() > 1 && x[0] == '0') x = x.mid(1);
      while (y.size() > 1 && y[0] == '0') y = y.mid(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c;
      if (zeros == 0 && zx != zy) zeros = zx < zy ? -1 : 1;
      continue;
    }
    const int c = QStringView(A).mid(i, 1).compare(QStringView(B).mid(j, 1), Qt::CaseInsensitive);
    if (c != 0) return c;
    ++i;
    ++j;
  }
  if (i < A.size() || j < B.size()) return i < A.size() ? 1 : -1;
  return zeros;
}
} // namespace

bool unit1::NaturalLess(const QString& A, const QString& B) {
  const int c = NaturalCompare(A, B);
  return c != 0 ? c < 0 : A < B; // names that differ only in case keep one order
}

void unit1::SortNatural(QStringList& Paths) {
  std::stable_sort(Paths.begin(), Paths.end(), [](const QString& a, const QString& b) {
    return NaturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName());
  });
}

void TForm1::SetupFrameList() {
  ListView1->setColumnCount(kThumbColumn + 1);
  ListView1->headerItem()->setText(kThumbColumn, QString());
  ListView1->headerItem()->setToolTip(kThumbColumn, "Preview");
  ListView1->header()->moveSection(kThumbColumn, 0);
  ListView1->header()->setSectionResizeMode(kThumbColumn, QHeaderView::Fixed);
  ListView1->setColumnWidth(kThumbColumn, kThumbSize + 8);
  ListView1->setItemDelegateForColumn(kThumbColumn, new TThumbnailDelegate(ListView1));

  ListView1->setDragEnabled(true);
  ListView1->setDragDropMode(QAbstractItemView::InternalMove);
  ListView1->setDefaultDropAction(Qt::MoveAction);
  ListView1->setDropIndicatorShown(true);
  ListView1->viewport()->installEventFilter(new TFrameDropFilter(*this));

  // Ctrl+Up and Ctrl+Down move the selected frame as a drag by one row does.
  for (const auto& [key, delta] : {std::pair{Qt::Key_Up, -1}, std::pair{Qt::Key_Down, 1}}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    connect(shortcut, &QShortcut::activated, this, [this, delta] {
      if (const int r = ItemIndex(); r >= 0) MoveFrame(r, r + delta);
    });
  }

  FillAdd1 = PopupMenuFill1->addAction("Add Folder to the List...");
  connect(FillAdd1, &QAction::triggered, this, [this] { FillFromFolder(true); });

  auto command = [this](const QString& Caption, const QKeySequence& Keys, void (TForm1::*Run)()) {
    QAction* a = PopupMenuList1->addAction(Caption);
    a->setShortcut(Keys);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a); // the shortcut works while the menu is closed
    connect(a, &QAction::triggered, this, Run);
    return a;
  };
  PopupMenuList1->addSeparator();
  Duplicate3 = command("Duplicate", QKeySequence(Qt::CTRL | Qt::Key_D), &TForm1::Duplicate1Click);
  PasteNew3 = command("Paste as New Frame", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
                      &TForm1::PasteAsNewFrame1Click);
  Properties3 =
      command("Properties...", QKeySequence(Qt::ALT | Qt::Key_Return), &TForm1::Properties1Click);
}

void TForm1::RefreshThumbnail(int RowIndex) {
  QTreeWidgetItem* row = Row(RowIndex);
  if (!row || RowIndex >= AQuiverbook->ImageCount()) return;
  row->setData(kThumbColumn, kThumbRole, Thumbnail(AQuiverbook->GetImage(RowIndex)));
}

void TForm1::SetFrameMetadata(int RowIndex, const TIOParams& Params) {
  if (QTreeWidgetItem* row = Row(RowIndex)) row->setData(0, kMetaRole, CameraFields(Params));
}

QList<QPair<QString, QString>> TForm1::FrameProperties(int RowIndex) const {
  QList<QPair<QString, QString>> list;
  QTreeWidgetItem* row = Row(RowIndex);
  if (!row || RowIndex >= AQuiverbook->ImageCount()) return list;
  const TPxBitmap& image = AQuiverbook->GetImage(RowIndex);
  list << qMakePair(QString("File"), QString::fromStdString(AQuiverbook->GetFilename(RowIndex)));
  list << qMakePair(QString("Size"), DimensionsText(image.Width(), image.Height()));
  list << qMakePair(QString("Colors"), row->text(3));
  for (const QVariant& field : row->data(0, kMetaRole).toList()) {
    const QStringList pair = field.toStringList();
    if (pair.size() == 2) list << qMakePair(pair[0], pair[1]);
  }
  return list;
}

void TForm1::MoveFrame(int From, int To, bool Undoable) {
  const int rows = std::min(RowCount(), AQuiverbook->ImageCount());
  if (From == To || From < 0 || To < 0 || From >= rows || To >= rows) return;
  QTreeWidgetItem* selected = ItemIndex() >= 0 ? Row(ItemIndex()) : nullptr;
  {
    // The frame on show stays on show: no new selection, no new fade-in.
    const QSignalBlocker blocker(ListView1->selectionModel());
    ListView1->insertTopLevelItem(To, ListView1->takeTopLevelItem(From));
    if (selected) {
      ListView1->setCurrentItem(selected);
      selected->setSelected(true);
    }
  }
  AQuiverbook->Move(From, To);
  ListView1->viewport()->update();

  TPixProc* proc = Proc();
  if (Undoable && proc) {
    // The history holds one state per step; a move needs no image, so a tiny one stands in.
    const TPxBitmap placeholder(2, 2, px24RGB);
    const QString caption = "Move " + QString::number(proc->UndoCount() + 1);
    if (proc->SaveUndo(caption.toStdString(), pxuImage, false, 0, &placeholder)) {
      ClearRedoHistory();
      TUndoRecord record{FrameId(To), To + 1, nullptr, caption,
                         "Move " + QString::number(proc->UndoCount() + 1)};
      record.MoveFrom = From;
      AddUndoEntry(record);
    }
  }
  RefreshCommandStates();
}

// Takes a "Move" step back: the frame returns to the row it came from.
void TForm1::UndoMove(size_t Index) {
  const TUndoRecord record = fUndoRecords[Index];
  if (TPixProc* proc = Proc()) proc->ClearUndoAt(int(fUndoRecords.size() - 1 - Index));
  DropUndoRecord(Index);
  ClearRedoHistory(); // a reorder is not redone
  for (int r = 0; r < RowCount(); ++r)
    if (FrameId(r) == record.FrameId) {
      MoveFrame(r, std::min(record.MoveFrom, RowCount() - 1), false);
      break;
    }
  RefreshCommandStates();
}

void TForm1::Duplicate1Click() {
  const int r = ItemIndex();
  if (r < 0 || r >= AQuiverbook->ImageCount()) return;
  QTreeWidgetItem* source = Row(r);
  const QString file = QString::fromStdString(AQuiverbook->GetFilename(r));
  const int row = AddFrameRow(std::make_unique<TPxBitmap>(AQuiverbook->GetImage(r)), file,
                              source->text(1), source->text(2), source->text(3), source->icon(0));
  Row(row)->setData(0, kMetaRole, source->data(0, kMetaRole));
  CopyFrameState(source, Row(row)); // unsaved changes and GIF timing go with the copy
  // The copy follows its original; selecting it shows it.
  MoveFrame(row, r + 1, false);
  SetItemIndex(r + 1);
  CaptureCount1->setText("Capture Count: " + QString::number(RowCount()));
  RefreshCommandStates();
}

void TForm1::PasteAsNewFrame1Click() {
  TPxBitmap pasted(1, 1, px24RGB);
  TPixProc reader(&pasted); // no viewer: the clipboard's image replaces the whole bitmap
  if (!reader.SelPasteFromClip(true, false, false) || pasted.IsEmpty()) {
    ShowTask(this, TTaskDialogIcon::Warning, "Warning", "Nothing to Paste",
             "The clipboard holds no image.");
    return;
  }
  QString folder;
  try {
    folder = GetDesktopFolder();
  } catch (const std::exception&) {
    folder = QDir::homePath() + "/";
  }
  const int row =
      AddFrameRow(std::make_unique<TPxBitmap>(pasted), folder + "Pasted.png", "Pasted.png",
                  DimensionsText(pasted.Width(), pasted.Height()), ColourText(ImageDepth(pasted)));
  MarkFrameChanged(row); // stored in no file yet
  SetItemIndex(row);
  LabelImages1->setText("Images: " + QString::number(RowCount()));
  RefreshCommandStates();
}

void TForm1::Properties1Click() {
  const int r = ItemIndex();
  if (r < 0) return;
  QDialog dialog(this);
  dialog.setObjectName("FormProperties");
  dialog.setWindowTitle("Properties");
  auto* form = new QFormLayout;
  const QList<QPair<QString, QString>> fields = FrameProperties(r);
  for (const auto& [label, value] : fields) {
    auto* text = new QLabel(value, &dialog);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(label == "File");
    form->addRow(label + ":", text);
  }
  if (fields.size() <= 3) form->addRow(new QLabel("No camera data in this frame.", &dialog));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* v = new QVBoxLayout(&dialog);
  v->addLayout(form);
  v->addWidget(buttons);
  dialog.setMinimumWidth(360);
  if (RunPropertiesDialog)
    RunPropertiesDialog(dialog);
  else
    dialog.exec();
}
