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

    // Unpacks package into folder, keeping files that exist, answering every question with yes.
    // Wildcard matching is off, so that a "*" or "?" in a path names only itself.
    static QStringList extractArguments(const QString &package, const QString &folder);

    // Runs the tool and waits until it exits. Gives its exit code, or -1 when it could not be
    // started or crashed. The tool dies with the thread that runs it, so that a killed Halvyn
    // leaves no unpacking behind to fight the next start's recovery.
    static int run(const QString &program, const QStringList &arguments);
};
