/*
 * Runs the built halvynctl as a child process and gathers its result: runCtl writes the input,
 * closes standard input, waits on a QSignalSpy of finished() so the event loop keeps turning, then
 * reads the exit code and both streams; jsonLines keeps only the output lines that parse as JSON
 * objects.
 */
#include "ctlrun.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>

QList<QJsonObject> CtlRun::jsonLines() const
{
    QList<QJsonObject> objects;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject())
            objects.append(document.object());
    }
    return objects;
}

CtlRun runCtl(const QStringList &arguments, const QByteArray &input, int timeoutMs)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess process;
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(ctlBinary(), arguments);
    process.write(input);
    process.closeWriteChannel();
    CtlRun run;
    run.finished = finished.wait(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    // A crash, or the kill after a timeout, gives -1 here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString ctlBinary()
{
    return QStringLiteral(HALVYNCTL_BINARY);
}
