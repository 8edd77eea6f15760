#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "transferpolicy.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using Fault = FaultHttpServer::Fault;
using Framing = FaultHttpServer::Framing;
using Pacing = FaultHttpServer::Pacing;

namespace {

// Generous for loaded machines; the checks wait only as long as needed.
constexpr int outcomeTimeoutMs = 60000;

PackageEntry entry(const QString &name, const QByteArray &content, int unixMode = 0644)
{
    return PackageEntry{name, content, PackageEntry::File, unixMode};
}

// A package of about 2 MiB whose executable prints its version.
QVector<PackageEntry> tessil(const QString &version)
{
    return {entry("Tessil.exe", "#!/bin/sh\necho " + version.toUtf8() + "\n", 0755),
            entry("data.bin", noise(2 * 1024 * 1024, version.size()))};
}

} // namespace

// Updates through the version manager that meet drops, server trouble, stalls and restarts:
// each ends once, with the right package, and a restart resumes where the package stood.
class tst_ResumeUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installCompletesAfterDropsAndTrouble();
    void digestMismatchIsNotRetried();
    void stalledTransfersFreeTheirWorkers();
    void restartResumesDownload();
    void otherPackageAfterRestartStartsClean_data();
    void otherPackageAfterRestartStartsClean();
    void uninstallDeletesPartialPackage();

private:
    QString appFolder() const { return m_root->path() + "/app"; }
    QString tessilFolder() const { return appFolder() + "/Tessil"; }
    QString partialPath() const { return appFolder() + "/Tessil.zip.partial"; }
    // Writes the package and serves it at path with an ETag and ranges; gives its digest.
    QString serve(const QString &path, const QVector<PackageEntry> &entries);
    void startManager();
    // Starts an update of Tessil and waits until its package is cut off part-way; then the
    // manager is destroyed, as at a restart.
    void cutOffByRestart(const QString &digest);
    bool waitForOutcomes(int count);
    UpdateItem tessilUpdate(const QString &digest, const QString &path = "/Tessil.zip") const;

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FaultHttpServer> m_server;
    std::unique_ptr<ZorvaVersionManager> m_manager;
    QVector<QPair<QString, int>> m_outcomes;
    QVector<qint64> m_progress;
};

void tst_ResumeUpdate::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(appFolder()));
    QVERIFY(QDir().mkpath(m_root->path() + "/packages"));
    setApplicationFolderForTests(appFolder());
    TransferLimits limits;
    limits.stallTimeoutMs = 1000;
    limits.firstRetryDelayMs = 20;
    setTransferLimitsForTests(limits);
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
    m_outcomes.clear();
    m_progress.clear();
}

void tst_ResumeUpdate::cleanup()
{
    m_manager.reset();
    m_server.reset();
    setTransferLimitsForTests();
    setApplicationFolderForTests(QString());
    m_root.reset();
}

QString tst_ResumeUpdate::serve(const QString &path, const QVector<PackageEntry> &entries)
{
    const QString file = m_root->path() + "/packages" + path;
    if (!writePackage(file, entries)) {
        return QString();
    }
    m_server->serveFile(path, file);
    m_server->setValidators(path, "\"" + md5Hex(file).toLatin1() + "\"");
    m_server->setRangeSupport(path, true);
    return md5Hex(file);
}

void tst_ResumeUpdate::startManager()
{
    m_manager = std::make_unique<ZorvaVersionManager>();
    const auto record = [this](const QString &appName, const QString &, int code) {
        m_outcomes.append({appName, code});
    };
    connect(m_manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, this, record);
    connect(m_manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdateError, this,
            [record](const QString &appName, const QString &uuid, int error) {
                if (error != 3) {
                    record(appName, uuid, error);
                }
            });
    connect(
        m_manager.get(), &ZorvaVersionManager::ZorvaVersionManagerUpdatePercent, this,
        [this](const QString &, const QString &, qint64 received) { m_progress.append(received); });
}

void tst_ResumeUpdate::cutOffByRestart(const QString &digest)
{
    m_server->addFaults("/Tessil.zip", {Fault{Fault::StallAt, 1000000}});
    startManager();
    m_manager->updateApps({tessilUpdate(digest)});
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tessilFolder() + "/Tessil.zip").size(), qint64(1000000),
                              outcomeTimeoutMs);
    m_manager.reset();
    QCOMPARE(QFileInfo(partialPath()).size(), qint64(1000000));
    QVERIFY(readFile(appFolder() + "/UpdateJournal.json").contains("\"bytesWritten\": 1000000"));
}

bool tst_ResumeUpdate::waitForOutcomes(int count)
{
    return QTest::qWaitFor([&] { return m_outcomes.size() >= count; }, outcomeTimeoutMs) &&
           m_outcomes.size() == count;
}

UpdateItem tst_ResumeUpdate::tessilUpdate(const QString &digest, const QString &path) const
{
    return UpdateItem{"Tessil", "2.0", digest, m_server->url(path), "t1"};
}

void tst_ResumeUpdate::installCompletesAfterDropsAndTrouble()
{
    const QString digest = serve("/Tessil.zip", tessil("2.0"));
    m_server->addFaults("/Tessil.zip", {Fault{Fault::CloseAt, 700000}, Fault{Fault::Status, 502},
                                        Fault{Fault::CloseAt, 1500000}});
    startManager();

    m_manager->updateApps({tessilUpdate(digest)});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), qMakePair(QString("Tessil"), 1));
    QCOMPARE(runInstalled(tessilFolder() + "/Tessil.exe"), QByteArray("2.0\n"));
    QCOMPARE(m_server->requestCount(), 4);
    QVERIFY(std::is_sorted(m_progress.begin(), m_progress.end()));
    QVERIFY(!QFileInfo::exists(partialPath()));
}

void tst_ResumeUpdate::digestMismatchIsNotRetried()
{
    serve("/Tessil.zip", tessil("2.0"));
    startManager();

    m_manager->updateApps({tessilUpdate("0123456789abcdef0123456789abcdef")});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), qMakePair(QString("Tessil"), 3));
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_ResumeUpdate::stalledTransfersFreeTheirWorkers()
{
    const int stalled = ZorvaVersionManager::downloadThreadCount;
    QVector<UpdateItem> items;
    for (int i = 0; i < stalled; ++i) {
        const QString name = QString("Stall%1").arg(i);
        m_server->serve("/" + name + ".zip", noise(100000, i), Framing::ContentLength,
                        Pacing::StallAt, 5000);
        items.append(UpdateItem{name, "1.0", "0123456789abcdef0123456789abcdef",
                                m_server->url("/" + name + ".zip"), name});
    }
    items.append(tessilUpdate(serve("/Tessil.zip", tessil("2.0"))));
    startManager();

    m_manager->updateApps(items);

    QVERIFY(waitForOutcomes(stalled + 1));
    // The waiting item started only once a stalled one had given up, so it ends after one;
    // on a busy machine the other stalled ones may still give up after it has finished.
    int tessilAt = -1;
    for (int i = 0; i < m_outcomes.size(); ++i) {
        if (m_outcomes.at(i).first == "Tessil")
            tessilAt = i;
        else
            QCOMPARE(m_outcomes.at(i).second, int(QNetworkReply::TimeoutError));
    }
    QVERIFY(tessilAt >= 1);
    QCOMPARE(m_outcomes.at(tessilAt), qMakePair(QString("Tessil"), 1));
    QCOMPARE(runInstalled(tessilFolder() + "/Tessil.exe"), QByteArray("2.0\n"));
    QCOMPARE(m_server->openConnectionCount(), 0);
}

void tst_ResumeUpdate::restartResumesDownload()
{
    const QString digest = serve("/Tessil.zip", tessil("2.0"));
    cutOffByRestart(digest);
    QVERIFY(!QFileInfo::exists(tessilFolder()));

    startManager();
    m_manager->updateApps({tessilUpdate(digest)});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), qMakePair(QString("Tessil"), 1));
    QCOMPARE(runInstalled(tessilFolder() + "/Tessil.exe"), QByteArray("2.0\n"));
    const QByteArray head = m_server->requestHeads().last();
    QCOMPARE(FaultHttpServer::headerValue(head, "Range"), QByteArray("bytes=1000000-"));
    QVERIFY(!QFileInfo::exists(partialPath()));
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
}

void tst_ResumeUpdate::otherPackageAfterRestartStartsClean_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("another MD5") << "md5";
    QTest::newRow("another URL") << "url";
    QTest::newRow("the server's file changed") << "etag";
    // A validator is sent back to the server: one that would add lines to the request is
    // not taken up.
    QTest::newRow("journal validator with line breaks") << "journal";
}

void tst_ResumeUpdate::otherPackageAfterRestartStartsClean()
{
    QFETCH(QString, change);

    const QString digest = serve("/Tessil.zip", tessil("2.0"));
    cutOffByRestart(digest);
    UpdateItem update = tessilUpdate(digest);
    if (change == "md5") {
        // A new package at the same address: resuming would mix two packages.
        update.appFileMD5 = serve("/Tessil.zip", tessil("2.0.1"));
        m_server->setValidators("/Tessil.zip", "\"" + digest.toLatin1() + "\"");
    } else if (change == "url") {
        // The same package, ETag and ranges at another address.
        update.appURL = m_server->url("/mirror/Tessil.zip");
        m_server->serveFile("/mirror/Tessil.zip", m_root->path() + "/packages/Tessil.zip");
        m_server->setValidators("/mirror/Tessil.zip", "\"" + digest.toLatin1() + "\"");
        m_server->setRangeSupport("/mirror/Tessil.zip", true);
    } else if (change == "journal") {
        const QString journalPath = appFolder() + "/UpdateJournal.json";
        QByteArray journal = readFile(journalPath);
        const QByteArray stored = "\"validator\": \"\\\"" + digest.toLatin1();
        QVERIFY(journal.contains(stored));
        journal.replace(stored, stored + "\\r\\nX-Evil: 1");
        QVERIFY(writeFile(journalPath, journal));
    } else {
        m_server->setValidators("/Tessil.zip", "\"changed\"");
    }
    const int requestsBefore = m_server->requestCount();

    startManager();
    m_manager->updateApps({update});

    QVERIFY(waitForOutcomes(1));
    QCOMPARE(m_outcomes.first(), qMakePair(QString("Tessil"), 1));
    QCOMPARE(m_server->requestCount(), requestsBefore + 1);
    const QByteArray head = m_server->requestHeads().last();
    QCOMPARE(FaultHttpServer::headerValue(head, "Range").isEmpty(), change != "etag");
    QVERIFY(!head.contains("X-Evil"));
    QVERIFY(!QFileInfo::exists(partialPath()));
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
    QCOMPARE(QDir(appFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"LocalVersion.json", "Tessil"}));
}

void tst_ResumeUpdate::uninstallDeletesPartialPackage()
{
    QVERIFY(writeInstalledApp(appFolder(), "Tessil", "1.0", tessilFolder()));
    const QString digest = serve("/Tessil.zip", tessil("2.0"));
    cutOffByRestart(digest);
    QCOMPARE(runInstalled(tessilFolder() + "/Tessil.exe"), QByteArray("1.0\n"));

    startManager();
    bool uninstalled = false;
    bool answered = false;
    m_manager->uninstallApp("Tessil", [&](bool done) {
        uninstalled = done;
        answered = true;
    });

    // A partial package of an app that is gone would hold its disk space for ever.
    QTRY_VERIFY_WITH_TIMEOUT(answered, outcomeTimeoutMs);
    QVERIFY(uninstalled);
    QVERIFY(!QFileInfo::exists(partialPath()));
    QVERIFY(!QFileInfo::exists(appFolder() + "/UpdateJournal.json"));
    QCOMPARE(QDir(appFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"LocalVersion.json"}));
}

QTEST_GUILESS_MAIN(tst_ResumeUpdate)
#include "tst_resumeupdate.moc"
