#pragma once

#include <QByteArray>
#include <QString>

// HMAC-SHA1 (RFC 2104) of message under key, as standard Base64 text: always 28 characters.
QString hmacSha1Base64(const QByteArray &key, const QByteArray &message);
