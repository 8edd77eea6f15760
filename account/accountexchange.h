#pragma once

#include "accountrequest.h"
#include "responseresult.h"

#include <QObject>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// One request to the account web API in flight: sends it and reports its outcome once, from
// the slot that runs when the reply has finished or the time-out has fired, whichever is first.
class AccountExchange : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountExchange)

public:
    static constexpr int TimeoutMs = 3000;

    enum class Method
    {
        Get,
        PostForm
    };

    AccountExchange(Method method, const AccountRequest &request, QObject *parent);

    // The time-out counts from here. The exchange deletes itself, deferred, once it has
    // reported; deleting it before that drops the outcome.
    void start();

signals:
    void finished(const ResponseResult &result);

private slots:
    void finish();

private:
    const Method m_method;
    const AccountRequest m_request;
    // A manager of its own per request, so that no cookie or connection carries over. It
    // owns the reply.
    QNetworkAccessManager *m_network;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timer;
    bool m_finished = false;
};
