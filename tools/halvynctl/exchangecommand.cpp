/*
 * Carries out a list of exchanges in order: begin arms the current entry's timer and sends its
 * request, handleMessage waits for the reply whose kind and UUID match that entry, and the
 * report's result either ends the command or starts the next entry. An empty list finishes with
 * status 0 at once.
 */
#include "exchangecommand.h"

#include "halvynconnection.h"
#include "outboundmessagereader.h"

ExchangeCommand::ExchangeCommand(HalvynConnection &connection, const CtlOutput &output,
                                 const QVector<Exchange> &exchanges)
    : CtlCommand(connection, output), m_exchanges(exchanges)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ExchangeCommand::onTimeout);
}

void ExchangeCommand::start()
{
    begin(0);
}

void ExchangeCommand::handleMessage(const QJsonObject &message)
{
    // After an ending m_current points past the end, so late messages are dropped.
    if (m_current >= m_exchanges.size())
        return;
    const Exchange &exchange = m_exchanges.at(m_current);
    const GenericReply envelope = readGenericReply(message);
    // Unrelated messages leave the timer running.
    if (envelope.classKey != exchange.replyKind || envelope.UUID != exchange.replyUUID)
        return;
    m_timer.stop();
    const int status = exchange.report(message);
    if (status >= 0) {
        m_current = m_exchanges.size();
        finish(status);
        return;
    }
    begin(m_current + 1);
}

void ExchangeCommand::begin(int index)
{
    m_current = index;
    if (index >= m_exchanges.size()) {
        finish(Done);
        return;
    }
    const Exchange &exchange = m_exchanges.at(index);
    if (exchange.timeoutMs > 0)
        m_timer.start(exchange.timeoutMs);
    if (!exchange.request.isEmpty())
        m_connection.send(exchange.request);
}

void ExchangeCommand::onTimeout()
{
    const Exchange &exchange = m_exchanges.at(m_current);
    const QString reason =
        exchange.timeoutText.isEmpty()
            ? QStringLiteral("no answer from Halvyn within %1 s").arg(exchange.timeoutMs / 1000)
            : exchange.timeoutText;
    // Moved past the end before failing, so a reply arriving afterwards is ignored.
    m_current = m_exchanges.size();
    fail(exchange.timeoutStatus, reason);
}
