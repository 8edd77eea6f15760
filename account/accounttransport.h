#pragma once

#include "accountexchange.h"
#include "accountrequest.h"
#include "responseresult.h"

#include <QObject>
#include <QPointer>
#include <QQueue>

// Sends the account web API requests, at most MaxInFlight at a time; the others wait their
// turn in the order they came, and each one's time-out counts from when it is sent.
class AccountTransport : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountTransport)

public:
    static constexpr int MaxInFlight = 8;

    explicit AccountTransport(QObject *parent = nullptr);

    // done is called exactly once, later, from a slot, with the outcome; it is dropped when
    // context, or this transport, is destroyed first. A request whose context is gone by its
    // turn is not sent.
    void send(AccountExchange::Method method, const AccountRequest &request, const QObject *context,
              const ResultCallback &done);

    int inFlight() const { return m_inFlight; }
    int waiting() const { return m_waiting.size(); }

private:
    struct Pending
    {
        AccountExchange::Method method;
        AccountRequest request;
        QPointer<const QObject> context;
        ResultCallback done;
    };

    void startWaiting();

    QQueue<Pending> m_waiting;
    int m_inFlight = 0;
};
