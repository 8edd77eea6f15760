#pragma once

#include <QString>

// The Windows image name a program name stands for: the name as given once it holds ".exe"
// anywhere, else the name with ".exe" added. The process table and the kill both use it, so
// that a process is always found under the name it is killed by.
QString imageNameOf(const QString &name);
