#include "accounttransport.h"

AccountTransport::AccountTransport(QObject *parent) : QObject(parent)
{}

void AccountTransport::send(AccountExchange::Method method, const AccountRequest &request,
                            const QObject *context, const ResultCallback &done)
{
    m_waiting.enqueue(Pending{method, request, context, done});
    startWaiting();
}

void AccountTransport::startWaiting()
{
    while (m_inFlight < MaxInFlight && !m_waiting.isEmpty()) {
        const Pending next = m_waiting.dequeue();
        if (!next.context)
            continue;
        auto *exchange = new AccountExchange(next.method, next.request, this);
        ++m_inFlight;
        connect(exchange, &AccountExchange::finished, this,
                [this, context = next.context, done = next.done](const ResponseResult &result) {
                    // The freed place goes to the oldest waiting request before the outcome is
                    // handed on, so that a request made by the callback queues behind it.
                    --m_inFlight;
                    startWaiting();
                    if (context)
                        done(result);
                });
        exchange->start();
    }
}
