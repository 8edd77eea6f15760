#pragma once

#include "ctlcommand.h"

#include <QTimer>
#include <QVector>

#include <functional>

// One request and the answer it waits for.
struct Exchange
{
    // Empty: nothing is sent, the answer is only awaited.
    QString request;
    int replyKind = 0;
    QString replyUUID;
    // Zero: no time limit.
    int timeoutMs = 0;
    // What a time-out means, where it means more than silence.
    QString timeoutText;
    ExitStatus timeoutStatus = TimedOut;
    // Prints what the answer says and gives the exit status, or -1 to go on with the next
    // exchange.
    std::function<int(const QJsonObject &reply)> report;
};

// A command made of exchanges carried out one after the other.
class ExchangeCommand : public CtlCommand
{
    Q_OBJECT
    Q_DISABLE_COPY(ExchangeCommand)

public:
    ExchangeCommand(HalvynConnection &connection, const CtlOutput &output,
                    const QVector<Exchange> &exchanges);

    void start() override;
    void handleMessage(const QJsonObject &message) override;

private:
    void begin(int index);
    void onTimeout();

    QVector<Exchange> m_exchanges;
    int m_current = 0;
    QTimer m_timer;
};
