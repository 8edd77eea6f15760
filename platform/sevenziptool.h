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

    // Lists every entry of package with its properties, one "Name = value" line each.
    static QStringList listArguments(const QString &package);
    // The sum of the sizes the package's entries say they unpack to; -1 when the tool cannot
    // list it. An archive may lie about its sizes: this is a bound to check before
    // unpacking, not a promise.
    static qint64 unpackedSize(const QString &program, const QString &package);

    // Runs the tool and waits until it exits; output, when given, receives all it printed. Gives
    // its exit code, or -1 when it could not be started or crashed. The tool dies with the thread
    // that runs it, so that a killed Halvyn leaves no unpacking behind to fight the next start's
    // recovery.
    static int run(const QString &program, const QStringList &arguments,
                   QByteArray *output = nullptr);
};
