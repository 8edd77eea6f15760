#include "applicationfolder.h"
#include "faulthttpserver.h"
#include "packagefixture.h"
#include "testfiles.h"
#include "transferpolicy.h"
#include "zorvanetworkserver.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using Framing = FaultHttpServer::Framing;

namespace {

// Generous for loaded machines; the checks wait only as long as needed.
constexpr int outcomeTimeoutMs = 60000;
constexpr int mib = 1024 * 1024;

} // namespace

// Updates into a small file system of their own (the launcher mounts it): a package that
// cannot fit fails before it fills the disk, and the previous version keeps running.
class tst_SmallDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void packageLargerThanDiskFailsAtOnce();
    void packageWithoutLengthStopsAtMargin();
    void diskFillingUpDuringWriteLeavesNothing();

private:
    QString appFolder() const { return m_disk + "/app"; }
    // Installs version 1.0 of Tessil, updates it from a server sending body with framing and
    // gives the update's result.
    int updateFrom(const QByteArray &body, Framing framing);
    void expectPreviousVersionAlone();

    QString m_disk;
    std::unique_ptr<FaultHttpServer> m_server;
};

void tst_SmallDisk::initTestCase()
{
    m_disk = qEnvironmentVariable("HALVYN_SMALL_DISK");
    if (m_disk.isEmpty()) {
        QSKIP("runs only under smalldisk.sh, which mounts the small disk");
    }
}

void tst_SmallDisk::init()
{
    QVERIFY(QDir().mkpath(appFolder()));
    setApplicationFolderForTests(appFolder());
    const QString folder = appFolder() + "/Tessil";
    QVERIFY(writeInstalledApp(appFolder(), "Tessil", "1.0", folder));
    m_server = std::make_unique<FaultHttpServer>();
    QVERIFY(m_server->listen());
}

void tst_SmallDisk::cleanup()
{
    m_server.reset();
    setTransferLimitsForTests();
    setApplicationFolderForTests(QString());
    QDir(appFolder()).removeRecursively();
}

int tst_SmallDisk::updateFrom(const QByteArray &body, Framing framing)
{
    m_server->serve("/Tessil.zip", body, framing);
    ZorvaVersionManager manager;
    int result = -1;
    connect(&manager, &ZorvaVersionManager::ZorvaVersionManagerUpdateFinish, this,
            [&](const QString &, const QString &, int code) { result = code; });
    manager.updateApps({UpdateItem{"Tessil", "2.0", "0123456789abcdef0123456789abcdef",
                                   m_server->url("/Tessil.zip"), "s1"}});
    return QTest::qWaitFor([&] { return result != -1; }, outcomeTimeoutMs) ? result : -1;
}

void tst_SmallDisk::expectPreviousVersionAlone()
{
    QCOMPARE(runInstalled(appFolder() + "/Tessil/Tessil.exe"), QByteArray("1.0\n"));
    QCOMPARE(QDir(appFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"LocalVersion.json", "Tessil"}));
    QCOMPARE(QDir(appFolder() + "/Tessil").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"Tessil.exe"}));
    QVERIFY(readFile(appFolder() + "/LocalVersion.json").contains("\"1.0\""));
}

void tst_SmallDisk::packageLargerThanDiskFailsAtOnce()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^not enough disk space for package .* "
                                                        "needs 67108864 bytes and 4194304 to "
                                                        "spare, \\d+ free$"));

    QCOMPARE(updateFrom(noise(64 * mib, 1), Framing::ContentLength),
             ZorvaNetworkServer::PackageNotWritten);

    // Refused on its length, before the disk filled; and not asked for again.
    QVERIFY2(m_server->bodyBytesServed() < 16 * mib,
             qPrintable(QString::number(m_server->bodyBytesServed())));
    QCOMPARE(m_server->requestCount(), 1);
    expectPreviousVersionAlone();
}

void tst_SmallDisk::packageWithoutLengthStopsAtMargin()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^not enough disk space for package .* "
                                                        "needs 0 bytes and 4194304 to spare, "
                                                        "\\d+ free$"));

    QCOMPARE(updateFrom(noise(64 * mib, 2), Framing::Chunked),
             ZorvaNetworkServer::PackageNotWritten);

    // The disk held 24 MiB: the transfer filled it up to the margin (the log line above, not
    // a failed write), and what it wrote went.
    QVERIFY2(m_server->bodyBytesServed() > 16 * mib,
             qPrintable(QString::number(m_server->bodyBytesServed())));
    QVERIFY(freeSpaceAt(appFolder() + "/x") > 20 * mib);
    expectPreviousVersionAlone();
}

void tst_SmallDisk::diskFillingUpDuringWriteLeavesNothing()
{
    // No margin: the transfer runs until a write fails, as when another program takes the
    // space between two looks.
    TransferLimits limits;
    limits.freeSpaceMargin = 0;
    setTransferLimitsForTests(limits);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't write package file "));

    QCOMPARE(updateFrom(noise(64 * mib, 3), Framing::Chunked),
             ZorvaNetworkServer::PackageNotWritten);

    // Refused, not tried again, and what was written went.
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(freeSpaceAt(appFolder() + "/x") > 20 * mib);
    expectPreviousVersionAlone();
}

QTEST_GUILESS_MAIN(tst_SmallDisk)
#include "tst_smalldisk.moc"
