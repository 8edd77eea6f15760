// halvynctl's pure parts: the command line, the progress lines, the words for results and the
// console's address.

#include "consoleaddress.h"
#include "invocation.h"
#include "progressrenderer.h"
#include "resultwords.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_HalvynctlParts : public QObject
{
    Q_OBJECT

private slots:
    void invocation_data();
    void invocation();
    void barLine_data();
    void barLine();
    void durationText_data();
    void durationText();
    void updateResultText_data();
    void updateResultText();
    void accountResultText();
    void consoleAddress_data();
    void consoleAddress();
};

void tst_HalvynctlParts::invocation_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<int>("timeoutSeconds");
    // With no options the port comes out as 39847 and timeoutSeconds as 0.
    QTest::newRow("plain") << QStringList{"list"} << "list" << 39847 << false << "" << 0;
    QTest::newRow("options before")
        << QStringList{"--port", "4000", "--json", "list"} << "list" << 4000 << true << "" << 0;
    // Options may also follow the positional arguments, and the MD5 passes in mixed case.
    QTest::newRow("options after")
        << QStringList{"install",   "A",   "http://h/a.zip", "0123456789ABCDEF0123456789abcdef",
                       "--version", "2.1", "--timeout",      "5"}
        << "install" << 39847 << false << "2.1" << 5;
}

void tst_HalvynctlParts::invocation()
{
    QFETCH(QStringList, arguments);
    // parseInvocation expects the program name first, as in a real argv.
    arguments.prepend("halvynctl");
    const Invocation parsed = parseInvocation(arguments);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QTEST(parsed.command, "command");
    QTEST(int(parsed.port), "port");
    QTEST(parsed.json, "json");
    QTEST(parsed.appVersion, "appVersion");
    QTEST(parsed.timeoutSeconds, "timeoutSeconds");
}

void tst_HalvynctlParts::barLine_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("expected");
    // The bar is 24 cells, so 50% fills 12; the ETA is the remaining 512 KiB at 256 KiB/s, 2
    // seconds, shown as 0:02.
    QTest::newRow("half") << qint64(512 * 1024) << qint64(1024 * 1024) << 50 << 256.0 * 1024
                          << "App [############............]  50%  512.0 KiB / 1.0 MiB  "
                             "256.0 KiB/s  ETA 0:02";
    // A rate of 0 makes both rate and ETA unknown; 10% of 24 cells is 2.4, drawn as 2, and 1000
    // bytes stay in B.
    QTest::newRow("rate unknown") << qint64(100) << qint64(1000) << 10 << 0.0
                                  << "App [##......................]  10%  100 B / 1000 B  ?/s  "
                                     "ETA ?";
    // At 100% the percent takes three characters, so one space fewer comes before it.
    QTest::newRow("done") << qint64(3) << qint64(3) << 100 << 3.0
                          << "App [########################] 100%  3 B / 3 B  3 B/s  ETA 0:00";
}

void tst_HalvynctlParts::barLine()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QFETCH(double, rate);
    QTEST(ProgressRenderer::barLine("App", offset, total, percent, rate), "expected");
}

void tst_HalvynctlParts::durationText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "0:00";
    // Under an hour, minutes then two-digit seconds: 65 gives 1:05.
    QTest::newRow("minute") << qint64(65) << "1:05";
    // From an hour on, hours come first: 3725 is 1 h 2 min 5 s, so 1:02:05.
    QTest::newRow("hour") << qint64(3725) << "1:02:05";
    // A negative count stands for unknown.
    QTest::newRow("unknown") << qint64(-1) << "?";
}

void tst_HalvynctlParts::durationText()
{
    QFETCH(qint64, seconds);
    QTEST(ProgressRenderer::durationText(seconds), "expected");
}

void tst_HalvynctlParts::updateResultText_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expected");
    // Rows check only that the text contains the phrase: 203 maps to HTTP 404, and an unlisted
    // code falls back to its number.
    QTest::newRow("installed") << 1 << "installed";
    QTest::newRow("digest") << 3 << "MD5 digest does not match";
    QTest::newRow("refused") << 0 << "refused the connection";
    QTest::newRow("not found") << 203 << "download failed: not found (HTTP 404)";
    QTest::newRow("unknown") << 12345 << "network error 12345";
}

void tst_HalvynctlParts::updateResultText()
{
    QFETCH(int, result);
    QFETCH(QString, expected);
    // On failure the full text goes to the log.
    QVERIFY2(::updateResultText(result).contains(expected), qPrintable(::updateResultText(result)));
}

void tst_HalvynctlParts::accountResultText()
{
    // Code 0 is the only exact match; the others are checked by a phrase.
    QCOMPARE(::accountResultText(0), "signed in");
    // An unrecognised code is quoted in the text.
    QVERIFY(::accountResultText(1001).contains("its code 1001"));
    QVERIFY(::accountResultText(5).contains("3 seconds"));
    QVERIFY(::accountResultText(1).contains("could not be reached"));
}

void tst_HalvynctlParts::consoleAddress_data()
{
    QTest::addColumn<QByteArray>("tokenFile");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<bool>("noted");
    // A trailing newline in the token file is dropped.
    QTest::newRow("token") << QByteArray("3f9a0c1d\n") << 39847 << "token=3f9a0c1d" << false;
    // A port other than 39847 is appended after the token.
    QTest::newRow("other port") << QByteArray("3f9a0c1d") << 4000 << "token=3f9a0c1d&port=4000"
                                << false;
    // Characters with a meaning in a URL are percent-encoded: & to %26, = to %3D, # to %23 and
    // space to %20.
    QTest::newRow("characters of a URL")
        << QByteArray("a&b=#c d") << 39847 << "token=a%26b%3D%23c%20d" << false;
    // An empty row writes no file at all; the token then stays empty and a note is set.
    QTest::newRow("no token file") << QByteArray() << 39847 << "token=" << true;
}

void tst_HalvynctlParts::consoleAddress()
{
    QFETCH(QByteArray, tokenFile);
    QFETCH(int, port);
    QFETCH(QString, fragment);
    QFETCH(bool, noted);
    QTemporaryDir appFolder;
    QVERIFY(appFolder.isValid());
    if (!tokenFile.isEmpty()) {
        QFile file(appFolder.filePath("console-token"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tokenFile);
    }
    const ConsoleAddress console =
        ::consoleAddress("/opt/Halvyn checkout/console/index.html", appFolder.path(), port);
    // The space in the page's path is encoded as well.
    QCOMPARE(console.address, "file:///opt/Halvyn%20checkout/console/index.html#" + fragment);
    // The token file is looked for as console-token in the app folder.
    QCOMPARE(console.tokenFile, appFolder.filePath("console-token"));
    QCOMPARE(!console.note.isEmpty(), noted);
}

QTEST_GUILESS_MAIN(tst_HalvynctlParts)
#include "tst_halvynctlparts.moc"
