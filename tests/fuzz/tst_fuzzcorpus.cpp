#include "fuzzenvironment.h"
#include "fuzztargets.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Every input of the fuzz corpora, run through the same entry points as the fuzzers, in
// the normal build and in the sanitizer build. Inputs that once crashed the program or broke
// one of its properties are kept in the corpora, so that each stays a regression test.
class tst_FuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dispatch_data() { addCorpus("fuzz_dispatch"); }
    void dispatch();
    void account_data() { addCorpus("fuzz_account"); }
    void account();
    void versionStore_data() { addCorpus("fuzz_versionstore"); }
    void versionStore();

private:
    static void addCorpus(const char *target);
};

void tst_FuzzCorpus::initTestCase()
{
    QVERIFY(QDir(FuzzEnvironment::instance().folder()).exists());
}

void tst_FuzzCorpus::addCorpus(const char *target)
{
    QTest::addColumn<QByteArray>("input");
    const QDir corpus(QStringLiteral(HALVYN_FUZZ_CORPUS "/") + QLatin1String(target));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), qPrintable(corpus.path()));
    for (const QString &name : names) {
        QFile file(corpus.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void tst_FuzzCorpus::dispatch()
{
    QFETCH(QByteArray, input);
    const QString failure = fuzzDispatch(input);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void tst_FuzzCorpus::account()
{
    QFETCH(QByteArray, input);
    const QString failure = fuzzAccount(input);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void tst_FuzzCorpus::versionStore()
{
    QFETCH(QByteArray, input);
    const QString failure = fuzzVersionStore(input);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(tst_FuzzCorpus)
#include "tst_fuzzcorpus.moc"
