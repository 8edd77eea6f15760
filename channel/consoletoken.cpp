/*
 * Keeps the secret of the console token. renew reuses a sound secret read from the file, or else
 * draws a new one from the system generator, and then rewrites the file as owner-only. matches
 * checks a presented token against the secret held in memory.
 */
#include "consoletoken.h"

#include "atomicwrite.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <iterator>
#include <unistd.h>

const QString ConsoleToken::FileName = QStringLiteral("console-token");

namespace {

QByteArray newSecret()
{
    // 32 bytes are drawn as 8 words of 32 bits and hex-encoded to 64 lowercase characters.
    quint32 words[ConsoleToken::SecretBytes / sizeof(quint32)];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    return QByteArray(reinterpret_cast<const char *>(words), ConsoleToken::SecretBytes).toHex();
}

// A secret that others could have read, or one cut short, is no secret any more.
QByteArray soundSecretIn(const QString &path)
{
    const QFileInfo info(path);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    // A file that is not regular, is a symlink, belongs to another user or has any group or other
    // read or write bit yields an empty result, and a new secret is drawn.
    if (!info.isFile() || info.isSymLink() || info.ownerId() != ::getuid() ||
        (info.permissions() & others))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte more than a whole secret is read, so a longer file fails the 64-character match
    // instead of being cut to size.
    const QByteArray secret = file.read(2 * ConsoleToken::SecretBytes + 1);
    static const QRegularExpression whole(
        QStringLiteral("^[0-9a-f]{%1}$").arg(2 * ConsoleToken::SecretBytes));
    return whole.match(QString::fromLatin1(secret)).hasMatch() ? secret : QByteArray();
}

} // namespace

bool ConsoleToken::renew(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + FileName;
    m_secret = soundSecretIn(path);
    if (m_secret.isEmpty())
        m_secret = newSecret();
    // The file is rewritten even when its secret is kept, so it always ends up with owner-only
    // permissions.
    const AtomicWriteResult written =
        writeFileAtomically(path, m_secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written)
        qDebug() << "could not write console token " << path << written.errorString;
    // After a failed write, m_secret is still set, so matches keeps working for this run.
    return bool(written);
}

bool ConsoleToken::matches(const QByteArray &presented) const
{
    // An empty secret matches nothing, so a missing token is always refused. A length mismatch
    // returns early, since the length is no secret.
    if (m_secret.isEmpty() || presented.size() != m_secret.size())
        return false;
    char difference = 0;
    // Every byte is compared with no early exit, and the differences are gathered by OR.
    for (int i = 0; i < m_secret.size(); ++i)
        difference |= char(m_secret.at(i) ^ presented.at(i));
    return difference == 0;
}
