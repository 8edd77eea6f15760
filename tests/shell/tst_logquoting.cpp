/*
 * Checks that quotedForLog gives exactly the text that QDebug's default quoting gives for a
 * QString. One data-driven slot compares the two, row by row. The rows cover empty text, JSON,
 * backslashes, control characters, non-Latin text, surrogate pairs that are and are not printable,
 * lone surrogates and the string from everyCodeUnit.
 */
#include "logquoting.h"
#include "testtext.h"

#include <QDebug>
#include <QtTest>

namespace {

// With nospace, QDebug adds no trailing space, so out holds only the quoted string with its quote
// marks.
QString quotedByQDebug(const QString &text)
{
    QString out;
    QDebug(&out).nospace() << text;
    return out;
}

// Builds a string from whole code points. fromUcs4 turns each one above 0xFFFF into a surrogate
// pair, e.g. 0x1F600 becomes two QChar units.
QString fromCodePoints(std::initializer_list<char32_t> codes)
{
    QString text;
    for (const char32_t code : codes)
        text += QString::fromUcs4(&code, 1);
    return text;
}

} // namespace

// The log lines of every message must read exactly as they did when qDebug() quoted them.
class tst_LogQuoting : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQDebug_data();
    void sameAsQDebug();
};

void tst_LogQuoting::sameAsQDebug_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("request") << QStringLiteral(R"({"classKey":27,"UUID":"c0-1"})");
    QTest::newRow("indented reply")
        << QStringLiteral("{\n    \"UUID\": \"c0-1\",\n    \"classKey\": 27\n}\n");
    QTest::newRow("backslashes") << QStringLiteral(R"(C:\Zorva\a\"b)");
    QTest::newRow("named escapes") << QStringLiteral("\b\f\n\r\t");
    // Letters that are also hex digits follow each control character, so both quoters must agree
    // on where an escape ends.
    QTest::newRow("hex digits after an escape") << QString::fromUtf16(u"\u0001abc\u007fF0");
    QTest::newRow("Chinese") << QStringLiteral("断开连接 不是 JSON");
    QTest::newRow("printable pair") << fromCodePoints({0x1F600, 'x'});
    QTest::newRow("pair not printable") << fromCodePoints({0xE0001, 0xF0000, 0x10FFFF, '1'});
    // None of the three surrogates has a partner: a high one before a letter, a low one after it,
    // and a high one at the very end.
    QTest::newRow("lone surrogates")
        << QString(QChar(0xd83d)) + "a" + QChar(0xde00) + QChar(0xdbff);
    QTest::newRow("every code unit") << everyCodeUnit();
}

void tst_LogQuoting::sameAsQDebug()
{
    QFETCH(QString, text);
    QCOMPARE(quotedForLog(text), quotedByQDebug(text));
}

QTEST_APPLESS_MAIN(tst_LogQuoting)
#include "tst_logquoting.moc"
