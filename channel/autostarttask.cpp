/*
 * Switches start at log-on by building the schtasks arguments, handing them to the scheduler and
 * recording the request in the marker file. isAutostart later reads the setting back from that
 * marker.
 */
#include "autostarttask.h"

#include "applicationfolder.h"
#include "atomicwrite.h"
#include "autostartscheduler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList autostartSchtasksArguments(bool on, const QString &executablePath)
{
    const QString taskName = QFileInfo(executablePath).baseName();
    // Off deletes the task by name. On creates it to run at log-on with the highest rights, and
    // "/f" lets it replace a task of the same name. The task name is the executable's base name,
    // so "C:/App/tool.exe" gives "tool".
    if (!on)
        return {"/delete", "/tn", taskName, "/f"};
    const QString action =
        QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QLatin1Char('"');
    return {"/create", "/tn", taskName, "/tr", action, "/sc", "ONLOGON", "/RL", "HIGHEST", "/f"};
}

QString autostartMarkerPath()
{
    return applicationFolder() + QLatin1String("/autostart");
}

bool writeAutostartMarker(bool on)
{
    if (!writeFileAtomically(autostartMarkerPath(), on ? "1" : "0")) {
        qDebug() << "could't open autostart";
        return false;
    }
    return true;
}

bool readAutostartMarker()
{
    QFile marker(autostartMarkerPath());
    if (!marker.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open autostart";
        return false;
    }
    return marker.readAll() == "1";
}

void setAutostart(bool on)
{
    // The path points into the application folder; only the file name is taken from the executable
    // that is running now.
    const QString executable = applicationFolder() + QLatin1Char('/') +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    AutostartScheduler::current().run(autostartSchtasksArguments(on, executable));
    // The marker records what was requested, not what the scheduler did with it.
    writeAutostartMarker(on);
}

bool isAutostart()
{
    return readAutostartMarker();
}
