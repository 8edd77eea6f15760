/*
 * Checks the worker program's --is-english answer against locale settings. Each row starts the
 * worker with every LC_ variable, LANG and LANGUAGE removed, sets only the row's LC_ALL and LANG,
 * and compares the trimmed output with "1" or "0".
 */
#include "workercopy.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// The system locale is read once per process, so each case asks a fresh worker process.
class tst_SystemLocale : public QObject
{
    Q_OBJECT

private slots:
    void isEnglishFollowsTheSession_data();
    void isEnglishFollowsTheSession();
};

void tst_SystemLocale::isEnglishFollowsTheSession_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("answer");
    // An empty string in either column means that variable stays unset.
    QTest::newRow("en_US") << ""
                           << "en_US.UTF-8" << QByteArray("1");
    QTest::newRow("en_GB") << ""
                           << "en_GB.UTF-8" << QByteArray("1");
    QTest::newRow("de_DE") << ""
                           << "de_DE.UTF-8" << QByteArray("0");
    QTest::newRow("zh_CN") << ""
                           << "zh_CN.UTF-8" << QByteArray("0");
    // LC_ALL overrides LANG, so a Chinese LC_ALL must win over an English LANG.
    QTest::newRow("LC_ALL over LANG") << "zh_CN.UTF-8"
                                      << "en_US.UTF-8" << QByteArray("0");
    // The C locale and a session with nothing set both count as English.
    QTest::newRow("C locale") << "C"
                              << "" << QByteArray("1");
    QTest::newRow("nothing set") << ""
                                 << "" << QByteArray("1");
}

void tst_SystemLocale::isEnglishFollowsTheSession()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lang);
    QFETCH(QByteArray, answer);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const WorkerCopy worker(folder.path(), "locale-worker");
    QVERIFY(worker.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing entries inside this loop is allowed because keys() returns a separate list by
    // value.
    for (const QString &name : environment.keys()) {
        if (name.startsWith("LC_") || name == "LANG" || name == "LANGUAGE")
            environment.remove(name);
    }
    if (!lcAll.isEmpty())
        environment.insert("LC_ALL", lcAll);
    if (!lang.isEmpty())
        environment.insert("LANG", lang);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(worker.path(), {"--is-english"});
    // waitForFinished uses its default timeout, so a worker that hangs fails this check instead of
    // blocking the test.
    QVERIFY(process.waitForFinished());

    QCOMPARE(process.readAllStandardOutput().trimmed(), answer);
}

QTEST_GUILESS_MAIN(tst_SystemLocale)
#include "tst_systemlocale.moc"
