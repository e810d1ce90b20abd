// TForm1: text measuring and shortening, status panels and folder helpers.
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <stdexcept>

#include "Unit1.h"
#include "folders.h"

QString FormatThousands(int64_t Value) {
  const QString separator = QLocale().groupSeparator();
  const bool negative = Value < 0;
  // Work on the unsigned magnitude so that the smallest 64-bit value has one too.
  const uint64_t magnitude = negative ? 0 - uint64_t(Value) : uint64_t(Value);
  const QString digits = QString::number(magnitude);
  QString text;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += separator;
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

QString TForm1::DimensionsText(int64_t Width, int64_t Height, const QString& Between) {
  return FormatThousands(Width) + Between + FormatThousands(Height) + " pixels";
}

QString TForm1::FitTextToWidth(const QString& Text, int MaxWidth, bool PathStyle) const {
  if (Text.isEmpty()) return Text;
  return QFontMetrics(font()).elidedText(Text, PathStyle ? Qt::ElideMiddle : Qt::ElideRight,
                                         std::max(0, MaxWidth));
}

// Leading folders give way to "..." one at a time while the root and the last component stay;
// then the root goes, and finally only the last component is left.
QString TForm1::ShortenPathToWidth(const QString& Path, int MaxWidth) const {
  const QFontMetrics fm(font());
  auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= MaxWidth; };
  if (fits(Path)) return Path;
  const QString root = Path.startsWith('/') ? "/" : "";
  const QStringList parts = Path.split('/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return Path;
  for (qsizetype k = 1; k < parts.size(); ++k) {
    const QString candidate = root + ".../" + parts.mid(k).join('/');
    if (fits(candidate)) return candidate;
  }
  if (!root.isEmpty() && parts.size() > 1) {
    const QString candidate = ".../" + parts.back();
    if (fits(candidate)) return candidate;
  }
  return parts.back();
}

void TForm1::ClearStatusPanels() {
  for (QLabel* panel : fPanels) panel->clear();
}

QString TForm1::GetLocalAppDataFolder() {
  const std::optional<QString> folder = LocalAppDataFolder();
  if (!folder) throw std::runtime_error("Could not find AppData folder location.");
  return *folder;
}

QString TForm1::GetDesktopFolder() {
  const std::optional<QString> folder = DesktopFolder();
  if (!folder) throw std::runtime_error("Could not find the Desktop folder location.");
  return *folder;
}

QString TForm1::BrowseForFolder(const QString& StartFolder) {
  return BrowseForFolderDialog(this, StartFolder).value_or(QString());
}

int TForm1::ListFolderFiles(const QString& Folder, const QString& Mask, QStringList& List) {
  return ::ListFolderFiles(Folder, Mask, List);
}
