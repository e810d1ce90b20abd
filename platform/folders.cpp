/*
 * Finds per-user folders, opens the folder chooser and lists the plain files of a folder. Failures
 * come back as an empty optional or a count of 0, without a message. LocalAppDataFolder and
 * SettingsFilePath only build paths and do not check that they exist, while DesktopFolder requires
 * an existing directory.
 */
#include "folders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>

namespace {
QString WithSlash(QString path) {
  if (!path.endsWith('/')) path += '/';
  return path;
}

bool IsUsableFolder(const QString& path) {
  return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isDir();
}
} // namespace

std::optional<QString> LocalAppDataFolder() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative value is ignored, as if the variable were not set, and $HOME decides.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return WithSlash(QDir::cleanPath(xdg));
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) return std::nullopt;
  return WithSlash(QDir::cleanPath(home + "/.config"));
}

std::optional<QString> DesktopFolder() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!IsUsableFolder(desktop)) desktop = QDir::homePath();
  if (!IsUsableFolder(desktop)) return std::nullopt;
  return WithSlash(QDir::cleanPath(desktop));
}

QString SettingsFilePath(const QString& LocalAppData) {
  return WithSlash(LocalAppData) + "Quillfen/Quiverbook/Quiverbook.ini";
}

std::optional<QString> BrowseForFolderDialog(QWidget* Parent, const QString& StartFolder) {
  if (StartFolder.isEmpty() || !QFileInfo(StartFolder).isDir()) return std::nullopt;
  const QString chosen = QFileDialog::getExistingDirectory(Parent, "Select Folder", StartFolder);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

int ListFolderFiles(const QString& Folder, const QString& Mask, QStringList& List) {
  // "*.*" is the classic "every file"; any other mask is a shell wildcard on the name.
  const bool everyFile = Mask == "*.*" || Mask == "*";
  // The resulting expression is anchored at both ends and case-sensitive: "*.png" matches "a.png"
  // but neither "a.png.bak" nor "A.PNG".
  const QRegularExpression pattern(
      everyFile ? QString() : QRegularExpression::wildcardToRegularExpression(Mask));
  const QByteArray folder = QFile::encodeName(Folder);
  DIR* dir = opendir(folder.constData());
  // A folder that cannot be opened counts as empty, and List stays unchanged.
  if (!dir) return 0;
  const QString prefix = Folder.endsWith('/') ? Folder : Folder + '/';
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name.startsWith('.')) continue; // hidden files, "." and ".."
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is listed and a dangling one is
    // skipped. The path uses the raw bytes from readdir, because a name that does not decode
    // cleanly might not encode back to the same file.
    if (stat((folder + '/' + name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const QString fileName = QFile::decodeName(name);
    if (!everyFile && !pattern.match(fileName).hasMatch()) continue;
    List << prefix + fileName;
    ++count;
  }
  closedir(dir);
  return count;
}
