/*
 * Tests redactSecrets and cappedForLog. redactSecrets replaces the values of named keys with "***"
 * in JSON text. cappedForLog shortens long text to MaxLoggedChars followed by a note of the full
 * length. The expected strings show three cases: valid JSON with a matching key comes back compact
 * with keys sorted, valid JSON without one comes back as given, and cut-off or malformed text
 * keeps its layout with only the value after a matching key replaced. Key names match exactly, so
 * "passwords" and "tokens" stay.
 */
#include "logredaction.h"

#include <QtTest>

class tst_LogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void redactSecrets_data();
    void redactSecrets();
    void cappedForLog_data();
    void cappedForLog();
};

void tst_LogRedaction::redactSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not JSON, names a key") << "password=hunter2"
                                           << "password=hunter2";
    QTest::newRow("JSON without a key") << R"({ "user": "ada" })"
                                        << R"({ "user": "ada" })";
    QTest::newRow("key as a value only") << R"({"field": "password"})"
                                         << R"({"field": "password"})";
    QTest::newRow("top level") << R"({"user":"ada","password":"hunter2"})"
                               << R"({"password":"***","user":"ada"})";
    QTest::newRow("every key, nested in arrays")
        << R"([{"data":{"token":"t1"}},{"password":7}])"
        << R"([{"data":{"token":"***"}},{"password":"***"}])";
    // The key is compared after JSON decoding, so an escaped spelling still matches, and the
    // output carries the decoded name.
    QTest::newRow("key spelled with escapes") << R"({"pass\u0077ord":"hunter2"})"
                                              << R"({"password":"***"})";
    QTest::newRow("other keys untouched") << R"({"passwords":"x","tokens":["y"]})"
                                          << R"({"passwords":"x","tokens":["y"]})";
    // The escaped quote inside the value does not end it early: the whole string value becomes
    // "***" and the rest keeps its form.
    QTest::newRow("cut-off JSON") << R"({"classKey":9,"password":"hun\"ter2","userName":"ada")"
                                  << R"({"classKey":9,"password":"***","userName":"ada")";
    // When the text ends inside the value, the replacement is still closed with a quote.
    QTest::newRow("cut off inside the password") << R"({"classKey":9, "password" : "hunt)"
                                                 << R"({"classKey":9, "password" : "***")";
    // A non-string value in malformed text is replaced by the string "***" as well, as with the
    // number 7 in the nested row.
    QTest::newRow("malformed, number value") << R"({"token": 12345, })"
                                             << R"({"token": "***", })";
}

void tst_LogRedaction::redactSecrets()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Both keys are redacted in every row, so a row without one of them checks that it is left
    // alone.
    QCOMPARE(::redactSecrets(text, {"password", "token"}), expected);
}

void tst_LogRedaction::cappedForLog_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << 10 << false;
    // Boundary: text of exactly MaxLoggedChars is kept whole, and one more character makes it cut.
    QTest::newRow("exactly the cap") << MaxLoggedChars << false;
    QTest::newRow("one more") << MaxLoggedChars + 1 << true;
    QTest::newRow("16 MiB") << 16 * 1024 * 1024 << true;
}

void tst_LogRedaction::cappedForLog()
{
    QFETCH(int, length);
    QFETCH(bool, cut);
    // The text is one repeated character, so only its length matters to the result.
    const QString text(length, QChar(0x01));
    const QString logged = ::cappedForLog(text);
    if (!cut) {
        QCOMPARE(logged, text);
        return;
    }
    QVERIFY(logged.startsWith(text.left(MaxLoggedChars)));
    // Only the note with the original length follows the kept prefix, e.g. " ... (16777216
    // characters)" for the 16 MiB row.
    QCOMPARE(logged.mid(MaxLoggedChars), QString(" ... (%1 characters)").arg(length));
}

QTEST_GUILESS_MAIN(tst_LogRedaction)
#include "tst_logredaction.moc"
