/*
 * Makes new installation identities and writes one into an installation's identity file.
 * writeUsernameConfig searches the folder and its subfolders for the first plain file named
 * exactly username-config, then replaces its whole content atomically with the id in UTF-8. An
 * empty id or folder, or no such file, writes nothing and returns false.
 */
#include "appidentity.h"

#include "atomicwrite.h"

#include <QDebug>
#include <QDirIterator>
#include <QStringList>
#include <QUuid>

namespace {

const QString identityFileName = QStringLiteral("username-config");

// Only a plain file counts: a link would carry the id to wherever it points.
QString identityFileUnder(const QString &folder)
{
    // Links are excluded. If several matching files exist, the iteration order decides which one
    // counts as the first.
    QDirIterator it(folder, QStringList{identityFileName},
                    QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::CaseSensitive,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

QString newIdentity()
{
    // Id128 gives the digits alone, without braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool writeUsernameConfig(const QString &folder, const QString &id)
{
    if (id.isEmpty() || folder.isEmpty()) {
        return false;
    }
    const QString path = identityFileUnder(folder);
    if (path.isEmpty()) {
        qDebug() << "no config file in " << folder;
        return false;
    }
    const AtomicWriteResult written = writeFileAtomically(path, id.toUtf8());
    if (!written.opened)
        qDebug() << "could't open config file" << path << written.errorString;
    else if (!written)
        qDebug() << "could't write config file" << path << written.errorString;
    // False when the file could not be opened or the write did not complete.
    return bool(written);
}
