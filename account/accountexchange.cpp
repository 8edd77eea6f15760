/*
 * Sends one account request through a network manager of its own and turns the reply into a
 * ResponseResult. start() issues either a urlencoded POST with the request's headers or a plain
 * GET, then arms the single-shot timer. The reply's finished signal and the timer's timeout both
 * lead to finish(), and m_finished lets only the first of them report. finish() reads the error
 * code and the body, schedules the object's own deletion, then emits the outcome.
 */
#include "accountexchange.h"

#include "accountsignedrequest.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Headers are set in QMap key order. The content length is the byte count of the encoded body,
// which the caller builds separately and passes in.
QNetworkRequest formRequest(const AccountRequest &request, int bodySize)
{
    QNetworkRequest networkRequest(QUrl(request.url, QUrl::TolerantMode));
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArray("application/x-www-form-urlencoded"));
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header)
        networkRequest.setRawHeader(header.key().toUtf8(), header.value().toUtf8());
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, bodySize);
    return networkRequest;
}

} // namespace

AccountExchange::AccountExchange(Method method, const AccountRequest &request, QObject *parent)
    : QObject(parent), m_method(method), m_request(request),
      m_network(new QNetworkAccessManager(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AccountExchange::finish);
}

void AccountExchange::start()
{
    if (m_method == Method::PostForm) {
        const QByteArray body = accountFormBody(m_request.formFields);
        m_reply = m_network->post(formRequest(m_request, body.size()), body);
    } else {
        // A GET carries only the URL: none of the request's headers or form fields are sent.
        m_reply = m_network->get(QNetworkRequest(QUrl(m_request.url, QUrl::TolerantMode)));
    }
    connect(m_reply, &QNetworkReply::finished, this, &AccountExchange::finish);
    m_timer.start(TimeoutMs);
}

void AccountExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // Detached first, so the finished signal that abort() emits cannot lead back into this slot.
    disconnect(m_reply, nullptr, this, nullptr);
    if (!m_reply->isFinished()) {
        // Whatever has arrived by now is at most part of the reply; cancelling gives the
        // outcome an error code, so it can never pass for a success.
        qDebug() << "account request timed out " << m_reply->url().toString();
        m_reply->abort();
    }
    ResponseResult result;
    result.networkError = m_reply->error();
    result.body = result.networkError == QNetworkReply::NoError ? m_reply->readAll()
                                                                : m_reply->errorString().toUtf8();
    deleteLater();
    emit finished(result);
}
