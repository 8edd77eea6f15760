#include "duplicateinstallations.h"

#include "appidentity.h"
#include "applicationfolder.h"
#include "directoryutils.h"
#include "pathrules.h"
#include "versionstore.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>

bool DuplicateInstallations::duplicateApp(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() != 2) {
        return false;
    }
    // The suffix is part of a folder name; it must not lead anywhere else.
    if (parts.at(1).contains(QLatin1Char('/')) || parts.at(1).contains(QLatin1Char('\\'))) {
        qDebug() << "refused copy name " << name;
        return false;
    }
    QString sourceFolder;
    QString appVersion;
    for (const LocalVersionEntry &entry : m_store.entries()) {
        if (entry.appName == name) {
            if (!VersionStore::findInstallPath(entry.appInstallPath, name).isEmpty()) {
                return false;
            }
        } else if (entry.appName == parts.first()) {
            sourceFolder = entry.appInstallPath;
            appVersion = entry.appVersion;
        }
    }
    if (sourceFolder.isEmpty()) {
        qDebug() << "no installation to copy for " << name;
        return false;
    }
    const QString targetFolder = sourceFolder + QLatin1Char('_') + parts.at(1);
    const bool targetExisted = QFileInfo::exists(targetFolder);
    // A copy with files missing, or one that cannot be listed, would only take up room.
    if (!copyDirectory(sourceFolder, targetFolder) ||
        !writeUsernameConfig(targetFolder, newIdentity())) {
        qDebug() << "could't copy " << sourceFolder << targetFolder;
        if (!targetExisted) {
            removeDirectory(targetFolder);
        }
        return false;
    }
    m_store.append(LocalVersionEntry{appVersion, targetFolder, name, 1});
    return true;
}

bool DuplicateInstallations::removeDuplicate(const QString &name)
{
    const LocalVersionEntry *entry = m_store.find(name);
    if (!entry) {
        return false;
    }
    const QString folder = entry->appInstallPath;
    // The store file can be edited by hand; a copy never lives where Halvyn itself does.
    if (isSameOrInside(applicationFolder(), folder)) {
        qDebug() << "refused to remove " << folder;
        return false;
    }
    if (!removeDirectory(folder)) {
        qDebug() << "could't remove " << folder;
        return false;
    }
    m_store.remove(name);
    return true;
}
