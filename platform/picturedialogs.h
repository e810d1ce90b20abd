// The open and save picture dialogs, with the filter built from Pixkit's list of formats, and
// the icon theme's small icon for a file extension.
#pragma once

#include <QFileDialog>
#include <QIcon>
#include <QString>
#include <QStringList>

// "All graphics (*.bmp *.png ...)", then one "Description (*.ext)" per format, then
// "All files (*)", joined with ";;".
QStringList PictureDialogFilters();

// An open dialog (existing files) or a save dialog (asks before overwriting, resizable), both
// with the picture filters and the default extension "png". Owned by Parent.
QFileDialog* CreateOpenPictureDialog(QWidget* Parent);
QFileDialog* CreateSavePictureDialog(QWidget* Parent);
// Runs a modal copy of the dialog, deleted when it closes (its file model watches the folders
// it lists); Dialog takes over the folder and filter used. FileName (when given) is filled in
// as the name to save to. The chosen file or an empty string.
QString ExecutePictureDialog(QFileDialog* Dialog, const QString& FileName = {});

// The theme icon for files with Extension (with or without the dot); null when none.
QIcon SmallIconForExtension(const QString& Extension);
