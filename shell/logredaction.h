#pragma once

#include <QString>
#include <QStringList>

// The log file leaves the machine with bug reports, so secrets that travel in JSON (a
// password a client signs in with, the session token of a login reply) are masked before
// they are logged. The value of every member named in keys, at any depth, becomes "***" and
// the text comes back compact. Text that is not JSON, or holds none of the keys, comes back
// as it was.
QString redactSecrets(const QString &jsonText, const QStringList &keys);
