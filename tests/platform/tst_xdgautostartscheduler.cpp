/*
 * Checks that XdgAutostartScheduler turns task-scheduler style arguments (/create or /delete, /tn
 * name, /tr quoted program) into freedesktop autostart entries named after the task under the
 * autostart folder of the XDG config home. init points XDG_CONFIG_HOME at a fresh temporary folder
 * and starts capturing log lines; cleanup stops the capture and restores both environment
 * variables, so no test touches the real session. A clean run must leave the log empty, while a
 * refused or failed request must log exactly one line.
 */
#include "logcapture.h"
#include "testfiles.h"
#include "xdgautostartscheduler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Builds a create request in the schtasks form, wrapping the program path in double quotes as its
// /tr value and adding the logon trigger, run level and /f switches so the scheduler sees a full
// request.
QStringList createArguments(const QString &taskName, const QString &nativePath)
{
    return {"/create", "/tn",     taskName, "/tr",     "\"" + nativePath + "\"",
            "/sc",     "ONLOGON", "/RL",    "HIGHEST", "/f"};
}

QStringList deleteArguments(const QString &taskName)
{
    return {"/delete", "/tn", taskName, "/f"};
}

} // namespace

class tst_XdgAutostartScheduler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createWritesEntry();
    void createReplacesEntry();
    void deleteRemovesEntry();
    void deleteOfMissingEntryIsHarmless();
    void execQuotesThePath_data();
    void execQuotesThePath();
    void entryFollowsConfigHome_data();
    void entryFollowsConfigHome();
    void refusesMalformedRequest_data();
    void refusesMalformedRequest();
    void logsEntryThatCannotBeWritten();
    void realSchedulerIsTheDefault();

private:
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_config;
    // Read in init, so cleanup can put back what the process had before each test.
    QByteArray m_savedConfigHome;
    QByteArray m_savedHome;
};

void tst_XdgAutostartScheduler::init()
{
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    m_savedHome = qgetenv("HOME");
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    // Every entry the tests write lands under this folder, which is removed when m_config is
    // reset.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_log = std::make_unique<LogCapture>(LogCapture::KeepDebugLines);
}

void tst_XdgAutostartScheduler::cleanup()
{
    m_log.reset();
    qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    qputenv("HOME", m_savedHome);
    m_config.reset();
}

void tst_XdgAutostartScheduler::createWritesEntry()
{
    XdgAutostartScheduler().run(createArguments("Halvyn", "/opt/Zorva Apps/Halvyn"));

    // The Exec value keeps the path quoted, so the space stays inside one argument.
    QCOMPARE(readFile(m_config->filePath("autostart/Halvyn.desktop")),
             QByteArray("[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Halvyn\n"
                        "Exec=\"/opt/Zorva Apps/Halvyn\"\n"
                        "Hidden=false\n"
                        "X-GNOME-Autostart-enabled=true\n"));
    QVERIFY(m_log->lines().isEmpty());
}

void tst_XdgAutostartScheduler::createReplacesEntry()
{
    XdgAutostartScheduler scheduler;
    scheduler.run(createArguments("Halvyn", "/old/Halvyn"));
    scheduler.run(createArguments("Halvyn", "/new/Halvyn"));

    const QByteArray entry = readFile(m_config->filePath("autostart/Halvyn.desktop"));
    QVERIFY(entry.contains("Exec=\"/new/Halvyn\"\n"));
    QVERIFY(!entry.contains("/old/"));
    // A second create must overwrite the same file, leaving it the folder's only file.
    QCOMPARE(QDir(m_config->filePath("autostart")).entryList(QDir::Files),
             QStringList{"Halvyn.desktop"});
}

void tst_XdgAutostartScheduler::deleteRemovesEntry()
{
    XdgAutostartScheduler scheduler;
    scheduler.run(createArguments("Halvyn", "/opt/Halvyn"));
    // A second entry shows that delete removes only the named task.
    scheduler.run(createArguments("Other", "/opt/Other"));
    QVERIFY(QFile::exists(m_config->filePath("autostart/Halvyn.desktop")));

    scheduler.run(deleteArguments("Halvyn"));

    QVERIFY(!QFile::exists(m_config->filePath("autostart/Halvyn.desktop")));
    QVERIFY(QFile::exists(m_config->filePath("autostart/Other.desktop")));
    QVERIFY(m_log->lines().isEmpty());
}

void tst_XdgAutostartScheduler::deleteOfMissingEntryIsHarmless()
{
    // Deleting when no entry exists must not log an error.
    XdgAutostartScheduler().run(deleteArguments("Halvyn"));

    QVERIFY(!QFile::exists(m_config->filePath("autostart/Halvyn.desktop")));
    QVERIFY(m_log->lines().isEmpty());
}

void tst_XdgAutostartScheduler::execQuotesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("execLine");
    // Rows show the text written to the file. Characters that Exec quoting reserves (double quote,
    // $, backtick, backslash) get a backslash, and the file's string escaping doubles that
    // backslash again, so a double quote becomes two backslashes and the quote and one backslash
    // becomes four. A % is doubled because one alone starts a field code, and a line break is
    // written as backslash n.
    QTest::newRow("plain") << "/opt/Halvyn"
                           << "Exec=\"/opt/Halvyn\"";
    QTest::newRow("spaces") << "/opt/Zorva Apps/Halvyn"
                            << "Exec=\"/opt/Zorva Apps/Halvyn\"";
    QTest::newRow("double quote") << "/opt/a\"b/Halvyn"
                                  << "Exec=\"/opt/a\\\\\"b/Halvyn\"";
    QTest::newRow("dollar") << "/opt/$HOME/Halvyn"
                            << "Exec=\"/opt/\\\\$HOME/Halvyn\"";
    QTest::newRow("backtick") << "/opt/`x`/Halvyn"
                              << "Exec=\"/opt/\\\\`x\\\\`/Halvyn\"";
    QTest::newRow("backslash") << "/opt/a\\b/Halvyn"
                               << "Exec=\"/opt/a\\\\\\\\b/Halvyn\"";
    QTest::newRow("percent") << "/opt/100%/Halvyn"
                             << "Exec=\"/opt/100%%/Halvyn\"";
    QTest::newRow("line break") << "/opt/a\nb/Halvyn"
                                << "Exec=\"/opt/a\\nb/Halvyn\"";
}

void tst_XdgAutostartScheduler::execQuotesThePath()
{
    QFETCH(QString, path);
    QFETCH(QString, execLine);
    // entryText gives the file text without writing it; empty lines are dropped and only the Exec
    // line is compared.
    const QStringList lines = QString::fromUtf8(XdgAutostartScheduler::entryText("Halvyn", path))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{execLine});
}

void tst_XdgAutostartScheduler::entryFollowsConfigHome_data()
{
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<QString>("relativeEntry");
    // With XDG_CONFIG_HOME unset, or set to a relative path that the XDG rules ignore, the entry
    // falls back to .config under HOME, which the test points at a home folder inside the
    // temporary one.
    QTest::newRow("unset") << QByteArray() << "home/.config/autostart/Halvyn.desktop";
    QTest::newRow("relative") << QByteArray("relative/config")
                              << "home/.config/autostart/Halvyn.desktop";
    // ABSOLUTE is a marker swapped out in the test, because the data function runs outside init
    // and cleanup, when m_config holds no folder.
    QTest::newRow("absolute") << QByteArray("ABSOLUTE") << "xdg/autostart/Halvyn.desktop";
}

void tst_XdgAutostartScheduler::entryFollowsConfigHome()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, relativeEntry);
    qputenv("HOME", QFile::encodeName(m_config->filePath("home")));
    if (configHome == "ABSOLUTE")
        configHome = QFile::encodeName(m_config->filePath("xdg"));
    if (configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);

    XdgAutostartScheduler().run(createArguments("Halvyn", "/opt/Halvyn"));

    // Checks both the path entryFilePath computes and that run really wrote there.
    QCOMPARE(XdgAutostartScheduler::entryFilePath("Halvyn"), m_config->filePath(relativeEntry));
    QVERIFY(QFile::exists(m_config->filePath(relativeEntry)));
}

void tst_XdgAutostartScheduler::refusesMalformedRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Rows cover names that would leave the autostart folder or name no file, a request without a
    // name, an operation other than create or delete, and a create with no program.
    QTest::newRow("create ../") << createArguments("../Halvyn", "/opt/Halvyn");
    QTest::newRow("create a/b") << createArguments("a/Halvyn", "/opt/Halvyn");
    QTest::newRow("create ..") << createArguments("..", "/opt/Halvyn");
    QTest::newRow("create empty") << createArguments("", "/opt/Halvyn");
    QTest::newRow("delete ../") << deleteArguments("../Halvyn");
    QTest::newRow("no name") << QStringList{"/create", "/tr", "\"/opt/Halvyn\""};
    QTest::newRow("unknown operation") << QStringList{"/run", "/tn", "Halvyn"};
    QTest::newRow("create without program") << QStringList{"/create", "/tn", "Halvyn"};
}

void tst_XdgAutostartScheduler::refusesMalformedRequest()
{
    QFETCH(QStringList, arguments);
    // Bait for a delete that reaches outside the autostart folder.
    QFile bait(m_config->filePath("Halvyn.desktop"));
    QVERIFY(bait.open(QIODevice::WriteOnly));
    bait.close();

    XdgAutostartScheduler().run(arguments);

    // Exactly one log line per refused request, and the config folder must hold only the bait, so
    // no autostart folder may have been made.
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY(bait.exists());
    QCOMPARE(QDir(m_config->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"Halvyn.desktop"});
}

void tst_XdgAutostartScheduler::logsEntryThatCannotBeWritten()
{
    // A file where the autostart folder belongs.
    QFile blocker(m_config->filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    XdgAutostartScheduler().run(createArguments("Halvyn", "/opt/Halvyn"));

    // Failing to make the folder must be logged once, with a line that starts with autostart.
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY(m_log->lines().first().startsWith("autostart"));
}

void tst_XdgAutostartScheduler::realSchedulerIsTheDefault()
{
    // The test sets no scheduler, so an entry under the test config home shows that the default
    // scheduler writes XDG entries.
    AutostartScheduler::current().run(createArguments("Halvyn", "/opt/Halvyn"));
    QVERIFY(QFile::exists(m_config->filePath("autostart/Halvyn.desktop")));
}

QTEST_GUILESS_MAIN(tst_XdgAutostartScheduler)
#include "tst_xdgautostartscheduler.moc"
