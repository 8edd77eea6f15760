#include "sevenziptool.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <limits>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// The end of the tool's report says why it failed.
constexpr int reportTailBytes = 500;

// A child that the kernel ends when the thread that started it ends, however that happens.
class ChildOfThisThread : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the call took effect.
        if (::getppid() != m_parent)
            ::_exit(127);
    }

private:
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

qint64 SevenZipTool::unpackedSize(const QString &program, const QString &package)
{
    QByteArray listing;
    if (run(program, listArguments(package), &listing) != 0)
        return -1;
    // The archive's own properties come first, up to a line of dashes; each entry's size
    // follows it.
    const int entriesStart = listing.indexOf("\n----------");
    if (entriesStart < 0)
        return -1;
    qint64 total = 0;
    for (const QByteArray &line : listing.mid(entriesStart).split('\n')) {
        const QByteArray field = line.trimmed();
        if (!field.startsWith("Size = "))
            continue;
        bool isNumber = false;
        const qint64 size = field.mid(7).toLongLong(&isNumber);
        if (!isNumber || size < 0 || size > std::numeric_limits<qint64>::max() - total)
            return -1;
        total += size;
    }
    return total;
}

int SevenZipTool::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    ChildOfThisThread process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The tool would otherwise wait for an answer, such as a password, that nobody gives.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        qDebug() << "7z not started " << program << process.errorString();
        return -1;
    }
    process.waitForFinished(-1);
    const QByteArray report = process.readAll();
    if (output)
        *output = report;
    if (process.exitStatus() == QProcess::CrashExit) {
        qDebug() << "7z crashed " << program << process.errorString();
        return -1;
    }
    if (process.exitCode() != 0) {
        qDebug() << "7z failed " << process.exitCode() << arguments
                 << QString::fromLocal8Bit(report.right(reportTailBytes)).simplified();
    }
    return process.exitCode();
}
