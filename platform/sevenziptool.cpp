#include "sevenziptool.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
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

int SevenZipTool::run(const QString &program, const QStringList &arguments)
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
    if (process.exitStatus() == QProcess::CrashExit) {
        qDebug() << "7z crashed " << program << process.errorString();
        return -1;
    }
    if (process.exitCode() != 0) {
        qDebug() << "7z failed " << process.exitCode() << arguments
                 << QString::fromLocal8Bit(process.readAll().right(reportTailBytes)).simplified();
    }
    return process.exitCode();
}
