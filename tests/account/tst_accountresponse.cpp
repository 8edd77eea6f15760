/*
 * Pins down how parseResponse reads a reply body into a code, a message and an AccountUserInfo,
 * with one table row per rule. It also checks that the record's == and != see every field, since
 * the parse rows compare whole records.
 */
#include "accountresponse.h"
#include "accountuserinfoprinter.h"
#include "zorvaloginmanager.h"

#include <QtTest>

#include <functional>
#include <limits>

// Registers AccountUserInfo with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(AccountUserInfo)

namespace {

using Edit = std::function<void(AccountUserInfo &)>;

// Starts from a default record and applies one edit, so each row states only the fields it expects
// filled.
AccountUserInfo userWith(const Edit &edit)
{
    AccountUserInfo user;
    edit(user);
    return user;
}

// Every field differs from its empty value and from every other field.
const char FullData[] =
    R"({"nick_name":"Ada","cookie_name":"zq_session","cookie_key":"ck1",)"
    R"("active":true,"email":"ada@example.com","token":"tok1",)"
    R"("validity":2592000,"user_id":"10001","register_phone":"13800000000",)"
    R"("area_code":"86","inner_email":true,"subscription":true,"vipLevel":"3"})";

// Matches FullData field by field; the two must change together.
AccountUserInfo fullUser()
{
    AccountUserInfo user;
    user.nick_name = "Ada";
    user.cookie_name = "zq_session";
    user.cookie_key = "ck1";
    user.active = true;
    user.email = "ada@example.com";
    user.token = "tok1";
    user.validity = 2592000;
    user.user_id = "10001";
    user.register_phone = "13800000000";
    user.area_code = "86";
    user.inner_email = true;
    user.subscription = true;
    user.vipLevel = "3";
    return user;
}

// Wraps a data value in a reply with code 0.
QString withData(const QString &data)
{
    return QString(R"({"code":0,"data":%1})").arg(data);
}

} // namespace

class tst_AccountResponse : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void equalitySeesEveryField_data();
    void equalitySeesEveryField();
};

void tst_AccountResponse::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("skipUserData");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<AccountUserInfo>("user");

    // The default record is the expected user in every row that fills no field.
    const AccountUserInfo none;
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();

    // A reply that is not a JSON document must never read as the success code 0.
    QTest::newRow("empty text") << "" << 0 << -1 << "" << none;
    QTest::newRow("html page") << "<html>Service Unavailable</html>" << 0 << -1 << "" << none;
    QTest::newRow("cut off") << R"({"code":0,"message":"su)" << 0 << -1 << "" << none;
    QTest::newRow("garbage after object") << R"({"code":0} trailing)" << 0 << -1 << "" << none;
    // A bare number is valid JSON but neither an object nor an array, and the row still expects
    // -1.
    QTest::newRow("bare number") << "0" << 0 << -1 << "" << none;

    QTest::newRow("only code 0") << R"({"code":0})" << 0 << 0 << "" << none;
    QTest::newRow("no code at all") << R"({"message":"hi"})" << 0 << 0 << "hi" << none;
    // An array is a document but not an object, so nothing is read and the code stays 0 rather
    // than -1.
    QTest::newRow("top-level array") << R"([{"code":5}])" << 0 << 0 << "" << none;
    // A refusal code does not stop the user record from being read out of data.
    QTest::newRow("refusal with data")
        << QString(R"({"code":1001,"message":"wrong","data":%1})").arg(FullData) << 0 << 1001
        << "wrong" << fullUser();
    QTest::newRow("negative code") << R"({"code":-3})" << 0 << -3 << "" << none;
    // A code counts only as a JSON number with a whole value inside int: 1e3 gives 1000, while
    // text, 2.5, true, null and 2147483648 all give 0.
    QTest::newRow("code written 1e3") << R"({"code":1e3})" << 0 << 1000 << "" << none;
    QTest::newRow("code as text 0") << R"({"code":"0"})" << 0 << 0 << "" << none;
    QTest::newRow("code as text 7") << R"({"code":"7"})" << 0 << 0 << "" << none;
    QTest::newRow("code 2.5") << R"({"code":2.5})" << 0 << 0 << "" << none;
    QTest::newRow("code true") << R"({"code":true})" << 0 << 0 << "" << none;
    QTest::newRow("code null") << R"({"code":null})" << 0 << 0 << "" << none;
    QTest::newRow("code int max") << R"({"code":2147483647})" << 0 << intMax << "" << none;
    QTest::newRow("code above int max") << R"({"code":2147483648})" << 0 << 0 << "" << none;
    QTest::newRow("code int min") << R"({"code":-2147483648})" << 0 << intMin << "" << none;
    QTest::newRow("code below int min") << R"({"code":-2147483649})" << 0 << 0 << "" << none;
    // A message that is not a JSON string is read as empty; Unicode text comes through unchanged.
    QTest::newRow("message number") << R"({"code":4,"message":12})" << 0 << 4 << "" << none;
    QTest::newRow("message unicode") << R"({"message":"登录成功"})" << 0 << 0 << "登录成功" << none;

    QTest::newRow("full data") << withData(FullData) << 0 << 0 << "" << fullUser();
    // A nonzero skipUserData leaves the user empty but still yields the code and message.
    QTest::newRow("full data skipped")
        << QString(R"({"code":3,"message":"m","data":%1})").arg(FullData) << 1 << 3 << "m" << none;
    // data must be an object; null, an array (even one holding a full record) or a string leave
    // the user empty.
    QTest::newRow("data null") << withData("null") << 0 << 0 << "" << none;
    QTest::newRow("data array") << withData(QString("[%1]").arg(FullData)) << 0 << 0 << "" << none;
    QTest::newRow("data text") << withData(R"("x")") << 0 << 0 << "" << none;

    // validity is cut toward zero, 30.9 to 30 and -2.5 to -2, and held within int, so 1e12 becomes
    // 2147483647 and -1e12 becomes the int minimum.
    QTest::newRow("validity 30.9") << withData(R"({"validity":30.9})") << 0 << 0 << ""
                                   << userWith([](AccountUserInfo &u) { u.validity = 30; });
    QTest::newRow("validity -2.5") << withData(R"({"validity":-2.5})") << 0 << 0 << ""
                                   << userWith([](AccountUserInfo &u) { u.validity = -2; });
    // validity given as text is ignored.
    QTest::newRow("validity as text") << withData(R"({"validity":"30"})") << 0 << 0 << "" << none;
    QTest::newRow("validity huge") << withData(R"({"validity":1e12})") << 0 << 0 << ""
                                   << userWith([=](AccountUserInfo &u) { u.validity = intMax; });
    QTest::newRow("validity huge negative")
        << withData(R"({"validity":-1e12})") << 0 << 0 << ""
        << userWith([=](AccountUserInfo &u) { u.validity = intMin; });
    // Flags are read only from JSON booleans, so 1 and "true" leave them false; false equals the
    // default, so that row expects none.
    QTest::newRow("active 1") << withData(R"({"active":1})") << 0 << 0 << "" << none;
    QTest::newRow("active as text") << withData(R"({"active":"true"})") << 0 << 0 << "" << none;
    QTest::newRow("inner_email as text")
        << withData(R"({"inner_email":"true"})") << 0 << 0 << "" << none;
    QTest::newRow("subscription false")
        << withData(R"({"subscription":false})") << 0 << 0 << "" << none;
    // String fields take only JSON strings; a number leaves them empty.
    QTest::newRow("user_id number") << withData(R"({"user_id":10001})") << 0 << 0 << "" << none;
    QTest::newRow("vipLevel number") << withData(R"({"vipLevel":3})") << 0 << 0 << "" << none;
}

void tst_AccountResponse::parse()
{
    QFETCH(QString, text);
    QFETCH(int, skipUserData);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(AccountUserInfo, user);

    const AccountResponse response = ZorvaLoginManager::parseResponse(text, skipUserData);
    QCOMPARE(response.code, code);
    QCOMPARE(response.message, message);
    // On a mismatch QCOMPARE prints both records through the toString of accountuserinfoprinter.h.
    QCOMPARE(response.user, user);
}

// The tests compare whole records; a field that equality skipped would hide a wrong parse.
void tst_AccountResponse::equalitySeesEveryField_data()
{
    QTest::addColumn<AccountUserInfo>("changed");
    // Each row moves one field off its default; the flags are set true because their default is
    // false, as the subscription row of parse_data shows.
    QTest::newRow("nick_name") << userWith([](AccountUserInfo &u) { u.nick_name = "x"; });
    QTest::newRow("cookie_name") << userWith([](AccountUserInfo &u) { u.cookie_name = "x"; });
    QTest::newRow("cookie_key") << userWith([](AccountUserInfo &u) { u.cookie_key = "x"; });
    QTest::newRow("active") << userWith([](AccountUserInfo &u) { u.active = true; });
    QTest::newRow("email") << userWith([](AccountUserInfo &u) { u.email = "x"; });
    QTest::newRow("token") << userWith([](AccountUserInfo &u) { u.token = "x"; });
    QTest::newRow("validity") << userWith([](AccountUserInfo &u) { u.validity = 1; });
    QTest::newRow("user_id") << userWith([](AccountUserInfo &u) { u.user_id = "x"; });
    QTest::newRow("register_phone") << userWith([](AccountUserInfo &u) { u.register_phone = "x"; });
    QTest::newRow("area_code") << userWith([](AccountUserInfo &u) { u.area_code = "x"; });
    QTest::newRow("inner_email") << userWith([](AccountUserInfo &u) { u.inner_email = true; });
    QTest::newRow("subscription") << userWith([](AccountUserInfo &u) { u.subscription = true; });
    QTest::newRow("vipLevel") << userWith([](AccountUserInfo &u) { u.vipLevel = "x"; });
}

void tst_AccountResponse::equalitySeesEveryField()
{
    QFETCH(AccountUserInfo, changed);
    // Both operators are tested, since != may be written apart from ==; the last check shows that
    // a copy of a record compares equal to it.
    QVERIFY(!(changed == AccountUserInfo()));
    QVERIFY(changed != AccountUserInfo());
    const AccountUserInfo copy = changed;
    QVERIFY(copy == changed);
}

// No GUI is needed, so a QCoreApplication runs the tests.
QTEST_GUILESS_MAIN(tst_AccountResponse)
#include "tst_accountresponse.moc"
