// A small INI file in the classic layout ("[Section]" lines, "Key=Value" lines), read whole into
// memory and written back in one piece.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile {
public:
  // Reads FileName. A missing, unreadable or malformed file gives an empty set of sections:
  // every read then returns its default.
  explicit TIniFile(QString FileName);

  const QString& FileName() const { return fFileName; }

  QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
  // The value as a decimal integer; Default when the key is missing or not an integer.
  int ReadInteger(const QString& Section, const QString& Key, int Default) const;
  void WriteString(const QString& Section, const QString& Key, const QString& Value);
  void WriteInteger(const QString& Section, const QString& Key, int Value);
  void EraseSection(const QString& Section);
  bool SectionExists(const QString& Section) const;
  QStringList ReadSection(const QString& Section) const; // the keys, in file order

  // Writes the file atomically: a temporary file next to it, then a rename, so an interrupted
  // save leaves the old file intact. Returns false when the file could not be written.
  bool UpdateFile() const;

private:
  struct TEntry {
    QString Key;
    QString Value;
  };
  struct TSection {
    QString Name;
    std::vector<TEntry> Entries;
  };

  void Parse(const QByteArray& Data);
  const TSection* FindSection(const QString& Name) const;
  TSection& SectionFor(const QString& Name);

  QString fFileName;
  std::vector<TSection> fSections;
};
