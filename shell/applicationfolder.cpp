#include "applicationfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Set only by test executables, before any other thread could read it.
QString &folderForTests()
{
    static QString folder;
    return folder;
}

} // namespace

QString applicationFolder()
{
    const QString &override = folderForTests();
    if (!override.isEmpty())
        return override;
    return QCoreApplication::applicationDirPath();
}

void setApplicationFolderForTests(const QString &folder)
{
    folderForTests() =
        folder.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(folder));
}
