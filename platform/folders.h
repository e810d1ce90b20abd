// The special folders, the folder browser and folder listing of the desktop.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// $XDG_CONFIG_HOME (default ~/.config) with a trailing '/', or nothing when neither it nor
// $HOME names a usable absolute folder.
std::optional<QString> LocalAppDataFolder();
// The XDG desktop folder (the home folder when there is none) with a trailing '/', or nothing.
std::optional<QString> DesktopFolder();
// Full path of the settings file: <local app data>Quillfen/Quiverbook/Quiverbook.ini.
QString SettingsFilePath(const QString& LocalAppData);

// The folder browser opened at StartFolder; nothing when StartFolder does not exist or the user
// cancels.
std::optional<QString> BrowseForFolderDialog(QWidget* Parent, const QString& StartFolder);

// Appends Folder + '/' + name for every plain, non-hidden file of Folder matching Mask (a
// wildcard such as "*.*", which here matches every name, with or without a dot), in the order
// the file system lists them. Returns how many were appended.
int ListFolderFiles(const QString& Folder, const QString& Mask, QStringList& List);
