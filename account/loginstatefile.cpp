#include "loginstatefile.h"

#include "applicationfolder.h"
#include "atomicwrite.h"
#include "xorwithkey.h"

#include <QDebug>
#include <QFile>

namespace {

const char LoginFileName[] = "/configurationpYq0xcMx538";
const char LoginFileKey[] = "quartzlantern4096";

QString loginFilePath()
{
    return applicationFolder() + LoginFileName;
}

} // namespace

void saveLoginStateFile(const QByteArray &loginReply)
{
    const QString base64 = QString::fromLatin1(loginReply.toBase64());
    const QByteArray scrambled = xorWithKey(base64, LoginFileKey).toUtf8();
    // The stored reply carries the session token: nobody but the owner may read it.
    const AtomicWriteResult written = writeFileAtomically(
        loginFilePath(), scrambled, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written.opened)
        qDebug() << "could't open login file.";
    else if (!written)
        qDebug() << "could not write login file " << loginFilePath() << written.errorString;
}

QString readLoginStateFile()
{
    QFile file(loginFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open login file.";
        return QString();
    }
    const QByteArray scrambled = file.readAll();
    // The explicit length keeps 0x00 bytes, which appear wherever a Base64 character equals
    // the key character at its position.
    const QString base64 = QString::fromUtf8(scrambled.constData(), scrambled.size());
    const QByteArray storedReply =
        QByteArray::fromBase64(xorWithKey(base64, LoginFileKey).toUtf8());
    return QString::fromUtf8(storedReply);
}

void removeLoginStateFile()
{
    QFile::remove(loginFilePath());
}
