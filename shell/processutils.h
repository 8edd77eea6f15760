#pragma once

#include <QString>

// The Windows command line that ends every process of an image name.
QString taskkillCommandLine(const QString &name);

// Ends the other processes of that image name that run the caller's executable file under
// the caller's user, and waits until they are gone.
void killProcess(const QString &name);

// Starts an executable without arguments and without keeping any hold on it.
void startFile(const QString &path);
