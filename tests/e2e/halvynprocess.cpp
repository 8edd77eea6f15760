/*
 * Runs a copy of the built executable as a child process inside a temporary folder, which is also
 * its working directory and its XDG runtime directory. start() copies the binary, builds the
 * environment and launches it. stop(), which the destructor also runs, asks the child to end and
 * kills it if it does not. The log helpers read the log folder inside that same temporary folder,
 * so each HalvynProcess object has its own copy, log and runtime files.
 */
#include "halvynprocess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpSocket>

HalvynProcess::~HalvynProcess()
{
    // m_process is declared after m_folder, so it is destroyed first. Stopping here gives the
    // child its terminate-then-kill sequence before the folder is removed.
    stop();
}

bool HalvynProcess::start()
{
    // Without the temporary folder there is nowhere to copy the binary, so start() gives up before
    // touching anything.
    if (!m_folder.isValid()) {
        m_errorString = QStringLiteral("no temporary folder: ") + m_folder.errorString();
        return false;
    }
    // QFile::copy does not overwrite an existing file, so a second start() on the same object
    // fails at this point.
    if (!QFile::copy(QStringLiteral(HALVYN_BINARY), executable())) {
        m_errorString = QStringLiteral("cannot copy " HALVYN_BINARY);
        return false;
    }
    m_process.setProcessEnvironment(environment());
    m_process.setWorkingDirectory(appFolder());
    m_process.start(executable(), QStringList());
    if (!m_process.waitForStarted(10000)) {
        m_errorString = m_process.errorString();
        return false;
    }
    return true;
}

void HalvynProcess::setWithoutDisplay(bool withoutDisplay)
{
    m_withoutDisplay = withoutDisplay;
}

QProcessEnvironment HalvynProcess::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a display, the display variables are removed; otherwise the offscreen platform is
    // forced so that the child needs no display.
    if (m_withoutDisplay) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Points the runtime directory into the temporary folder, so runtime files stay there.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), appFolder());
    return environment;
}

QString HalvynProcess::executable() const
{
    return appFolder() + QStringLiteral("/Halvyn");
}

void HalvynProcess::stop()
{
    // Returns early when the child was never started or has already exited, so stop() may run
    // again from the destructor after an explicit call.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Sends a polite terminate first, and a kill only after a 10 second grace period.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool HalvynProcess::isPortOpen()
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, 39847);
    // Waits only 100 ms per attempt; callers poll this inside qWaitFor.
    return probe.waitForConnected(100);
}

QString HalvynProcess::appFolder() const
{
    return m_folder.path();
}

QString HalvynProcess::errorString() const
{
    return m_errorString;
}

QString HalvynProcess::standardError()
{
    // readAllStandardError drains the buffer, so the output is accumulated here and each call
    // returns everything read so far.
    m_standardError += m_process.readAllStandardError();
    return QString::fromLocal8Bit(m_standardError);
}

QStringList HalvynProcess::logFiles() const
{
    return QDir(appFolder() + QStringLiteral("/GXHub_Logs")).entryList(QDir::Files);
}

QStringList HalvynProcess::logLines() const
{
    const QStringList files = logFiles();
    // Exactly one log file is expected; with none or several, no lines are returned.
    if (files.size() != 1)
        return {};
    QFile file(appFolder() + QStringLiteral("/GXHub_Logs/") + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The text ends with a line feed; a last piece without one is a line still being written.
    lines.removeLast();
    return lines;
}
