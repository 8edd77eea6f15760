#include "appuninstaller.h"

#include "appnamerules.h"
#include "directoryutils.h"
#include "diskjobs.h"
#include "updatequeue.h"
#include "versionstore.h"

#include <QDebug>
#include <QStringList>

void AppUninstaller::uninstallApp(const QString &appName, const Done &done)
{
    if (m_store.installPath(appName).isEmpty()) {
        done(true);
        return;
    }
    // The update would bring the app back, or find its folder half gone.
    if (m_updates.isUpdating(appName)) {
        qDebug() << "refused uninstall during update " << appName;
        done(false);
        return;
    }
    // The copies go with the app they were made from, before it; whether they could be
    // removed does not change the answer about the app itself.
    QStringList names;
    if (appName == duplicatedAppName) {
        names << appName + duplicateMarker + QLatin1Char('1')
              << appName + duplicateMarker + QLatin1Char('2');
    }
    names << appName;
    QStringList folders;
    for (const QString &name : qAsConst(names)) {
        folders << m_store.installPath(name);
    }
    m_jobs.run(
        [folders] {
            int removed = 0; // bit i: folders[i] is gone
            for (int i = 0; i < folders.size(); ++i) {
                if (!folders.at(i).isEmpty() && removeInstallFolder(folders.at(i))) {
                    removed |= 1 << i;
                }
            }
            return removed;
        },
        [this, names, folders, done](int removed) {
            for (int i = 0; i < names.size(); ++i) {
                if (removed & (1 << i)) {
                    forget(names.at(i));
                    m_updates.dropPartialPackage(names.at(i), folders.at(i));
                }
            }
            if (removed != 0) {
                m_store.save();
            }
            done((removed & (1 << (names.size() - 1))) != 0);
        });
}

void AppUninstaller::forget(const QString &appName)
{
    while (m_store.find(appName)) {
        m_store.remove(appName);
    }
}
