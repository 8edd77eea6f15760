#include "accountservice.h"
#include "accountsignedrequest.h"
#include "accounttransport.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QtTest>

namespace {

const char SendCodePath[] = "/apis/apprest/v1/send_code";

// What came back for each request, by the order in which it was handed over.
struct Answers
{
    QVector<int> calls;
    QVector<ResponseResult> results;

    explicit Answers(int count) : calls(count, 0), results(count) {}
    bool allIn() const
    {
        return std::all_of(calls.cbegin(), calls.cend(), [](int count) { return count > 0; });
    }
};

} // namespace

class tst_AccountTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void atMostEightInFlightInTheirOrder();
    void timeOutCountsFromSending();
    void requestOfGoneContextIsNotSent();

private:
    AccountRequest smsRequest(int index) const;
    void sendAll(AccountTransport &transport, Answers &answers, const QObject *context);
    QStringList phonesAsReceived();

    AccountService m_service;
};

void tst_AccountTransport::initTestCase()
{
    QVERIFY(m_service.start());
}

void tst_AccountTransport::init()
{
    QVERIFY(m_service.reset());
}

AccountRequest tst_AccountTransport::smsRequest(int index) const
{
    return signedAccountRequest(m_service.baseUrl() + SendCodePath,
                                {{"areaCode", "86"},
                                 {"lang", "zh_CN"},
                                 {"phone", QString::number(13800000000LL + index)},
                                 {"smsType", "2"}});
}

void tst_AccountTransport::sendAll(AccountTransport &transport, Answers &answers,
                                   const QObject *context)
{
    for (int index = 0; index < answers.calls.size(); ++index) {
        transport.send(AccountExchange::Method::PostForm, smsRequest(index), context,
                       [&answers, index](const ResponseResult &result) {
                           ++answers.calls[index];
                           answers.results[index] = result;
                       });
    }
}

QStringList tst_AccountTransport::phonesAsReceived()
{
    QStringList phones;
    for (const QJsonValue &request : m_service.requests())
        phones << request.toObject().value("form").toObject().value("phone").toString();
    return phones;
}

// Twenty requests to a service that holds every answer back: eight go out, the others wait
// and go out as places free up, oldest first.
void tst_AccountTransport::atMostEightInFlightInTheirOrder()
{
    QVERIFY(m_service.setMode({{"mode", "late"}, {"delayMs", 800}}));
    const QObject context;
    AccountTransport transport;
    Answers answers(20);
    sendAll(transport, answers, &context);

    QCOMPARE(transport.inFlight(), AccountTransport::MaxInFlight);
    QCOMPARE(transport.waiting(), 12);
    QTRY_COMPARE(m_service.requests().size(), 8);
    QCOMPARE(transport.inFlight(), 8);
    QTRY_VERIFY_WITH_TIMEOUT(answers.allIn(), 15000);

    QCOMPARE(transport.inFlight(), 0);
    QCOMPARE(transport.waiting(), 0);
    for (int index = 0; index < answers.calls.size(); ++index) {
        QCOMPARE(answers.calls[index], 1);
        QCOMPARE(answers.results[index].networkError, 0);
    }
    // Each round is the next eight in the order handed over; within a round the order of
    // arrival is the network's.
    QStringList received = phonesAsReceived();
    QCOMPARE(received.size(), 20);
    for (int round = 0; round < 3; ++round) {
        QStringList part = received.mid(round * 8, 8);
        QStringList expected;
        for (int index = round * 8; index < qMin(20, round * 8 + 8); ++index)
            expected << QString::number(13800000000LL + index);
        part.sort();
        QCOMPARE(part, expected);
    }
}

// The third round is answered about 3.6 s after it was handed over, but only 1.2 s after it
// was sent: each request's 3000 ms are its own, counted from when it goes out.
void tst_AccountTransport::timeOutCountsFromSending()
{
    QVERIFY(m_service.setMode({{"mode", "late"}, {"delayMs", 1200}}));
    const QObject context;
    AccountTransport transport;
    Answers answers(24);
    QElapsedTimer elapsed;
    elapsed.start();
    sendAll(transport, answers, &context);
    QTRY_VERIFY_WITH_TIMEOUT(answers.allIn(), 15000);

    QVERIFY2(elapsed.elapsed() > AccountExchange::TimeoutMs,
             qPrintable(QString::number(elapsed.elapsed())));
    for (const ResponseResult &result : qAsConst(answers.results))
        QCOMPARE(result.networkError, 0);
}

// A caller that has gone while its request still waits for a place takes nothing from the
// service; the others are sent and answered as before.
void tst_AccountTransport::requestOfGoneContextIsNotSent()
{
    QVERIFY(m_service.setMode({{"mode", "late"}, {"delayMs", 300}}));
    const QObject staying;
    auto leaving = std::make_unique<QObject>();
    AccountTransport transport;
    Answers first(8);
    sendAll(transport, first, &staying);
    Answers dropped(4);
    for (int index = 0; index < 4; ++index) {
        transport.send(AccountExchange::Method::PostForm, smsRequest(100 + index), leaving.get(),
                       [&dropped, index](const ResponseResult &) { ++dropped.calls[index]; });
    }
    Answers last(1);
    transport.send(AccountExchange::Method::PostForm, smsRequest(200), &staying,
                   [&last](const ResponseResult &) { ++last.calls[0]; });
    leaving.reset();

    QTRY_VERIFY_WITH_TIMEOUT(first.allIn() && last.allIn(), 10000);
    QCOMPARE(dropped.calls, QVector<int>(4, 0));
    QCOMPARE(m_service.requests().size(), 9);
    QCOMPARE(phonesAsReceived().last(), QString::number(13800000200LL));
}

QTEST_GUILESS_MAIN(tst_AccountTransport)
#include "tst_accounttransport.moc"
