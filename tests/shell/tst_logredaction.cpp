#include "logredaction.h"

#include <QtTest>

class tst_LogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void redactSecrets_data();
    void redactSecrets();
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
    QTest::newRow("key spelled with escapes") << R"({"pass\u0077ord":"hunter2"})"
                                              << R"({"password":"***"})";
    QTest::newRow("other keys untouched") << R"({"passwords":"x","tokens":["y"]})"
                                          << R"({"passwords":"x","tokens":["y"]})";
}

void tst_LogRedaction::redactSecrets()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::redactSecrets(text, {"password", "token"}), expected);
}

QTEST_GUILESS_MAIN(tst_LogRedaction)
#include "tst_logredaction.moc"
