#include "procprocesstable.h"

#include "imagename.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {
// A process asked to end gets this long to do so before it is killed outright.
constexpr int termGraceMs = 2000;
constexpr int killWaitMs = 3000;
constexpr int pollIntervalMs = 10;

// Kernel threads carry this flag in /proc/<pid>/stat; they have no image of their own.
constexpr quint64 kernelThreadFlag = 0x00200000;

const QString deletedSuffix = QStringLiteral(" (deleted)");

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString readLinkTarget(const QString &linkPath)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink(QFile::encodeName(linkPath).toStdString(), error);
    if (error)
        return {};
    return QFile::decodeName(QByteArray::fromStdString(target.string()));
}

// The kernel marks an executable that was replaced or removed while it runs.
QString withoutDeletedMark(const QString &path)
{
    if (path.endsWith(deletedSuffix) && !QFileInfo::exists(path))
        return path.left(path.size() - deletedSuffix.size());
    return path;
}
} // namespace

ProcProcessTable::ProcProcessTable(const QString &procRoot) : m_procRoot(procRoot)
{}

QStringList ProcProcessTable::imageNames() const
{
    QStringList names;
    for (const Process &process : processes())
        names.append(process.imageName);
    return names;
}

void ProcProcessTable::killImage(const QString &imageName)
{
    const QString wanted = imageNameOf(imageName);
    const qint64 self = getpid();
    QVector<Process> targets;
    for (const Process &process : processes()) {
        if (process.imageName == wanted && process.pid != self)
            targets.append(process);
    }
    targets = waitUntilGone(signalAll(targets, SIGTERM), termGraceMs);
    targets = waitUntilGone(signalAll(targets, SIGKILL), killWaitMs);
    for (const Process &process : targets)
        qDebug() << "process still running after kill " << process.pid << process.imageName;
}

QVector<ProcProcessTable::Process> ProcProcessTable::processes() const
{
    QVector<Process> result;
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        Process process;
        // A process that ends while the table is walked is simply left out.
        if (isPid && readProcess(pid, process))
            result.append(process);
    }
    return result;
}

bool ProcProcessTable::readProcess(qint64 pid, Process &process) const
{
    const QString folder = m_procRoot + QLatin1Char('/') + QString::number(pid);
    const QByteArray stat = readProcFile(folder + QLatin1String("/stat"));
    // The command name in parentheses may itself hold spaces and parentheses.
    const int commandEnd = stat.lastIndexOf(')');
    if (commandEnd < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(commandEnd + 1).simplified().split(' ');
    if (fields.size() < 20)
        return false;
    const QByteArray state = fields.at(0);
    if (state == "Z" || state == "X" || (fields.at(6).toULongLong() & kernelThreadFlag))
        return false;
    const QString fileName = readImageFileName(folder);
    if (fileName.isEmpty())
        return false;
    process.pid = pid;
    process.startTime = fields.at(19).toULongLong();
    process.imageName = imageNameOf(fileName);
    return true;
}

QString ProcProcessTable::readImageFileName(const QString &processFolder) const
{
    const QString executable = readLinkTarget(processFolder + QLatin1String("/exe"));
    if (!executable.isEmpty())
        return fileNameOf(withoutDeletedMark(executable));
    // The short command name is the executable's file name cut to 15 bytes; argv[0] gives the
    // whole name unless the process has rewritten it.
    const QString command =
        QFile::decodeName(readProcFile(processFolder + QLatin1String("/comm"))).trimmed();
    const QByteArray commandLine = readProcFile(processFolder + QLatin1String("/cmdline"));
    const QString firstArgument =
        fileNameOf(QFile::decodeName(commandLine.left(commandLine.indexOf('\0'))));
    if (!command.isEmpty() && firstArgument.startsWith(command))
        return firstArgument;
    return command;
}

bool ProcProcessTable::isGone(const Process &process) const
{
    Process now;
    return !readProcess(process.pid, now) || now.startTime != process.startTime;
}

QVector<ProcProcessTable::Process> ProcProcessTable::signalAll(const QVector<Process> &targets,
                                                               int signalNumber) const
{
    QVector<Process> signalled;
    for (const Process &process : targets) {
        if (isGone(process))
            continue;
        if (::kill(static_cast<pid_t>(process.pid), signalNumber) == 0) {
            signalled.append(process);
        } else if (errno != ESRCH) {
            qDebug() << "kill failed " << process.pid << process.imageName
                     << QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    return signalled;
}

QVector<ProcProcessTable::Process> ProcProcessTable::waitUntilGone(QVector<Process> targets,
                                                                   int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        targets.erase(std::remove_if(targets.begin(), targets.end(),
                                     [this](const Process &process) { return isGone(process); }),
                      targets.end());
        if (targets.isEmpty() || deadline.hasExpired())
            return targets;
        QThread::msleep(pollIntervalMs);
    }
}
