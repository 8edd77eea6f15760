/*
 * Watches over a Halvyn process from outside. Its single-instance lock file tells whether Halvyn
 * has exited, a detached start launches it from its folder, and polling its process and port 39847
 * tells when it serves. end stops it with SIGTERM, then SIGKILL. A successful waitUntilExited
 * leaves the lock held by this object until release is called.
 */
#include "halvynwatch.h"

#include "halvyninstance.h"
#include "listeningprocess.h"
#include "selfupdatepaths.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace {

constexpr quint16 halvynPort = 39847;
constexpr int pollIntervalMs = 100;
constexpr int politeEndMs = 3000;

} // namespace

HalvynWatch::HalvynWatch() : m_instanceLock(instanceBasePath(halvynInstanceId()) + ".lock")
{
    // As Halvyn itself: only a dead owner makes the lock stale.
    m_instanceLock.setStaleLockTime(0);
}

bool HalvynWatch::waitUntilExited(int timeoutMs)
{
    // Getting the lock within timeoutMs is taken to mean that no live Halvyn holds it.
    if (m_instanceLock.tryLock(timeoutMs))
        return true;
    qDebug() << "Halvyn's single-instance lock not free " << m_instanceLock.error();
    return false;
}

void HalvynWatch::release()
{
    m_instanceLock.unlock();
}

qint64 HalvynWatch::start(const QString &appFolder)
{
    const QString program = halvynExecutablePath(appFolder);
    qint64 processId = 0;
    // A failed start returns 0 in place of a process id.
    if (!QProcess::startDetached(program, {}, appFolder, &processId)) {
        qDebug() << "could not start " << program;
        return 0;
    }
    qDebug() << "started Halvyn " << program << processId;
    return processId;
}

bool HalvynWatch::waitUntilServing(qint64 processId, int timeoutMs, int settleMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polls every 100 ms. The loop also ends when the process is gone, and the check below reports
    // that as an exit.
    while (isRunning(processId) && !listensOnPort(processId, halvynPort)) {
        if (deadline.hasExpired()) {
            qDebug() << "Halvyn not listening after ms " << timeoutMs;
            return false;
        }
        QThread::msleep(pollIntervalMs);
    }
    // A Halvyn that exits right after it began to listen is no better than one that never did.
    if (isRunning(processId))
        QThread::msleep(settleMs);
    if (!isRunning(processId)) {
        qDebug() << "Halvyn exited " << processId;
        return false;
    }
    return true;
}

void HalvynWatch::end(qint64 processId)
{
#ifdef Q_OS_UNIX
    ::kill(pid_t(processId), SIGTERM);
    // Waits up to three seconds for SIGTERM to work before sending SIGKILL, then waits without
    // limit until the process is gone.
    const QDeadlineTimer polite(politeEndMs);
    while (isRunning(processId) && !polite.hasExpired())
        QThread::msleep(pollIntervalMs);
    if (isRunning(processId))
        ::kill(pid_t(processId), SIGKILL);
    while (isRunning(processId))
        QThread::msleep(pollIntervalMs);
#else
    // On other systems end stops nothing.
    Q_UNUSED(processId)
#endif
}

bool HalvynWatch::isRunning(qint64 processId)
{
#ifdef Q_OS_LINUX
    // A zombie has ended, even if nobody has reaped it yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the name's closing parenthesis and a space. The last parenthesis is
    // used because the name itself may contain parentheses.
    const int nameEnd = text.lastIndexOf(')');
    return nameEnd > 0 && text.mid(nameEnd + 2, 1) != "Z";
#elif defined(Q_OS_UNIX)
    // A signal of 0 only checks that the process exists.
    return ::kill(pid_t(processId), 0) == 0;
#else
    // With no way to check, every process counts as running.
    Q_UNUSED(processId)
    return true;
#endif
}
