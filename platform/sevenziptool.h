#pragma once

#include <QString>
#include <QStringList>

// The 7-Zip command-line tool that unpacks app packages.
class SevenZipTool
{
public:
    // "<applicationFolder>/7z.exe" when that file exists and may be run, otherwise the 7z found
    // on the program search path (empty when there is none).
    static QString program(const QString &applicationFolder);

    // Runs the tool and waits until it exits. Gives its exit code, or -1 when it could not be
    // started or crashed.
    static int run(const QString &program, const QStringList &arguments);
};
