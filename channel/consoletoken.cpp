#include "consoletoken.h"

#include "atomicwrite.h"

#include <QDebug>
#include <QRandomGenerator>

#include <iterator>

const QString ConsoleToken::FileName = QStringLiteral("console-token");

bool ConsoleToken::renew(const QString &folder)
{
    quint32 words[SecretBytes / sizeof(quint32)];
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    m_secret = QByteArray(reinterpret_cast<const char *>(words), SecretBytes).toHex();
    const QString path = folder + QLatin1Char('/') + FileName;
    const AtomicWriteResult written =
        writeFileAtomically(path, m_secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written)
        qDebug() << "could not write console token " << path << written.errorString;
    return bool(written);
}

bool ConsoleToken::matches(const QByteArray &presented) const
{
    if (m_secret.isEmpty() || presented.size() != m_secret.size())
        return false;
    char difference = 0;
    for (int i = 0; i < m_secret.size(); ++i)
        difference |= char(m_secret.at(i) ^ presented.at(i));
    return difference == 0;
}
