/*
 * Finds and runs the 7-Zip command-line tool that lists and unpacks packages. Each run is a child
 * process that the kernel kills when the thread that started it ends. list() and extract() build
 * argument lists and pass them to run() or runTogether(); both call start() and then finish() on
 * each child they start. start() merges the tool's two output channels and gives it an empty
 * input. finish() waits without limit, turns a crash into -1 and logs the end of the report when
 * the exit code is not 0.
 */
#include "sevenziptool.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {
// The end of the tool's report says why it failed.
constexpr int reportTailBytes = 500;

// A child that the kernel ends when the thread that started it ends, however that happens.
class ChildOfThisThread : public QProcess
{
protected:
    // This runs in the child between fork and exec, so the death signal is set before any of the
    // tool's own code runs.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the call took effect.
        if (::getppid() != m_parent)
            ::_exit(127);
    }

private:
    // This is set in the parent when the object is built, so in the child it still holds the
    // parent's pid. If the parent died first, the child has a new parent, getppid() differs, and
    // the child exits.
    const pid_t m_parent = ::getpid();
};
} // namespace

QString SevenZipTool::program(const QString &applicationFolder)
{
    const QFileInfo bundled(applicationFolder + QLatin1String("/7z.exe"));
    if (bundled.isFile() && bundled.isExecutable())
        return bundled.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("7z"));
}

QStringList SevenZipTool::extractArguments(const QString &package, const QString &folder)
{
    return {QStringLiteral("x"),           QStringLiteral("-y"),
            QStringLiteral("-aos"),        QStringLiteral("-spd"),
            QStringLiteral("-o") + folder, QDir::toNativeSeparators(package)};
}

QStringList SevenZipTool::listArguments(const QString &package)
{
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-spd"),
            QDir::toNativeSeparators(package)};
}

bool SevenZipTool::list(const QString &program, const QString &package,
                        QVector<ListedEntry> *entries)
{
    QByteArray listing;
    return run(program, listArguments(package), &listing) == 0 &&
           parsePackageListing(listing, entries);
}

int SevenZipTool::extract(const QString &program, const QString &package, const QString &folder,
                          const QStringList &secondPart)
{
    const QStringList arguments = extractArguments(package, folder);
    if (secondPart.isEmpty())
        return run(program, arguments);
    // Both processes read the same list, so a name the tool matched differently than it
    // listed it is left out of both selections alike and unpacked by the first.
    QTemporaryFile names;
    // If the open, write or flush fails, one process unpacks the whole package, so the unpack
    // still happens, just without the split.
    if (!names.open() || names.write(secondPart.join(QLatin1Char('\n')).toUtf8() + '\n') < 0 ||
        !names.flush()) {
        qDebug() << "could't write unpack list " << names.fileName() << names.errorString();
        return run(program, arguments);
    }
    const QString listSwitch = QStringLiteral("-scsUTF-8");
    const QString list = QLatin1Char('@') + names.fileName();
    // The first process skips the listed names with -x@file, and the second unpacks only those
    // names with @file. Example: for a list of a.dll and b.dll, process one unpacks everything
    // except those two files, and process two unpacks just those two.
    return runTogether(program, {arguments + QStringList{listSwitch, QStringLiteral("-x") + list},
                                 arguments + QStringList{listSwitch, list}});
}

int SevenZipTool::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    ChildOfThisThread process;
    if (!start(process, program, arguments))
        return -1;
    return finish(process, output);
}

int SevenZipTool::runTogether(const QString &program, const QVector<QStringList> &argumentLists)
{
    // Children are held by pointer because QProcess, a QObject, can be neither copied nor moved.
    std::vector<std::unique_ptr<ChildOfThisThread>> running;
    // result keeps the first failure. A failed start sets -1, and a later exit code replaces
    // result only while it is still 0.
    int result = 0;
    for (const QStringList &arguments : argumentLists) {
        auto process = std::make_unique<ChildOfThisThread>();
        if (start(*process, program, arguments))
            running.push_back(std::move(process));
        else if (result == 0)
            result = -1;
    }
    // Every process is started before any is waited on, so they run at the same time. Example: if
    // the first exits with 2 and the second with 0, the result is 2.
    for (const auto &process : running) {
        const int code = finish(*process, nullptr);
        if (result == 0)
            result = code;
    }
    return result;
}

bool SevenZipTool::start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The tool would otherwise wait for an answer, such as a password, that nobody gives.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        qDebug() << "7z not started " << program << process.errorString();
        return false;
    }
    return true;
}

int SevenZipTool::finish(QProcess &process, QByteArray *output)
{
    process.waitForFinished(-1);
    const QByteArray report = process.readAll();
    if (output)
        *output = report;
    // After a crash the exit code has no meaning, so -1 is returned in its place.
    if (process.exitStatus() == QProcess::CrashExit) {
        qDebug() << "7z crashed " << process.program() << process.errorString();
        return -1;
    }
    // Only the last reportTailBytes bytes are logged, folded onto one line. output still receives
    // the whole report.
    if (process.exitCode() != 0) {
        qDebug() << "7z failed " << process.exitCode() << process.arguments()
                 << QString::fromLocal8Bit(report.right(reportTailBytes)).simplified();
    }
    return process.exitCode();
}
