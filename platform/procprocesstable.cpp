#include "procprocesstable.h"

#include "imagename.h"
#include "procfiles.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {
// A process asked to end gets this long to do so before it is killed outright.
constexpr int termGraceMs = 2000;
constexpr int killWaitMs = 3000;
constexpr int pollIntervalMs = 10;

// Kernel threads carry this flag in /proc/<pid>/stat; they have no image of their own.
constexpr quint64 kernelThreadFlag = 0x00200000;

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The real user id from a process's status file; -1 when it cannot be read.
qint64 userIdOf(const QString &processFolder)
{
    const QByteArray status = readProcFile(processFolder + QLatin1String("/status"));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        bool valid = false;
        const qint64 id = line.mid(4).simplified().split(' ').value(0).toLongLong(&valid);
        return valid ? id : -1;
    }
    return -1;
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
    QVector<Process> targets = killTargets(imageName);
    targets = waitUntilGone(signalAll(targets, SIGTERM), termGraceMs);
    targets = waitUntilGone(signalAll(targets, SIGKILL), killWaitMs);
    for (const Process &process : targets)
        qDebug() << "process still running after kill " << process.pid << process.imageName;
}

QVector<qint64> ProcProcessTable::killTargetIds(const QString &imageName) const
{
    QVector<qint64> ids;
    for (const Process &process : killTargets(imageName))
        ids.append(process.pid);
    return ids;
}

QVector<ProcProcessTable::Process> ProcProcessTable::killTargets(const QString &imageName) const
{
    const QString wanted = imageNameOf(imageName);
    const QString self = m_procRoot + QLatin1String("/self");
    const qint64 ownPid = readLinkTarget(self).toLongLong();
    const qint64 ownUser = userIdOf(self);
    const QString ownExecutable = executableOf(self);
    QVector<Process> targets;
    if (ownUser < 0 || ownExecutable.isEmpty())
        return targets;
    for (const Process &process : processes()) {
        if (process.imageName != wanted || process.pid == ownPid)
            continue;
        // A program of the same name in another folder, or anyone else's, is none of ours;
        // a file replaced by an update since its process started still counts as ours.
        const QString folder = m_procRoot + QLatin1Char('/') + QString::number(process.pid);
        if (userIdOf(folder) == ownUser && executableOf(folder) == ownExecutable)
            targets.append(process);
    }
    return targets;
}

QVector<ProcProcessTable::Process> ProcProcessTable::processes() const
{
    QVector<Process> result;
    for (const qint64 pid : processIds(m_procRoot)) {
        Process process;
        // A process that ends while the table is walked is simply left out.
        if (readProcess(pid, process))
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
    const QString executable = executableOf(processFolder);
    if (!executable.isEmpty())
        return fileNameOf(executable);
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
