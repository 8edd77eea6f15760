/*
 * Checks the JSON that each outbound message record writes. members_data pairs each record's
 * toJson text with the complete object it must parse to. indentedLayout pins the exact text,
 * emptyStringsStayPresent requires a default record to still write all of its members, and
 * byteCountsBeyond32Bits requires 64-bit byte counts to survive parsing. The records are plain
 * aggregates whose fields are filled in declaration order.
 */
#include "outboundmessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_OutboundMessages : public QObject
{
    Q_OBJECT

private slots:
    void members_data();
    void members();
    void indentedLayout();
    void emptyStringsStayPresent();
    void byteCountsBeyond32Bits();
};

void tst_OutboundMessages::members_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QJsonObject>("expected");

    // 255 checks that a classKey is written as given, even one outside the listed kinds.
    QTest::newRow("generic reply")
        << GenericReply{255, "u-1", 1}.toJson()
        << QJsonObject{{"classKey", 255}, {"UUID", "u-1"}, {"retCode", 1}};
    // A default GenericReply writes zero, an empty UUID and zero, and still writes all three
    // members.
    QTest::newRow("not-JSON reply")
        << GenericReply{}.toJson() << QJsonObject{{"classKey", 0}, {"UUID", ""}, {"retCode", 0}};
    QTest::newRow("captcha") << CaptchaMessage{8, "iVBORw0KGgo=", 2, "u-2"}.toJson()
                             << QJsonObject{{"classKey", 8},
                                            {"verifyCode", "iVBORw0KGgo="},
                                            {"verifyType", 2},
                                            {"UUID", "u-2"}};
    QTest::newRow("register") << RegisterReply{10, 404, 1, "u-3"}.toJson()
                              << QJsonObject{{"classKey", 10},
                                             {"retCode", 404},
                                             {"registerType", 1},
                                             {"UUID", "u-3"}};
    // Fields in order: classKey, appName, offset, totalSize, percent, and a callback id that is
    // written as "UUID".
    QTest::newRow("progress") << ProgressMessage{18, "GryphixArenox", 512, 1024, 50, "c-1"}.toJson()
                              << QJsonObject{{"classKey", 18}, {"appName", "GryphixArenox"},
                                             {"offset", 512},  {"totalSize", 1024},
                                             {"percent", 50},  {"UUID", "c-1"}};
    QTest::newRow("result") << ResultMessage{19, "GryphixArenox", 3, "c-2"}.toJson()
                            << QJsonObject{{"classKey", 19},
                                           {"appName", "GryphixArenox"},
                                           {"result", 3},
                                           {"UUID", "c-2"}};
    // The second field is the callback and the third is the app name; the JSON writes the callback
    // as "UUID".
    QTest::newRow("app closed") << LaunchedApp{20, "cb-7", "Tessil"}.toJson()
                                << QJsonObject{
                                       {"classKey", 20}, {"appName", "Tessil"}, {"UUID", "cb-7"}};
    QTest::newRow("autostart on") << AutostartReply{21, true, "u-4"}.toJson()
                                  << QJsonObject{
                                         {"classKey", 21}, {"isPowerBoot", true}, {"UUID", "u-4"}};
    QTest::newRow("autostart off")
        << AutostartReply{21, false, "u-5"}.toJson()
        << QJsonObject{{"classKey", 21}, {"isPowerBoot", false}, {"UUID", "u-5"}};
    // Only the strings and active are set; classKey 22 and innerEmail false come from the record's
    // defaults, as the expected object shows.
    UserInfoMessage account;
    account.UUID = "u-6";
    account.nickName = "Nia";
    account.active = true;
    account.email = "nia@example.org";
    account.phoneNumber = "13800000000";
    account.userID = "100234";
    account.areaCode = "86";
    QTest::newRow("user info") << account.toJson()
                               << QJsonObject{{"classKey", 22},
                                              {"UUID", "u-6"},
                                              {"nickName", "Nia"},
                                              {"active", true},
                                              {"email", "nia@example.org"},
                                              {"phoneNumber", "13800000000"},
                                              {"userID", "100234"},
                                              {"areaCode", "86"},
                                              {"innerEmail", false}};
    // An error notice has no UUID member, only its kind and two codes.
    QTest::newRow("error notice") << ErrorNotice{23, 0, 1}.toJson()
                                  << QJsonObject{
                                         {"classKey", 23}, {"errorCode", 0}, {"errorType", 1}};
    QTest::newRow("language") << LanguageReply{27, 2, "u-7"}.toJson()
                              << QJsonObject{
                                     {"classKey", 27}, {"languageCode", 2}, {"UUID", "u-7"}};
}

// Comparing whole objects checks the member names, that no member is missing or extra, and
// the JSON type of each value (true is not 1, "1" is not 1).
void tst_OutboundMessages::members()
{
    QFETCH(QString, json);
    QFETCH(QJsonObject, expected);

    // Checking the parse error first shows a malformed text as a parse failure instead of as a
    // mismatch of empty objects.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    QCOMPARE(document.object(), expected);
}

void tst_OutboundMessages::indentedLayout()
{
    const GenericReply reply{1, "abc", 1};
    // The layout is Qt's: four-space indent, members sorted by name, so "UUID" comes before
    // "classKey", and a trailing newline.
    QCOMPARE(reply.toJson(), QString("{\n"
                                     "    \"UUID\": \"abc\",\n"
                                     "    \"classKey\": 1,\n"
                                     "    \"retCode\": 1\n"
                                     "}\n"));
    const ErrorNotice notice{23, 5, 1};
    QCOMPARE(notice.toJson(), QString("{\n"
                                      "    \"classKey\": 23,\n"
                                      "    \"errorCode\": 5,\n"
                                      "    \"errorType\": 1\n"
                                      "}\n"));
}

void tst_OutboundMessages::emptyStringsStayPresent()
{
    const QJsonObject info = QJsonDocument::fromJson(UserInfoMessage{}.toJson().toUtf8()).object();
    // The nine members are classKey, UUID, nickName, active, email, phoneNumber, userID, areaCode
    // and innerEmail, with none dropped for being empty or false.
    QCOMPARE(info.size(), 9);
    QCOMPARE(info.value("classKey"), QJsonValue(22));
    for (const char *member : {"UUID", "nickName", "email", "phoneNumber", "userID", "areaCode"})
        QCOMPARE(info.value(member), QJsonValue(""));
    QCOMPARE(info.value("active"), QJsonValue(false));
    QCOMPARE(info.value("innerEmail"), QJsonValue(false));
}

void tst_OutboundMessages::byteCountsBeyond32Bits()
{
    // 6442450944 is 6 × 2^30, which is above 2^32 = 4294967296, so a 32-bit count could not hold
    // it.
    const qint64 total = Q_INT64_C(6442450944); // 6 GiB
    const QJsonObject progress =
        QJsonDocument::fromJson(
            ProgressMessage{18, "a", total - 1, total, 99, "c"}.toJson().toUtf8())
            .object();
    // JSON numbers parse as double, which holds integers below 2^53 exactly, so converting back
    // must give the same count.
    QCOMPARE(qint64(progress.value("offset").toDouble()), total - 1);
    QCOMPARE(qint64(progress.value("totalSize").toDouble()), total);
}

QTEST_APPLESS_MAIN(tst_OutboundMessages)
#include "tst_outboundmessages.moc"
