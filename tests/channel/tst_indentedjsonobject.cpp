/*
 * Checks that IndentedJsonObject, filled by chained add calls and rendered by toString, gives
 * exactly the text that QJsonDocument writes in Indented mode for the same members. Each test
 * builds the object both ways and compares the two strings. The rows cover string escaping,
 * including invalid UTF-16, double formatting at the edges of exact integers and non-finite
 * values, and the ordering of member names.
 */
#include "indentedjsonobject.h"
#include "testtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Reference text: toJson returns UTF-8 bytes, which are decoded so both sides are compared as
// QString.
QString withQt(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

// Clients and the protocol's documented samples see Qt's layout byte for byte; the writer
// must never drift from it, whatever the text or number.
class tst_IndentedJsonObject : public QObject
{
    Q_OBJECT

private slots:
    void sameTextAsQt_data();
    void sameTextAsQt();
    void numbersAsQt_data();
    void numbersAsQt();
    void membersSortedByName();
};

void tst_IndentedJsonObject::sameTextAsQt_data()
{
    QTest::addColumn<QString>("text");
    // A null QString, which must be written just as Qt writes it.
    QTest::newRow("empty") << QString();
    QTest::newRow("plain") << QStringLiteral("c0-123");
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c\\\"");
    QTest::newRow("named escapes") << QStringLiteral("\b\f\n\r\t");
    // The explicit length of 4 keeps the embedded U+0000 and the character after it in the string.
    QTest::newRow("other control characters") << QString::fromUtf16(u"\u0001\u001f\u0000x", 4);
    QTest::newRow("delete and Latin-1") << QString::fromUtf16(u"\u007f\u0080\u00a0\u00ff");
    QTest::newRow("Chinese") << QStringLiteral("不是 JSON");
    QTest::newRow("line separators") << QString::fromUtf16(u"\u2028\u2029");
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"\U0001F600");
    // Unpaired or reversed surrogates are not valid UTF-16; these rows require the writer to treat
    // them exactly as Qt does.
    QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) + "x";
    QTest::newRow("lone low surrogate") << "x" + QString(QChar(0xde00));
    QTest::newRow("pair the wrong way round") << QString(QChar(0xde00)) + QChar(0xd83d);
    QTest::newRow("high surrogate at the end") << "x" + QString(QChar(0xd800));
    QTest::newRow("every code unit") << everyCodeUnit();
}

void tst_IndentedJsonObject::sameTextAsQt()
{
    QFETCH(QString, text);
    QCOMPARE(IndentedJsonObject().add("UUID", text).toString(), withQt({{"UUID", text}}));
}

void tst_IndentedJsonObject::numbersAsQt_data()
{
    QTest::addColumn<double>("number");
    // Up to 2^53 every integer is exact in a double; 2^53 + 1 cannot be stored, so the next row
    // above it uses + 2.
    const double twoTo53 = 9007199254740992.0;
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("small") << 512.0;
    QTest::newRow("6 GiB") << 6442450944.0;
    QTest::newRow("2^53 - 1") << twoTo53 - 1;
    QTest::newRow("2^53") << twoTo53;
    QTest::newRow("2^53 + 2") << twoTo53 + 2;
    QTest::newRow("-2^53") << -twoTo53;
    QTest::newRow("1e21") << 1e21;
    QTest::newRow("a half") << 0.5;
    QTest::newRow("tiny") << 1.25e-7;
    QTest::newRow("negative fraction") << -3.75;
    // Infinity and NaN have no JSON form; whatever Qt writes for them, the writer must write the
    // same.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::nan("");
}

void tst_IndentedJsonObject::numbersAsQt()
{
    QFETCH(double, number);
    QCOMPARE(IndentedJsonObject().add("offset", number).toString(), withQt({{"offset", number}}));
}

void tst_IndentedJsonObject::membersSortedByName()
{
    // Members are added out of order, while Qt's output is sorted by name, so the writer must
    // sort: "UUID" comes first because uppercase letters sort before lowercase ones.
    const QString written = IndentedJsonObject()
                                .add("retCode", 1)
                                .add("classKey", std::numeric_limits<int>::min())
                                .add("active", true)
                                .add("innerEmail", false)
                                .add("UUID", QStringLiteral("u"))
                                .add("percent", std::numeric_limits<int>::max())
                                .toString();
    QCOMPARE(written, withQt({{"retCode", 1},
                              {"classKey", std::numeric_limits<int>::min()},
                              {"active", true},
                              {"innerEmail", false},
                              {"UUID", "u"},
                              {"percent", std::numeric_limits<int>::max()}}));
}

QTEST_APPLESS_MAIN(tst_IndentedJsonObject)
#include "tst_indentedjsonobject.moc"
