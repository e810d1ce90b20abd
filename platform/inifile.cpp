/*
 * Keeps an INI file as an ordered list of sections, each with an ordered list of entries. The
 * constructor parses the file once; reads and writes then work on memory only, and nothing reaches
 * the disk until UpdateFile rebuilds the whole text. Names of sections and keys are compared
 * without regard to case. Comment lines are not stored, so a saved file no longer has them.
 */
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// Settings files are tiny; anything far larger is not ours and is ignored.
constexpr qint64 kMaxIniSize = 1 << 20;
} // namespace

TIniFile::TIniFile(QString FileName) : fFileName(std::move(FileName)) {
  QFile file(fFileName);
  // A missing file has size 0 and then fails to open, so it ends here too, with no sections.
  if (file.size() > kMaxIniSize || !file.open(QIODevice::ReadOnly)) return;
  Parse(file.readAll());
}

void TIniFile::Parse(const QByteArray& Data) {
  if (Data.contains('\0')) return; // binary junk: treat as no file
  TSection* current = nullptr;
  const QStringList lines = QString::fromUtf8(Data).split('\n');
  for (QString line : lines) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      const qsizetype end = line.indexOf(']');
      // "[]" gives end 1 and no section, so the lines below it are skipped until the next valid
      // header. The pointer refers into fSections, which may move when a section is added; it
      // stays valid because it is replaced in that same step.
      current = end > 1 ? &SectionFor(line.mid(1, end - 1).trimmed()) : nullptr;
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (!current || eq <= 0) continue; // a line outside any section or without a key
    const QString key = line.left(eq).trimmed();
    // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c".
    const QString value = line.mid(eq + 1).trimmed();
    bool found = false;
    for (TEntry& e : current->Entries) {
      if (e.Key.compare(key, Qt::CaseInsensitive) == 0) {
        found = true; // the first occurrence wins, as in the classic reader
        break;
      }
    }
    if (!found) current->Entries.push_back({key, value});
  }
}

const TIniFile::TSection* TIniFile::FindSection(const QString& Name) const {
  for (const TSection& s : fSections)
    if (s.Name.compare(Name, Qt::CaseInsensitive) == 0) return &s;
  return nullptr;
}

// Creates the section at the end when it is missing; a header repeated in the file continues the
// earlier section. The reference holds only until fSections next changes.
TIniFile::TSection& TIniFile::SectionFor(const QString& Name) {
  for (TSection& s : fSections)
    if (s.Name.compare(Name, Qt::CaseInsensitive) == 0) return s;
  fSections.push_back({Name, {}});
  return fSections.back();
}

QString TIniFile::ReadString(const QString& Section, const QString& Key,
                             const QString& Default) const {
  if (const TSection* s = FindSection(Section))
    for (const TEntry& e : s->Entries)
      if (e.Key.compare(Key, Qt::CaseInsensitive) == 0) return e.Value;
  return Default;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Key, int Default) const {
  bool ok = false;
  // The empty default does not convert to a number, so a missing key and a malformed value both
  // end in Default.
  const int value = ReadString(Section, Key, QString()).toInt(&ok, 10);
  return ok ? value : Default;
}

void TIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value) {
  TSection& s = SectionFor(Section);
  for (TEntry& e : s.Entries) {
    if (e.Key.compare(Key, Qt::CaseInsensitive) == 0) {
      // Replaces only the value; the entry keeps its place and the spelling of its key.
      e.Value = Value;
      return;
    }
  }
  s.Entries.push_back({Key, Value});
}

void TIniFile::WriteInteger(const QString& Section, const QString& Key, int Value) {
  WriteString(Section, Key, QString::number(Value));
}

void TIniFile::EraseSection(const QString& Section) {
  std::erase_if(fSections, [&](const TSection& s) {
    return s.Name.compare(Section, Qt::CaseInsensitive) == 0;
  });
}

bool TIniFile::SectionExists(const QString& Section) const {
  return FindSection(Section);
}

QStringList TIniFile::ReadSection(const QString& Section) const {
  QStringList keys;
  if (const TSection* s = FindSection(Section))
    for (const TEntry& e : s->Entries) keys << e.Key;
  return keys;
}

bool TIniFile::UpdateFile() const {
  QByteArray text;
  for (const TSection& s : fSections) {
    if (!text.isEmpty()) text += '\n';
    text += '[' + s.Name.toUtf8() + "]\n";
    for (const TEntry& e : s.Entries) text += e.Key.toUtf8() + '=' + e.Value.toUtf8() + '\n';
  }
  // The first save may come before the folder exists. A failure here shows up when the file is
  // opened below.
  QDir().mkpath(QFileInfo(fFileName).absolutePath());
  QSaveFile file(fFileName); // writes a temporary file and renames it over the old one on commit
  if (!file.open(QIODevice::WriteOnly)) return false;
  // After a short write the temporary file is dropped, so an incomplete text never replaces the
  // old file.
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
