// The files named on the program's command line.
#pragma once

#include <QStringList>

class TForm1;

// Opens each argument (a path or a file:// URL, as the desktop entry's %F passes them) as if it
// had been chosen with "Open...", in the order given.
void OpenCommandLineFiles(TForm1& Form, const QStringList& Arguments);
