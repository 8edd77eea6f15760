// Halvyn started as on a machine without a display: no DISPLAY, no WAYLAND_DISPLAY and no
// QT_QPA_PLATFORM. It must serve, and a second start must print, not wait on a message box.

#include "ctlrun.h"
#include "halvynprocess.h"

#include <QProcess>
#include <QtTest>

class tst_HeadlessStart : public QObject
{
    Q_OBJECT

private slots:
    void servesWithoutDisplay();
    void secondStartWritesInsteadOfShowingBox();
};

void tst_HeadlessStart::servesWithoutDisplay()
{
    QTRY_VERIFY_WITH_TIMEOUT(!HalvynProcess::isPortOpen(), 120000);
    HalvynProcess halvyn;
    halvyn.setWithoutDisplay(true);
    QVERIFY(!halvyn.environment().contains("QT_QPA_PLATFORM"));
    QVERIFY(!halvyn.environment().contains("DISPLAY"));
    QVERIFY2(halvyn.start(), qPrintable(halvyn.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 10000);
    const CtlRun run = runCtl({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "No apps are installed.\n");
    QVERIFY(!halvyn.standardError().contains("could not connect to display"));
    QCOMPARE(runCtl({"quit"}).exitCode, 0);
    QTRY_VERIFY(!HalvynProcess::isPortOpen());
}

void tst_HeadlessStart::secondStartWritesInsteadOfShowingBox()
{
    QTRY_VERIFY_WITH_TIMEOUT(!HalvynProcess::isPortOpen(), 120000);
    HalvynProcess halvyn;
    halvyn.setWithoutDisplay(true);
    QVERIFY2(halvyn.start(), qPrintable(halvyn.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(HalvynProcess::isPortOpen(), 10000);

    // No HALVYN_MESSAGEBOX_AUTOCLOSE_MS: a box would wait for a click that never comes.
    QProcessEnvironment environment = halvyn.environment();
    environment.remove("HALVYN_MESSAGEBOX_AUTOCLOSE_MS");
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(halvyn.appFolder());
    second.start(halvyn.executable(), QStringList());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    // Without the front end the running copy counts as left over from a crash.
    const QString error = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(error.contains("GryphixHub_Warming: The program closed unexpectedly last time, "
                            "please restart to start."),
             qPrintable(error));
    halvyn.stop();
}

QTEST_GUILESS_MAIN(tst_HeadlessStart)
#include "tst_headlessstart.moc"
