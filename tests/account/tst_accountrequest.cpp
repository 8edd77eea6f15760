/*
 * Tests request signing and the login manager's HTTP paths against AccountService, a local server
 * that records each request it receives and can be switched to slow, partial, error or non-JSON
 * replies. initTestCase starts it, points the API base environment variable at it and only then
 * creates the manager. init resets the service before every test, so each test counts only its own
 * requests. Requests are signed with the live config and sent through postAndWait or getAndWait,
 * which block until the callback comes.
 */
#include "accountservice.h"
#include "accountwait.h"
#include "hmacsha1base64.h"
#include "zorvaloginmanager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

namespace {

using Fields = QMap<QString, QString>;

const char SendCodePath[] = "/apis/apprest/v1/send_code";
const char VcodePath[] = "/apis/apprest/v1/vcode?srandom=abcdefghABCDEFGH";

// Every value is fixed so the signature in signFixedConfig can be computed beforehand; four of
// them equal what makeRequestConfig must return, and timestamp and invokeId sit where it puts
// per-call values.
AccountRequestConfig fixedConfig()
{
    AccountRequestConfig config;
    config.clientName = "MacOSX-10.14.5-1.1.2";
    config.deviceId = "4B1E7C09-2D8F-5A36-B7C4-91E0F3A6D258";
    config.appId = "gryphix_app";
    config.timestamp = "1700000000";
    config.invokeId = "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b";
    config.signKey = "7f3c1a52-9e04-4b6d-a8e1-2c5b90d4e7a3";
    return config;
}

// QMap iterates in key order, so the pairs come out sorted: {userName, password} gives
// [["password","pw"],["userName","ada"]], the order the service reports in "fields".
QJsonArray pairsOf(const Fields &fields)
{
    QJsonArray pairs;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        pairs.append(QJsonArray{field.key(), field.value()});
    return pairs;
}

} // namespace

class tst_AccountRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void hmacRfc2202_data();
    void hmacRfc2202();
    void hmacKeyLongerThanBlock_data();
    void hmacKeyLongerThanBlock();
    void signFixedConfig();
    void signatureCoversOnlyHeaders();
    void makeRequestConfig();

    void signedPostReachesService();
    void formBody_data();
    void formBody();
    void timeOutIsNeverSuccess_data();
    void timeOutIsNeverSuccess();
    void httpErrorCarriesErrorText_data();
    void httpErrorCarriesErrorText();
    void refusedConnection();
    void nonJsonReplyIsNotSuccess();

private:
    AccountRequest signedRequest(const QString &path, const Fields &fields) const;
    ResponseResult postAndWait(const AccountRequest &request);
    ResponseResult getAndWait(const AccountRequest &request);

    AccountService m_service;
    std::unique_ptr<ZorvaLoginManager> m_manager;
};

void tst_AccountRequest::initTestCase()
{
    QVERIFY(m_service.start());
    qputenv("HALVYN_ACCOUNT_API_BASE", m_service.baseUrl().toUtf8());
    m_manager = std::make_unique<ZorvaLoginManager>();
}

void tst_AccountRequest::init()
{
    QVERIFY(m_service.reset());
}

// Signs with a fresh makeRequestConfig, so each request carries the current time and a new invoke
// id; url and fields are set first, but as signatureCoversOnlyHeaders shows, the signature does
// not depend on them.
AccountRequest tst_AccountRequest::signedRequest(const QString &path, const Fields &fields) const
{
    AccountRequest request;
    request.url = m_service.baseUrl() + path;
    request.formFields = fields;
    ZorvaLoginManager::signRequest(request, ZorvaLoginManager::makeRequestConfig());
    return request;
}

ResponseResult tst_AccountRequest::postAndWait(const AccountRequest &request)
{
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            m_manager->postForm(request, context, callback);
        });
    // Anything but exactly one callback becomes network error -1, which no test expects, so a
    // missing or repeated callback fails the comparison.
    return outcome.calls == 1 ? outcome.result : ResponseResult{-1, "no single callback"};
}

ResponseResult tst_AccountRequest::getAndWait(const AccountRequest &request)
{
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            m_manager->getUrl(request, context, callback);
        });
    return outcome.calls == 1 ? outcome.result : ResponseResult{-1, "no single callback"};
}

// Rows give a key, a message and the expected digest in hex; the last two rows use 80-byte keys,
// above the 64-byte HMAC-SHA1 block.
void tst_AccountRequest::hmacRfc2202_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digestHex");

    QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                       << QByteArray("b617318655057264e28bc0b6fb378c8ef146be00");
    QTest::newRow("2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                       << QByteArray("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                       << QByteArray("125d7342b9ac11cd91a39af48aa17b4f63f175d3");
    QTest::newRow("4") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819")
                       << QByteArray(50, '\xcd')
                       << QByteArray("4c9007f4026250c6bc8414f9bf50c86c2d7235da");
    QTest::newRow("5") << QByteArray(20, '\x0c') << QByteArray("Test With Truncation")
                       << QByteArray("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
    QTest::newRow("6 80-byte key")
        << QByteArray(80, '\xaa')
        << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << QByteArray("aa4ae5e15272d00e95705637ce8a3b55ed402112");
    QTest::newRow("7 80-byte key, long message")
        << QByteArray(80, '\xaa')
        << QByteArray("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")
        << QByteArray("e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
}

void tst_AccountRequest::hmacRfc2202()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digestHex);

    const QString signature = hmacSha1Base64(key, message);
    QCOMPARE(signature, QString::fromLatin1(QByteArray::fromHex(digestHex).toBase64()));
    // A SHA-1 digest is 20 bytes; base64 turns 18 of them into 24 characters and the last 2 into 4
    // characters with one '=' of padding, 28 in all.
    QCOMPARE(signature.size(), 28);
    QVERIFY(signature.endsWith('='));
}

void tst_AccountRequest::hmacKeyLongerThanBlock_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<bool>("sameAsDigestKey");
    QTest::newRow("64 bytes, used as it is") << 64 << false;
    QTest::newRow("65 bytes, replaced by its digest") << 65 << true;
    QTest::newRow("200 bytes, replaced by its digest") << 200 << true;
}

// A key over 64 bytes is replaced by its 20-byte SHA-1 digest before use, so 65 and 200 bytes of
// 'k' sign like their digests, while a 64-byte key is used as given and signs differently from its
// digest.
void tst_AccountRequest::hmacKeyLongerThanBlock()
{
    QFETCH(int, keyLength);
    QFETCH(bool, sameAsDigestKey);

    const QByteArray key(keyLength, 'k');
    const QByteArray digestKey = QCryptographicHash::hash(key, QCryptographicHash::Sha1);
    const QByteArray message("Timestamp-Mc1700000000");
    QCOMPARE(hmacSha1Base64(key, message) == hmacSha1Base64(digestKey, message), sameAsDigestKey);
}

void tst_AccountRequest::signFixedConfig()
{
    AccountRequest request;
    // An empty request gets only the six headers; url and fields stay empty.
    ZorvaLoginManager::signRequest(request, fixedConfig());

    const Fields expected{
        {"AppId-Mc", "gryphix_app"},
        {"ClientName-Mc", "MacOSX-10.14.5-1.1.2"},
        {"DeviceId-Mc", "4B1E7C09-2D8F-5A36-B7C4-91E0F3A6D258"},
        {"InvokeId-Mc", "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b"},
        {"Timestamp-Mc", "1700000000"},
        // HMAC-SHA1 under the signing key of "AppId-Mcgryphix_appClientName-McMacOSX-..."
        // with the five pairs in this order, computed apart from this code.
        {"Sign-Mc", "FgWCeiSLA5LTAefWA190XIrfZKM="},
    };
    QCOMPARE(request.headers, expected);
    QVERIFY(request.formFields.isEmpty());
    QVERIFY(request.url.isEmpty());
}

// Different URLs and form fields give the same Sign-Mc, while changing one character of the invoke
// id changes it, so only the header values are signed.
void tst_AccountRequest::signatureCoversOnlyHeaders()
{
    AccountRequest login;
    login.url = "https://a.example/apis/apprest/v1/user_login";
    login.formFields = {{"password", "one"}};
    AccountRequest logout;
    logout.url = "https://b.example/apis/apprest/v1/logout";
    logout.formFields = {{"token", "two"}};
    ZorvaLoginManager::signRequest(login, fixedConfig());
    ZorvaLoginManager::signRequest(logout, fixedConfig());
    QCOMPARE(login.headers.value("Sign-Mc"), logout.headers.value("Sign-Mc"));

    AccountRequestConfig otherCall = fixedConfig();
    otherCall.invokeId = "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6c";
    AccountRequest again;
    ZorvaLoginManager::signRequest(again, otherCall);
    QVERIFY(again.headers.value("Sign-Mc") != login.headers.value("Sign-Mc"));
}

void tst_AccountRequest::makeRequestConfig()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const AccountRequestConfig first = ZorvaLoginManager::makeRequestConfig();
    const AccountRequestConfig second = ZorvaLoginManager::makeRequestConfig();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QCOMPARE(first.clientName, QString("MacOSX-10.14.5-1.1.2"));
    QCOMPARE(first.deviceId, QString("4B1E7C09-2D8F-5A36-B7C4-91E0F3A6D258"));
    QCOMPARE(first.appId, QString("gryphix_app"));
    QCOMPARE(first.signKey, QString("7f3c1a52-9e04-4b6d-a8e1-2c5b90d4e7a3"));
    // The pattern allows only digits with no leading zero; the bounds check then rules out a
    // millisecond count, which would exceed after.
    QVERIFY(QRegularExpression("^[1-9][0-9]*$").match(first.timestamp).hasMatch());
    QVERIFY(first.timestamp.toLongLong() >= before && first.timestamp.toLongLong() <= after);
    const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    QVERIFY2(uuid.match(first.invokeId).hasMatch(), qPrintable(first.invokeId));
    // Each call draws its own lower-case UUID for the invoke id.
    QVERIFY(first.invokeId != second.invokeId);
}

void tst_AccountRequest::signedPostReachesService()
{
    const AccountRequest request = signedRequest(
        SendCodePath,
        {{"areaCode", "86"}, {"lang", "zh_CN"}, {"phone", "13800000000"}, {"smsType", "2"}});
    const ResponseResult result = postAndWait(request);
    QCOMPARE(result.networkError, 0);
    // The service checks every "-Mc" header and the signature before it answers 0.
    QCOMPARE(ZorvaLoginManager::parseResponse(QString::fromUtf8(result.body), 0).code, 0);

    const QJsonArray requests = m_service.requests();
    QCOMPARE(requests.size(), 1);
    // The service keys headers by lower-case name, so each signed header is looked up under its
    // lower-cased name.
    const QJsonObject headers = requests.at(0).toObject().value("headers").toObject();
    for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header)
        QCOMPARE(headers.value(header.key().toLower()).toString(), header.value());
    QCOMPARE(headers.value("content-type").toString(),
             QString("application/x-www-form-urlencoded"));
}

void tst_AccountRequest::formBody_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("rawBody");

    // Pairs are joined in QMap key order, which compares UTF-16 code units: "B" (66) sorts before
    // "a" (97) and "b" (98).
    QTest::newRow("key order") << Fields{{"userName", "ada"}, {"password", "pw"}}
                               << "password=pw&userName=ada";
    QTest::newRow("upper case sorts first")
        << Fields{{"b", "1"}, {"B", "2"}, {"a", "3"}} << "B=2&a=3&b=1";
    // Each of & = + % and space is percent-encoded, space as %20 rather than +, in keys as in
    // values; other characters go as their UTF-8 bytes.
    QTest::newRow("separators in a value") << Fields{{"password", "a&b=c+d%e f"}, {"userName", "u"}}
                                           << "password=a%26b%3Dc%2Bd%25e%20f&userName=u";
    QTest::newRow("separators in a key") << Fields{{"a b&c=", "x"}} << "a%20b%26c%3D=x";
    QTest::newRow("unicode") << Fields{{"password", "密码ü"}}
                             << "password=%E5%AF%86%E7%A0%81%C3%BC";
    // An empty value keeps its "key=", and no fields give an empty body.
    QTest::newRow("empty value") << Fields{{"srandom", ""}, {"userName", "u"}}
                                 << "srandom=&userName=u";
    QTest::newRow("no fields") << Fields{} << "";
}

void tst_AccountRequest::formBody()
{
    QFETCH(Fields, fields);
    QFETCH(QString, rawBody);

    QCOMPARE(postAndWait(signedRequest(SendCodePath, fields)).networkError, 0);

    const QJsonArray requests = m_service.requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject seen = requests.at(0).toObject();
    QCOMPARE(seen.value("rawBody").toString(), rawBody);
    // Content-Length counts the bytes of the encoded body, which is all ASCII after
    // percent-encoding.
    QCOMPARE(seen.value("headers").toObject().value("content-length").toString(),
             QString::number(rawBody.toUtf8().size()));
    // What the service decodes is exactly what was sent, field by field, in key order.
    QCOMPARE(seen.value("fields").toArray(), pairsOf(fields));
}

void tst_AccountRequest::timeOutIsNeverSuccess_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("get");
    QTest::newRow("POST, no answer") << "late" << false;
    QTest::newRow("POST, half an answer") << "partial" << false;
    QTest::newRow("GET, no answer") << "late" << true;
}

// In both modes the service holds its reply for 3500 ms, and "partial" sends part of it first;
// each case expects the manager to cancel the request, reported as OperationCanceledError, and
// still to call back within the 10 s wait.
void tst_AccountRequest::timeOutIsNeverSuccess()
{
    QFETCH(QString, mode);
    QFETCH(bool, get);

    QVERIFY(m_service.setMode({{"mode", mode}, {"delayMs", 3500}}));
    const ResponseResult result =
        get ? getAndWait(signedRequest(VcodePath, {}))
            : postAndWait(signedRequest(SendCodePath, {{"areaCode", "86"},
                                                       {"lang", "zh_CN"},
                                                       {"phone", "13800000000"},
                                                       {"smsType", "2"}}));
    QCOMPARE(result.networkError, int(QNetworkReply::OperationCanceledError));
    // Whatever body comes with a cancelled request holds no "code" member, so it cannot parse as
    // the success code 0.
    QVERIFY(!result.body.contains("\"code\""));
    QVERIFY(ZorvaLoginManager::parseResponse(QString::fromUtf8(result.body), 0).code != 0);
    // Exactly one request reached the service, so a timeout is not retried.
    QCOMPARE(m_service.requests().size(), 1);
}

void tst_AccountRequest::httpErrorCarriesErrorText_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << "http404" << int(QNetworkReply::ContentNotFoundError) << "Not Found";
    QTest::newRow("500") << "http500" << int(QNetworkReply::InternalServerError)
                         << "Internal Server Error";
}

void tst_AccountRequest::httpErrorCarriesErrorText()
{
    QFETCH(QString, mode);
    QFETCH(int, networkError);
    QFETCH(QString, reason);

    // The service sends a success-looking JSON body with the error status.
    QVERIFY(m_service.setMode({{"mode", mode}}));
    const ResponseResult result = postAndWait(signedRequest(SendCodePath, {{"phone", "1"}}));
    // The HTTP status becomes the matching QNetworkReply error, 404 as ContentNotFoundError and
    // 500 as InternalServerError, and the body carries the reason phrase in place of the service's
    // JSON.
    QCOMPARE(result.networkError, networkError);
    QVERIFY2(QString::fromUtf8(result.body).contains(reason), result.body.constData());
    QVERIFY(!result.body.contains("\"code\""));
}

void tst_AccountRequest::refusedConnection()
{
    // Listening on port 0 picks a free port; closing it leaves a port nothing listens on, so the
    // connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    AccountRequest request;
    request.url = QString("http://127.0.0.1:%1%2").arg(closedPort).arg(SendCodePath);
    ZorvaLoginManager::signRequest(request, ZorvaLoginManager::makeRequestConfig());
    const ResponseResult post = postAndWait(request);
    QCOMPARE(post.networkError, int(QNetworkReply::ConnectionRefusedError));
    // A failed POST still hands its callback a body, which is expected to hold error text.
    QVERIFY(!post.body.isEmpty());
    const ResponseResult get = getAndWait(request);
    QCOMPARE(get.networkError, int(QNetworkReply::ConnectionRefusedError));
}

// The service answers with a success status but an HTML page: the network error stays 0 while
// parseResponse reports -1, so the reply is not read as success.
void tst_AccountRequest::nonJsonReplyIsNotSuccess()
{
    QVERIFY(m_service.setMode({{"mode", "nonjson"}}));
    const ResponseResult result = postAndWait(signedRequest(SendCodePath, {{"phone", "1"}}));
    QCOMPARE(result.networkError, 0);
    QVERIFY(result.body.startsWith("<html>"));
    QCOMPARE(ZorvaLoginManager::parseResponse(QString::fromUtf8(result.body), 0).code, -1);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which is enough for the event loop and network
// access these tests use.
QTEST_GUILESS_MAIN(tst_AccountRequest)
#include "tst_accountrequest.moc"
