#pragma once

#include <QString>
#include <QStringList>

// The log file leaves the machine with bug reports, so secrets that travel in JSON (a
// password a client signs in with, the session token of a login reply) are masked before
// they are logged. The value of every member named in keys, at any depth, becomes "***" and
// the text comes back compact. In text that is not JSON (cut off, or malformed) every
// quoted member of such a name has its value masked where it stands; text that holds none
// of the keys comes back as it was.
QString redactSecrets(const QString &jsonText, const QStringList &keys);

// What of a text a client sent or is sent goes to the log: at most its first
// MaxLoggedChars, then its length, so that no client can make the log grow without bound.
constexpr int MaxLoggedChars = 64 * 1024;
QString cappedForLog(const QString &text);
