#include "processutils.h"

#include "imagename.h"
#include "processtable.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

QString taskkillCommandLine(const QString &name)
{
    return QLatin1String("taskkill /im ") + imageNameOf(name) + QLatin1String(" /f");
}

void killProcess(const QString &name)
{
    const QString imageName = imageNameOf(name);
    qDebug() << "kill process " << imageName;
    ProcessTable::current().killImage(imageName);
}

void startFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        qDebug() << "not exist file:" << path;
        return;
    }
    qDebug() << "start file " << path;
    // Started detached, so the child outlives Halvyn and never waits to be reaped by it.
    if (!QProcess::startDetached(path, {}))
        qDebug() << "could not start file " << path;
}
