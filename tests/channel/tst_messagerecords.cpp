// The message records a client uses: requests carry the members Halvyn reads, and every
// outbound record read back from its own text equals the record that wrote it.

#include "outboundmessagereader.h"
#include "requestmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// fromJson yields a null document when the text is not valid JSON, and object() on it is empty, so
// a bad text fails the comparison instead of crashing.
QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class tst_MessageRecords : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void updateRequestCarriesEveryItem();
    void outboundRoundTrip();
    void versionList();
};

// Each row turns a request record into text and pairs it with the complete object expected; the
// fields are given in declaration order, starting with classKey.
void tst_MessageRecords::requests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("launch") << LaunchAppRequest{2, "u", "App", "c"}.toJson()
                            << QJsonObject{{"classKey", 2},
                                           {"UUID", "u"},
                                           {"appName", "App"},
                                           {"callbackUUID", "c"}};
    QTest::newRow("autostart") << AutostartSwitchRequest{4, "u", true}.toJson()
                               << QJsonObject{
                                      {"classKey", 4}, {"UUID", "u"}, {"isPowerBoot", true}};
    QTest::newRow("captcha") << CaptchaRequest{8, "u", 0}.toJson()
                             << QJsonObject{{"classKey", 8}, {"UUID", "u"}, {"verifyType", 0}};
    QTest::newRow("login") << LoginRequest{9, "u", "ada", "pw", "v"}.toJson()
                           << QJsonObject{{"classKey", 9},
                                          {"UUID", "u"},
                                          {"userName", "ada"},
                                          {"password", "pw"},
                                          {"verifyCode", "v"}};
    QTest::newRow("uninstall") << AppNameRequest{24, "u", "App"}.toJson()
                               << QJsonObject{{"classKey", 24}, {"UUID", "u"}, {"appName", "App"}};
    // This request has no UUID member; callbackUUID is its only identifier.
    QTest::newRow("copy") << AppCopyRequest{25, "A_Duplicate1", "c"}.toJson()
                          << QJsonObject{{"classKey", 25},
                                         {"appName", "A_Duplicate1"},
                                         {"callbackUUID", "c"}};
    QTest::newRow("plain") << PlainRequest{17, "u"}.toJson()
                           << QJsonObject{{"classKey", 17}, {"UUID", "u"}};
}

void tst_MessageRecords::requests()
{
    QFETCH(QString, text);
    QFETCH(QJsonObject, expected);
    // Requests are written compactly; a line break here would mean the indented layout is being
    // used.
    QVERIFY(!text.contains(QLatin1Char('\n')));
    // Comparing whole objects also rejects extra members and values of the wrong JSON type.
    QCOMPARE(parsed(text), expected);
}

void tst_MessageRecords::updateRequestCarriesEveryItem()
{
    // Two items, with the second one checked, to show every item is written with its own five
    // members and not only the first.
    const UpdateAppsRequest request{
        1, "u", {{"A", "1.0", "ab", "http://h/A.zip", "c1"}, {"B", "2", "cd", "http://h/B", "c2"}}};
    const QJsonObject object = parsed(request.toJson());
    QCOMPARE(object.value("classKey").toInt(), 1);
    QCOMPARE(object.value("UUID").toString(), "u");
    const QJsonArray items = object.value("updateList").toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(1).toObject(), (QJsonObject{{"appName", "B"},
                                                  {"appVersion", "2"},
                                                  {"appFileMD5", "cd"},
                                                  {"appURL", "http://h/B"},
                                                  {"callbackUUID", "c2"}}));
}

void tst_MessageRecords::outboundRoundTrip()
{
    // Writing, reading back and writing again must give the same text, so the reader has to
    // recover every member that the writer emits.
    const GenericReply reply{24, "u", 1};
    const GenericReply replyBack = readGenericReply(parsed(reply.toJson()));
    QCOMPARE(replyBack.toJson(), reply.toJson());
    // Past 2^31, where an int would wrap.
    const ProgressMessage progress{18, "App", 5000000000LL, 6000000000LL, 83, "c"};
    QCOMPARE(readProgressMessage(parsed(progress.toJson())).toJson(), progress.toJson());
    const ResultMessage result{19, "App", 3, "c"};
    QCOMPARE(readResultMessage(parsed(result.toJson())).toJson(), result.toJson());
    const LaunchedApp closed{20, "c", "App"};
    QCOMPARE(readLaunchedApp(parsed(closed.toJson())).toJson(), closed.toJson());
    const AutostartReply autostart{21, true, "u"};
    QCOMPARE(readAutostartReply(parsed(autostart.toJson())).toJson(), autostart.toJson());
    const UserInfoMessage user{22, "u", "Ada", true, "a@b", "123", "id7", "44", true};
    QCOMPARE(readUserInfoMessage(parsed(user.toJson())).toJson(), user.toJson());
    const ErrorNotice notice{23, 4, 1};
    QCOMPARE(readErrorNotice(parsed(notice.toJson())).toJson(), notice.toJson());
    const LanguageReply language{27, 2, "u"};
    QCOMPARE(readLanguageReply(parsed(language.toJson())).toJson(), language.toJson());
    const CaptchaMessage captcha{8, "aGk=", 0, "u"};
    QCOMPARE(readCaptchaMessage(parsed(captcha.toJson())).toJson(), captcha.toJson());
}

void tst_MessageRecords::versionList()
{
    // Built by hand in the shape of a version list reply, with one entry having an empty version
    // and a status of 0.
    const QJsonObject reply{
        {"classKey", 17},
        {"UUID", "u"},
        {"versionList",
         QJsonArray{QJsonObject{{"appName", "A"}, {"appVersion", "1"}, {"status", 1}},
                    QJsonObject{{"appName", "B"}, {"appVersion", ""}, {"status", 0}}}}};
    const QVector<VersionListEntry> entries = readVersionList(reply);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).appName, "A");
    QCOMPARE(entries.at(0).appVersion, "1");
    QCOMPARE(entries.at(0).status, 1);
    // Zero and empty values are read as they are and not skipped.
    QCOMPARE(entries.at(1).status, 0);
    // An object with no versionList member gives an empty list rather than failing.
    QVERIFY(readVersionList(QJsonObject{}).isEmpty());
}

QTEST_GUILESS_MAIN(tst_MessageRecords)
#include "tst_messagerecords.moc"
