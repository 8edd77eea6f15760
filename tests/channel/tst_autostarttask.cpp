/*
 * Tests the autostart switch: how the schtasks argument list is built from an on/off flag and an
 * executable path, how setAutostart passes that list to the current scheduler and writes a marker
 * file, and how isAutostart reads that marker back. init gives each test a fresh temporary folder
 * as the application folder and installs a RecordingScheduler as the current scheduler. cleanup
 * removes both, so no test runs the real scheduler or touches the real folder. The marker is the
 * file "autostart" in that folder, and only its exact content "1" reads as on.
 */
#include "applicationfolder.h"
#include "autostartscheduler.h"
#include "autostarttask.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Records each argument list it is asked to run and runs nothing, so a test can compare the calls
// made and their order.
class RecordingScheduler : public AutostartScheduler
{
public:
    void run(const QStringList &schtasksArguments) override { runs.append(schtasksArguments); }

    // Kept in call order; init clears it because the same member lives across every test.
    QList<QStringList> runs;
};

} // namespace

class tst_AutostartTask : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void schtasksArguments_data();
    void schtasksArguments();
    void switchingRunsTheSchedulerAndWritesTheMarker();
    void markerReadsOnOnlyForExactlyOne_data();
    void markerReadsOnOnlyForExactlyOne();
    void missingMarkerReadsOff();
    void unwritableMarkerKeepsTheOldOne();

private:
    // Held by pointer so init can make a new folder per test; destroying a QTemporaryDir deletes
    // its folder and everything in it.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    RecordingScheduler m_scheduler;
};

void tst_AutostartTask::init()
{
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    setApplicationFolderForTests(m_appFolder->path());
    // Calls from an earlier test must not count toward this one's expected list.
    m_scheduler.runs.clear();
    AutostartScheduler::setCurrent(&m_scheduler);
}

void tst_AutostartTask::cleanup()
{
    // The global pointer must not keep pointing at this object's member once the tests are done.
    AutostartScheduler::setCurrent(nullptr);
    setApplicationFolderForTests(QString());
    m_appFolder.reset();
}

void tst_AutostartTask::schtasksArguments_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QStringList>("expected");

    // The /tr value wraps the path in literal double quotes, and /tn is the file name of the
    // executable.
    QTest::newRow("on") << true << "/opt/zorva/Halvyn"
                        << QStringList{
                               "/create", "/tn",     "Halvyn", "/tr",     "\"/opt/zorva/Halvyn\"",
                               "/sc",     "ONLOGON", "/RL",    "HIGHEST", "/f"};
    // With spaces, the quotes keep the whole path as one argument rather than splitting it at each
    // space.
    QTest::newRow("path with spaces stays one quoted action")
        << true << "/home/nia/Zorva Quellan Hub/Halvyn.exe"
        << QStringList{"/create",
                       "/tn",
                       "Halvyn",
                       "/tr",
                       "\"/home/nia/Zorva Quellan Hub/Halvyn.exe\"",
                       "/sc",
                       "ONLOGON",
                       "/RL",
                       "HIGHEST",
                       "/f"};
    // The name is cut at the first dot: "Halvyn.v2.exe" gives "Halvyn", not "Halvyn.v2".
    QTest::newRow("task named up to the first dot")
        << false << "/opt/zorva/Halvyn.v2.exe" << QStringList{"/delete", "/tn", "Halvyn", "/f"};
    QTest::newRow("off") << false << "/opt/zorva/Halvyn"
                         << QStringList{"/delete", "/tn", "Halvyn", "/f"};
}

void tst_AutostartTask::schtasksArguments()
{
    QFETCH(bool, on);
    QFETCH(QString, executable);
    QFETCH(QStringList, expected);

    QCOMPARE(autostartSchtasksArguments(on, executable), expected);
}

void tst_AutostartTask::switchingRunsTheSchedulerAndWritesTheMarker()
{
    // The expected path joins the application folder with the running binary's file name, so
    // setAutostart must build the path from the application folder.
    const QString executable =
        m_appFolder->path() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    setAutostart(true);
    QCOMPARE(readFile(autostartMarkerPath()), QByteArray("1"));
    QVERIFY(isAutostart());
    setAutostart(false);
    QCOMPARE(readFile(autostartMarkerPath()), QByteArray("0"));
    QVERIFY(!isAutostart());

    const QList<QStringList> expected{autostartSchtasksArguments(true, executable),
                                      autostartSchtasksArguments(false, executable)};
    QCOMPARE(m_scheduler.runs, expected);
    // Index 2 is the /tn value; for this binary the name is tst_autostarttask, so the name comes
    // from the running application.
    QCOMPARE(m_scheduler.runs.at(0).at(2), QString("tst_autostarttask"));
    QCOMPARE(autostartMarkerPath(), m_appFolder->path() + "/autostart");
}

void tst_AutostartTask::markerReadsOnOnlyForExactlyOne_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("on");

    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    // The marker is compared byte for byte with no trimming, so a trailing line end reads as off.
    QTest::newRow("1 and a line end") << QByteArray("1\n") << false;
    QTest::newRow("1 and a Windows line end") << QByteArray("1\r\n") << false;
    QTest::newRow("space before 1") << QByteArray(" 1") << false;
    QTest::newRow("11") << QByteArray("11") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_AutostartTask::markerReadsOnOnlyForExactlyOne()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, on);

    QFile marker(autostartMarkerPath());
    QVERIFY(marker.open(QIODevice::WriteOnly));
    // Every byte must be written before isAutostart reads the file.
    QCOMPARE(marker.write(content), qint64(content.size()));
    marker.close();
    QCOMPARE(isAutostart(), on);
}

void tst_AutostartTask::missingMarkerReadsOff()
{
    // Declares the debug line the failed open is expected to log, so it is not reported as
    // unexpected output.
    QTest::ignoreMessage(QtDebugMsg, "could't open autostart");
    QVERIFY(!isAutostart());
}

void tst_AutostartTask::unwritableMarkerKeepsTheOldOne()
{
    // A folder where the marker should be: nothing can replace it, as on a read-only disk.
    QVERIFY(QDir(m_appFolder->path()).mkdir("autostart"));
    // A file inside makes the folder non-empty, so it cannot be removed as an empty directory
    // either.
    QFile kept(autostartMarkerPath() + "/keep");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    QTest::ignoreMessage(QtDebugMsg, "could't open autostart");
    // writeAutostartMarker reports failure by returning false.
    QVERIFY(!writeAutostartMarker(true));
    // The folder and its file must both still be there after the failed write.
    QVERIFY(QFileInfo(autostartMarkerPath()).isDir());
    QVERIFY(QFile::exists(autostartMarkerPath() + "/keep"));
}

QTEST_GUILESS_MAIN(tst_AutostartTask)
#include "tst_autostarttask.moc"
