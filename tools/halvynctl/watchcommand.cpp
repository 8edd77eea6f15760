/*
 * Prints every message from Halvyn as it arrives. In JSON mode it prints the message itself.
 * Otherwise it prints one line with the local time to the millisecond, a short kind name, the kind
 * number and the message as compact JSON. The opening note is left out in JSON mode, so the output
 * holds only messages.
 */
#include "watchcommand.h"

#include "outboundmessagereader.h"

#include <QHash>
#include <QJsonDocument>
#include <QTime>

void WatchCommand::start()
{
    if (!m_output.isJson())
        m_output.text(QStringLiteral("watching Halvyn; stop with Ctrl+C"));
}

void WatchCommand::handleMessage(const QJsonObject &message)
{
    if (m_output.isJson()) {
        m_output.json(message);
        return;
    }
    const int classKey = readGenericReply(message).classKey;
    m_output.text(
        QStringLiteral("%1 %2 (kind %3) %4")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), kindName(classKey))
            .arg(classKey)
            .arg(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))));
}

QString WatchCommand::kindName(int classKey)
{
    static const QHash<int, QString> names = {
        {8, "captcha"},        {10, "registration"}, {17, "installed apps"},  {18, "progress"},
        {19, "update result"}, {20, "app closed"},   {21, "autostart state"}, {22, "account"},
        {23, "error notice"},  {27, "language"},
    };
    // Any kind not in the table is named reply.
    return names.value(classKey, QStringLiteral("reply"));
}
