#pragma once

#include <QByteArray>
#include <QString>

// The console token: a secret made afresh at each start and kept in an owner-only file in the
// application folder, so that only what can read the user's files (the web console) can
// present it. It is never logged.
class ConsoleToken
{
public:
    static constexpr int SecretBytes = 32;
    static const QString FileName;

    // Makes a new secret and writes it to the file in folder; the previous secret stops
    // working either way. False, with a log line, when the file could not be written.
    bool renew(const QString &folder);
    // Compared in constant time, so that the answer's timing tells nothing about the secret.
    bool matches(const QByteArray &presented) const;

private:
    QByteArray m_secret;
};
