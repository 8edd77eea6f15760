#include "duplicateinstallations.h"

#include "appidentity.h"
#include "applicationfolder.h"
#include "appnamerules.h"
#include "directoryutils.h"
#include "diskjobs.h"
#include "pathrules.h"
#include "versionstore.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>

void DuplicateInstallations::duplicateApp(const QString &name, const Done &done)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() != 2) {
        done(false);
        return;
    }
    // The suffix is part of a folder name; it must not lead anywhere else.
    if (!isPlainAppName(parts.at(1))) {
        qDebug() << "refused copy name " << name;
        done(false);
        return;
    }
    // A name that is listed already, or being copied, would give two entries of one name.
    const LocalVersionEntry *listed = m_store.find(name);
    if (m_busyNames.contains(name) || (listed && QFileInfo::exists(listed->appInstallPath))) {
        qDebug() << "copy exists already " << name;
        done(false);
        return;
    }
    const LocalVersionEntry *base = m_store.find(parts.first());
    if (!base) {
        qDebug() << "no installation to copy for " << name;
        done(false);
        return;
    }
    const QString sourceFolder = base->appInstallPath;
    const QString appVersion = base->appVersion;
    const QString targetFolder = sourceFolder + QLatin1Char('_') + parts.at(1);
    // Whatever is there already, another app's folder or the user's, is not Halvyn's to fill.
    if (QFileInfo::exists(targetFolder) || QFileInfo(targetFolder).isSymLink()) {
        qDebug() << "copy folder exists already " << targetFolder;
        done(false);
        return;
    }
    m_busyNames.insert(name);
    m_jobs.run(
        [sourceFolder, targetFolder] {
            // A copy with files missing, or one that cannot be listed, would only take up room.
            if (!copyDirectory(sourceFolder, targetFolder) ||
                !writeUsernameConfig(targetFolder, newIdentity())) {
                qDebug() << "could't copy " << sourceFolder << targetFolder;
                removeDirectory(targetFolder);
                return 0;
            }
            return 1;
        },
        [this, name, appVersion, targetFolder, done](int copied) {
            m_busyNames.remove(name);
            if (copied) {
                // A listed copy whose folder was gone is made again under its one entry.
                m_store.remove(name);
                m_store.append(LocalVersionEntry{appVersion, targetFolder, name, 1});
            }
            done(copied != 0);
        });
}

void DuplicateInstallations::removeDuplicate(const QString &name, const Done &done)
{
    const LocalVersionEntry *entry = m_store.find(name);
    if (!entry || m_busyNames.contains(name)) {
        done(false);
        return;
    }
    const QString folder = entry->appInstallPath;
    // The store file can be edited by hand; a copy is only ever made inside the application
    // folder, and only there is one removed.
    if (!isStrictlyInside(folder, applicationFolder())) {
        qDebug() << "refused to remove " << folder;
        done(false);
        return;
    }
    m_busyNames.insert(name);
    m_jobs.run([folder] { return removeDirectory(folder) ? 1 : 0; },
               [this, name, folder, done](int removed) {
                   m_busyNames.remove(name);
                   if (!removed) {
                       qDebug() << "could't remove " << folder;
                   } else {
                       m_store.remove(name);
                   }
                   done(removed != 0);
               });
}
