/*
 * Hands command-line arguments to the main window in order, turning file URLs into paths.
 */
#include "cmdline.h"

#include <QUrl>

#include "Unit1.h"

void OpenCommandLineFiles(TForm1& Form, const QStringList& Arguments) {
  for (const QString& argument : Arguments) {
    const QUrl url(argument);
    Form.OpenFile(url.isLocalFile() ? url.toLocalFile() : argument);
  }
}
