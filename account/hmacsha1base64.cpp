/*
 * Computes an HMAC-SHA1 with Qt's message authentication code and returns the 20-byte digest as
 * Base64 text.
 */
#include "hmacsha1base64.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

QString hmacSha1Base64(const QByteArray &key, const QByteArray &message)
{
    const QByteArray digest =
        QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}
