/*
 * Reads go to the system clipboard's current offer, while written formats collect in a pending
 * object that is published only by Close. Data set since the last Close is therefore not visible
 * to Formats, HasFormat or GetData.
 */
#include "qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

TQtClipboard::TQtClipboard() = default;
TQtClipboard::~TQtClipboard() = default;

bool TQtClipboard::Open() {
  return QGuiApplication::clipboard() != nullptr;
}

void TQtClipboard::Close() {
  // With nothing set, the clipboard keeps its present content. After release the pointer is null,
  // so the reset below cannot delete what the clipboard now owns.
  if (fPending && !fPending->formats().isEmpty())
    QGuiApplication::clipboard()->setMimeData(fPending.release()); // the clipboard takes it
  fPending.reset();
}

void TQtClipboard::Clear() {
  fPending.reset();
  QGuiApplication::clipboard()->clear();
}

const QMimeData* TQtClipboard::Offer() const {
  QClipboard* clip = QGuiApplication::clipboard();
  return clip ? clip->mimeData() : nullptr;
}

std::vector<std::string> TQtClipboard::Formats() {
  std::vector<std::string> result;
  if (const QMimeData* offer = Offer())
    for (const QString& f : offer->formats()) result.push_back(f.toStdString());
  return result;
}

bool TQtClipboard::HasFormat(const std::string& Mime) {
  const QMimeData* offer = Offer();
  return offer && offer->hasFormat(QString::fromStdString(Mime));
}

bool TQtClipboard::GetData(const std::string& Mime, std::vector<uint8_t>& Data) {
  const QMimeData* offer = Offer();
  const QString mime = QString::fromStdString(Mime);
  // Data is left untouched when the format is not offered.
  if (!offer || !offer->hasFormat(mime)) return false;
  const QByteArray bytes = offer->data(mime);
  Data.assign(bytes.begin(), bytes.end());
  return true;
}

bool TQtClipboard::SetData(const std::string& Mime, std::vector<uint8_t> Data) {
  // Created on the first block after a Close or Clear; later blocks join the same offer.
  if (!fPending) fPending = std::make_unique<QMimeData>();
  fPending->setData(QString::fromStdString(Mime),
                    QByteArray(reinterpret_cast<const char*>(Data.data()), qsizetype(Data.size())));
  return true;
}

void InstallQtClipboard() {
  // Static because Pixkit is given its address, which must stay valid after this function returns.
  static TQtClipboard clipboard;
  if (!pixkit::PxDefaultClipboard()) pixkit::PxSetDefaultClipboard(&clipboard);
}
