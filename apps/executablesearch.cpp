#include "executablesearch.h"

#include "appnamerules.h"
#include "pathrules.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace {

// The executable's file name; empty for a copy name that names no app to search for.
QString searchedExecutable(const QString &startFolder, const QString &appName)
{
    if (appName.isEmpty())
        return QString();
    if (startFolder.isEmpty() || !appName.contains(duplicateMarker))
        return executableFileName(appName);
    // A side-by-side copy runs the executable of the app it was copied from.
    const QStringList parts = appName.split(QLatin1Char('_'));
    if (parts.size() != 2 || parts.first() != duplicatedAppName)
        return QString();
    return executableFileName(duplicatedAppName);
}

// Depth first, each folder entered where the listing meets it, as a recursive directory
// iterator goes. Names are compared without regard to case, as on the file systems the apps
// ship for; wildcard filters are not used so that names with brackets match only themselves.
// Linked folders are not entered: a link could lead out of the application folder.
QString folderHolding(const QString &folder, const QString &fileName, int foldersLeft)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isDir()) {
            if (foldersLeft > 0 && !entry.isSymLink()) {
                const QString found = folderHolding(it.filePath(), fileName, foldersLeft - 1);
                if (!found.isEmpty())
                    return found;
            }
        } else if (it.fileName().compare(fileName, Qt::CaseInsensitive) == 0 && entry.isFile()) {
            return entry.absolutePath();
        }
    }
    return QString();
}

// A link on the way counts by where it leads: the walk would follow it.
bool liesInside(const QString &folder, const QString &applicationFolder)
{
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return !resolved.isEmpty() && isStrictlyInside(resolved, applicationFolder);
}

QString search(const QString &applicationFolder, const QString &startFolder,
               const QString &executable)
{
    if (startFolder.isEmpty())
        return folderHolding(applicationFolder, executable, maxSearchDepth);
    if (!QFileInfo::exists(startFolder))
        return QString();
    if (!liesInside(startFolder, applicationFolder)) {
        qDebug() << "refused install path outside the application folder " << startFolder;
        return QString();
    }
    return folderHolding(startFolder, executable, maxSearchDepth);
}

} // namespace

QString findInstallPath(const QString &applicationFolder, const QString &startFolder,
                        const QString &appName)
{
    const QString executable = searchedExecutable(startFolder, appName);
    if (executable.isEmpty())
        return QString();
    const QString found = search(applicationFolder, startFolder, executable);
    qDebug() << "app install path: " << found;
    return found;
}

QString locateInstallPath(const QString &applicationFolder, const QString &storedFolder,
                          const QString &appName)
{
    const QString executable = searchedExecutable(storedFolder, appName);
    if (executable.isEmpty())
        return QString();
    const QFileInfo stored(storedFolder + QLatin1Char('/') + executable);
    if (!storedFolder.isEmpty() && stored.isFile() && liesInside(storedFolder, applicationFolder)) {
        // The folder as a search would have given it: absolute and clean.
        const QString found = stored.absolutePath();
        qDebug() << "app install path: " << found;
        return found;
    }
    return findInstallPath(applicationFolder, storedFolder, appName);
}
