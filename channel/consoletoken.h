#pragma once

#include <QByteArray>
#include <QString>

// The console token: a secret kept in an owner-only file in the application folder, so that
// only what can read the user's files (the web console) can present it. It is never logged.
class ConsoleToken
{
public:
    static constexpr int SecretBytes = 32;
    static const QString FileName;

    // Writes the secret to the file in folder at each start. A sound secret already there (a
    // plain file that only the owner may read, holding a whole secret) is kept, so that an
    // open console reconnects after a restart; anything else is replaced by a new one. False,
    // with a log line, when the file could not be written.
    bool renew(const QString &folder);
    // Compared in constant time, so that the answer's timing tells nothing about the secret.
    bool matches(const QByteArray &presented) const;

private:
    QByteArray m_secret;
};
