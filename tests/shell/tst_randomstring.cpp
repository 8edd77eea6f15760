/*
 * Tests randomString: the result has the requested length, including zero, and holds only ASCII
 * letters. A 5000-character result must use all 52 upper- and lower-case letters.
 */
#include "randomstring.h"

#include <QRegularExpression>
#include <QtTest>

class tst_RandomString : public QObject
{
    Q_OBJECT

private slots:
    void lettersOfTheAlphabet_data();
    void lettersOfTheAlphabet();
    void longTextUsesWholeAlphabet();
};

void tst_RandomString::lettersOfTheAlphabet_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("captcha token") << 16;
    QTest::newRow("one") << 1;
    QTest::newRow("long") << 1000;
    QTest::newRow("empty") << 0;
}

void tst_RandomString::lettersOfTheAlphabet()
{
    QFETCH(int, length);
    const QString text = randomString(length);
    QCOMPARE(text.size(), length);
    // The anchored pattern with * also accepts the empty result of the zero-length row; the text
    // is printed on failure.
    QVERIFY2(QRegularExpression("^[a-zA-Z]*$").match(text).hasMatch(), qPrintable(text));
}

void tst_RandomString::longTextUsesWholeAlphabet()
{
    const QString text = randomString(5000);
    QSet<QChar> letters(text.begin(), text.end());
    // 52 is 26 lower-case plus 26 upper-case letters, so a narrower alphabet fails here.
    QCOMPARE(letters.size(), 52);
}

QTEST_GUILESS_MAIN(tst_RandomString)
#include "tst_randomstring.moc"
