#include "consoleaddress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

namespace {

const QString tokenFileName = QStringLiteral("console-token");
const QString halvynName = QStringLiteral("Halvyn");
constexpr quint16 defaultPort = 39847;

} // namespace

ConsoleAddress consoleAddress(const QString &pagePath, const QString &appFolder, quint16 port)
{
    ConsoleAddress result;
    result.tokenFile = QDir(appFolder).absoluteFilePath(tokenFileName);
    QFile file(result.tokenFile);
    QString token;
    if (file.open(QIODevice::ReadOnly))
        token = QString::fromUtf8(file.readAll()).trimmed();
    else
        result.note = QStringLiteral("%1 cannot be read (%2); the address carries no token")
                          .arg(result.tokenFile, file.errorString());
    QUrlQuery fragment;
    fragment.addQueryItem(QStringLiteral("token"), token);
    if (port != defaultPort)
        fragment.addQueryItem(QStringLiteral("port"), QString::number(port));
    QUrl url = QUrl::fromLocalFile(QFileInfo(pagePath).absoluteFilePath());
    url.setFragment(fragment.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    result.address = url.toString(QUrl::FullyEncoded);
    return result;
}

QStringList runningHalvynFolders()
{
    QStringList folders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QFileInfo process(proc.filePath(entry));
        if (process.ownerId() != ::getuid())
            continue;
        const QFileInfo executable(
            QFile::symLinkTarget(proc.filePath(entry + QStringLiteral("/exe"))));
        if (executable.fileName() == halvynName && !folders.contains(executable.absolutePath()))
            folders.append(executable.absolutePath());
    }
    return folders;
}
