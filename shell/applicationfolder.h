#pragma once

#include <QString>

// The folder that holds Halvyn's executable, with forward slashes. Every file Halvyn
// reads or writes lies in it or under it.
QString applicationFolder();

// Library tests run inside their own executables; they point the application folder at a
// temporary folder of their own. An empty folder restores the executable's folder.
void setApplicationFolderForTests(const QString &folder);
