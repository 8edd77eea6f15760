/*
 * Reads and writes whole files for tests, and lays out an installed app: an owner-only script that
 * prints its version, and a store file listing that app alone.
 */
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // A short write or a failed flush returns false, so a disk error cannot pass as success.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    file.close();
    // Permissions are set after closing; an empty set skips the call and gives true.
    return !permissions || file.setPermissions(permissions);
}

QByteArray versionScript(const QString &version)
{
    return "#!/bin/sh\necho " + version.toUtf8() + "\n";
}

bool writeInstalledApp(const QString &appFolder, const QString &appName, const QString &version,
                       const QString &installFolder)
{
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QJsonObject entry{
        {"appName", appName}, {"appVersion", version}, {"appInstallPath", installFolder}};
    const QJsonObject store{{"versionList", QJsonArray{entry}}};
    // The store file is written only after the executable was written, because && stops at the
    // first false.
    return writeFile(installFolder + "/" + appName + ".exe", versionScript(version),
                     ownerOnly | QFile::ExeOwner) &&
           writeFile(appFolder + "/LocalVersion.json", QJsonDocument(store).toJson(), ownerOnly);
}
