#pragma once

#include "packagelisting.h"

#include <QString>
#include <QStringList>
#include <QVector>

class QProcess;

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
    // The package's entries as the tool lists them; false when it cannot list them.
    static bool list(const QString &program, const QString &package, QVector<ListedEntry> *entries);

    // Unpacks package into folder as extractArguments says, with secondPart, when given,
    // unpacked by a second process at the same time as the rest. Gives 0 when every process
    // succeeded, otherwise the first failure's exit code or -1.
    static int extract(const QString &program, const QString &package, const QString &folder,
                       const QStringList &secondPart = QStringList());

    // Runs the tool and waits until it exits; output, when given, receives all it printed. Gives
    // its exit code, or -1 when it could not be started or crashed. The tool dies with the thread
    // that runs it, so that a killed Halvyn leaves no unpacking behind to fight the next start's
    // recovery.
    static int run(const QString &program, const QStringList &arguments,
                   QByteArray *output = nullptr);

private:
    // Runs one process per argument list, all at once, and waits for all of them; gives 0 or
    // the first failure as run does.
    static int runTogether(const QString &program, const QVector<QStringList> &argumentLists);
    static bool start(QProcess &process, const QString &program, const QStringList &arguments);
    static int finish(QProcess &process, QByteArray *output);
};
