#include "processutils.h"

#include "processtable.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

namespace {
// The image name a kill addresses: the name as given once it holds ".exe" anywhere.
QString killedImageName(const QString &name)
{
    if (name.contains(QLatin1String(".exe")))
        return name;
    return name + QLatin1String(".exe");
}
} // namespace

QString taskkillCommandLine(const QString &name)
{
    return QLatin1String("taskkill /im ") + killedImageName(name) + QLatin1String(" /f");
}

void killProcess(const QString &name)
{
    const QString imageName = killedImageName(name);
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
