/*
 * Tests ZorvaVersionManager, which loads the version store LocalVersion.json from the application
 * folder when constructed, looks for each app's executable to set its status and install path,
 * answers lookups and version-list replies, and writes the store back. The store is written when
 * an app is recorded or uninstalled and when the manager is destroyed. init points the application
 * folder at a fresh temporary directory, so the store and executables live there. writeStore
 * writes raw store text with %APP% expanded, and makeExecutable creates empty executable files or
 * folders for the search to find.
 */
#include "applicationfolder.h"
#include "filesizelimit.h"
#include "testfiles.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class tst_ZorvaVersionManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveWritesIndentedSortedText();
    void loadFailureGivesEmptyListAndKeepsFile_data();
    void loadFailureGivesEmptyListAndKeepsFile();
    void emptiedListIsSaved();
    void loadFindsExecutable_data();
    void loadFindsExecutable();
    void lookupsTakeFirstEntryOfAName();
    void versionListReplyHidesVersionOfMissingApps();
    void recordInstalledAppendsNewApp();
    void recordInstalledKeepsStatusOfMissingApp();
    void recordInstalledUpdatesFirstOfDuplicateNames();
    void failedSaveLeavesOldFileWhole();

private:
    // The temporary directory is the application folder that init set for the manager.
    QString appFolder() const { return m_dir->path(); }
    QString storePath() const { return appFolder() + QStringLiteral("/LocalVersion.json"); }
    // %APP% stands for the application folder.
    QString expand(QString text) const { return text.replace(QLatin1String("%APP%"), appFolder()); }
    void writeStore(const QByteArray &text);
    void makeExecutable(const QString &relativePath);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ZorvaVersionManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setApplicationFolderForTests(m_dir->path());
}

void tst_ZorvaVersionManager::cleanup()
{
    setApplicationFolderForTests(QString());
    m_dir.reset();
}

void tst_ZorvaVersionManager::writeStore(const QByteArray &text)
{
    // Placeholders are expanded before writing, so stored paths point into this test's folder.
    const QByteArray expanded = expand(QString::fromUtf8(text)).toUtf8();
    QFile file(storePath());
    // A QVERIFY failure here returns only from this helper; the test is still marked failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(expanded), qint64(expanded.size()));
}

// A trailing "/" makes a folder of that name instead of a file.
void tst_ZorvaVersionManager::makeExecutable(const QString &relativePath)
{
    // An empty file is enough: the search goes by file name and kind, not content.
    const QString path = appFolder() + "/" + relativePath;
    if (relativePath.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_ZorvaVersionManager::saveWritesIndentedSortedText()
{
    makeExecutable(QStringLiteral("A/A.exe"));
    makeExecutable(QStringLiteral("Tools/B/B.exe"));
    // The input carries an extra top-level key and an extra entry key, with keys in mixed order,
    // to show what a save keeps.
    writeStore(R"({"other":true,"versionList":[)"
               R"({"appVersion":"1.0","appName":"A","appInstallPath":"%APP%/A","extra":1},)"
               R"({"appInstallPath":"%APP%/Tools/B","appName":"B","appVersion":"2.5"}]})");
    // Only versionList and the three entry fields survive, keys sorted, indented by four spaces,
    // with a final newline; status is never stored.
    const QString expected = expand(QStringLiteral(R"({
    "versionList": [
        {
            "appInstallPath": "%APP%/A",
            "appName": "A",
            "appVersion": "1.0"
        },
        {
            "appInstallPath": "%APP%/Tools/B",
            "appName": "B",
            "appVersion": "2.5"
        }
    ]
}
)"));

    // A manager created and destroyed at once rewrites the store on destruction.
    std::make_unique<ZorvaVersionManager>().reset();
    QCOMPARE(QString::fromUtf8(readFile(storePath())), expected);

    // What was written loads back to the same list and is written back unchanged.
    auto manager = std::make_unique<ZorvaVersionManager>();
    QCOMPARE(manager->versionList().size(), 2);
    const LocalVersionEntry &b = manager->versionList().at(1);
    QCOMPARE(b.appName, QStringLiteral("B"));
    QCOMPARE(b.appVersion, QStringLiteral("2.5"));
    QCOMPARE(b.appInstallPath, appFolder() + "/Tools/B");
    // Status comes from the executable search at load, not from the file: B.exe exists, so B gets
    // status 1.
    QCOMPARE(b.status, 1);
    manager.reset();
    QCOMPARE(QString::fromUtf8(readFile(storePath())), expected);
}

void tst_ZorvaVersionManager::loadFailureGivesEmptyListAndKeepsFile_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logLine");

    // Each row expects its own debug line: a failed open for a missing file, a parse error for the
    // others.
    QTest::newRow("no file") << false << QByteArray() << "^could't open version file";
    QTest::newRow("truncated") << true
                               << QByteArray(R"({"versionList": [{"appName": "A", "appVersi)")
                               << "^read json error\\.";
    QTest::newRow("root is an array") << true << QByteArray("[1, 2]") << "^read json error\\.";
    // Valid JSON of the wrong shape counts as damaged just like truncated text.
    QTest::newRow("versionList not an array")
        << true << QByteArray(R"({"versionList": 5})") << "^read json error\\.";
}

void tst_ZorvaVersionManager::loadFailureGivesEmptyListAndKeepsFile()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QString, logLine);

    if (fileExists) {
        writeStore(content);
    }
    if (!logLine.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(logLine));
    }
    auto manager = std::make_unique<ZorvaVersionManager>();

    QVERIFY(manager->versionList().isEmpty());
    // Even after a failed load, a reply carries the class key and UUID with an empty list.
    const QJsonObject reply =
        QJsonDocument::fromJson(manager->versionListReply(11, "u").toUtf8()).object();
    QCOMPARE(reply, (QJsonObject{{"classKey", 11}, {"UUID", "u"}, {"versionList", QJsonArray()}}));

    // A missing store stays missing; a damaged one is kept aside, whole, before anything
    // writes a new one, so that the records it still holds are not written over.
    const QStringList keptAside =
        QDir(appFolder()).entryList({"LocalVersion.json.damaged-*"}, QDir::Files);
    QCOMPARE(keptAside.size(), fileExists ? 1 : 0);
    if (fileExists) {
        QCOMPARE(readFile(appFolder() + "/" + keptAside.first()), content);
    }
    // After a failed load no store exists, and destroying the manager does not write an empty one
    // in its place.
    QVERIFY(!QFileInfo::exists(storePath()));
    manager.reset();
    QVERIFY(!QFileInfo::exists(storePath()));

    makeExecutable(QStringLiteral("B/B.exe"));
    // Recording an app creates a new store from scratch, and the set-aside copy keeps its original
    // bytes.
    ZorvaVersionManager().recordInstalled("B", QString(), appFolder() + "/B", "cb", "md5", "1.0");
    QVERIFY(readFile(storePath()).contains("\"appName\": \"B\""));
    if (fileExists) {
        QCOMPARE(readFile(appFolder() + "/" + keptAside.first()), content);
    }
}

// The last app taken out of the list does not come back at the next start.
void tst_ZorvaVersionManager::emptiedListIsSaved()
{
    makeExecutable(QStringLiteral("A/A.exe"));
    writeStore(R"({"versionList": [
        {"appName": "A", "appVersion": "1.0", "appInstallPath": "%APP%/A"}]})");
    {
        ZorvaVersionManager manager;
        bool answered = false;
        // The callback receives whether the app was removed; QTRY_VERIFY waits in case it comes
        // later from the event loop.
        manager.uninstallApp("A", [&](bool removed) { answered = removed; });
        QTRY_VERIFY(answered);
        QVERIFY(manager.versionList().isEmpty());
        // The emptied list is written at once as an empty array, unlike the empty list after a
        // failed load.
        QCOMPARE(QJsonDocument::fromJson(readFile(storePath())),
                 QJsonDocument(QJsonObject{{"versionList", QJsonArray()}}));
    }
    // A fresh manager loads the saved empty list instead of the old entry.
    QVERIFY(ZorvaVersionManager().versionList().isEmpty());
}

void tst_ZorvaVersionManager::loadFindsExecutable_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("installPath");

    QTest::newRow("at the stored path") << "A"
                                        << "%APP%/A" << QStringList{"A/A.exe"} << 1 << "%APP%/A";
    // When the executable sits deeper under the stored folder, the install path becomes the folder
    // that holds it.
    QTest::newRow("moved into a subfolder")
        << "A"
        << "%APP%/A" << QStringList{"A/bin/x64/A.exe"} << 1 << "%APP%/A/bin/x64";
    QTest::newRow("name matched without regard to case")
        << "A"
        << "%APP%/A" << QStringList{"A/a.EXE"} << 1 << "%APP%/A";
    QTest::newRow("missing, stored path kept")
        << "A"
        << "%APP%/A" << QStringList{"A/B.exe"} << 0 << "%APP%/A";
    // The search stays under the stored folder; an executable elsewhere under the application
    // folder does not count.
    QTest::newRow("stored folder gone, not looked for elsewhere")
        << "A"
        << "%APP%/Gone" << QStringList{"Other/A.exe"} << 0 << "%APP%/Gone";
    // With no stored path, the whole application folder is searched and the executable's folder
    // becomes the install path.
    QTest::newRow("empty path searched from the application folder")
        << "A"
        << "" << QStringList{"deep/er/A.exe"} << 1 << "%APP%/deep/er";
    QTest::newRow("empty path, nothing found") << "A"
                                               << "" << QStringList{} << 0 << "";
    // A trailing "/" makes A.exe a folder, and a folder of that name does not count as the
    // executable.
    QTest::newRow("a folder named like the executable is not it")
        << "A"
        << "%APP%/A" << QStringList{"A/A.exe/"} << 0 << "%APP%/A";
    // Brackets in the name are matched literally, so App[1] does not match App1.exe.
    QTest::newRow("wildcard characters match only themselves")
        << "App[1]"
        << "%APP%/A" << QStringList{"A/App1.exe"} << 0 << "%APP%/A";
    // A name ending in "_Duplicate" and a number is searched under its base name, but only for the
    // one base app this row uses.
    QTest::newRow("Arenox copy found by the base executable")
        << "GryphixArenox_Duplicate1"
        << "%APP%/Copy1" << QStringList{"Copy1/Bin/GryphixArenox.exe"} << 1 << "%APP%/Copy1/Bin";
    QTest::newRow("copy of another app is not searched")
        << "Other_Duplicate1"
        << "%APP%/Other" << QStringList{"Other/Other.exe", "Other/Other_Duplicate1.exe"} << 0
        << "%APP%/Other";
    QTest::newRow("copy name in three parts is not searched")
        << "GryphixArenox_Duplicate_1"
        << "%APP%/X" << QStringList{"X/GryphixArenox.exe"} << 0 << "%APP%/X";
    // The self-update name, and any name containing it, is given status 1 without a search, even
    // with nothing on disk.
    QTest::newRow("self-update package is never searched")
        << "HalvynUpdate"
        << "%APP%/Nowhere" << QStringList{} << 1 << "%APP%/Nowhere";
    QTest::newRow("name containing HalvynUpdate is never searched")
        << "HalvynUpdateBeta"
        << "" << QStringList{} << 1 << "";
}

void tst_ZorvaVersionManager::loadFindsExecutable()
{
    QFETCH(QString, appName);
    QFETCH(QString, storedPath);
    QFETCH(QStringList, files);
    QFETCH(int, status);
    QFETCH(QString, installPath);

    for (const QString &file : files) {
        makeExecutable(file);
    }
    const QJsonObject entry{
        {"appName", appName}, {"appVersion", "4.2"}, {"appInstallPath", storedPath}};
    // The stored path still holds %APP%, which writeStore expands before writing.
    writeStore(QJsonDocument(QJsonObject{{"versionList", QJsonArray{entry}}}).toJson());
    ZorvaVersionManager manager;

    QCOMPARE(manager.versionList().size(), 1);
    const LocalVersionEntry &loaded = manager.versionList().first();
    QCOMPARE(loaded.appName, appName);
    QCOMPARE(loaded.appVersion, QStringLiteral("4.2"));
    QCOMPARE(loaded.status, status);
    QCOMPARE(loaded.appInstallPath, expand(installPath));
}

void tst_ZorvaVersionManager::lookupsTakeFirstEntryOfAName()
{
    makeExecutable(QStringLiteral("A1/A.exe"));
    makeExecutable(QStringLiteral("A2/A.exe"));
    writeStore(R"({"versionList": [
        {"appName": "HalvynUpdate", "appVersion": "3.0", "appInstallPath": "%APP%/HalvynUpdate"},
        {"appName": "A", "appVersion": "1.0", "appInstallPath": "%APP%/A1"},
        {"appName": "A", "appVersion": "2.0", "appInstallPath": "%APP%/A2"}]})");
    ZorvaVersionManager manager;

    // Of two entries with the same name, the first is used for lookups.
    QCOMPARE(manager.installPath("A"), appFolder() + "/A1");
    // Lookups match names case-sensitively.
    QCOMPARE(manager.installPath("a"), QString());
    QCOMPARE(manager.installPath("Unknown"), QString());
    // The self-update entry is in the list, yet the lookup returns an empty path for it.
    QCOMPARE(manager.installPath("HalvynUpdate"), QString());
    // Lookups never drop duplicate entries from the list.
    QCOMPARE(manager.versionList().size(), 3);
}

void tst_ZorvaVersionManager::versionListReplyHidesVersionOfMissingApps()
{
    makeExecutable(QStringLiteral("A/A.exe"));
    writeStore(R"({"versionList": [
        {"appName": "A", "appVersion": "1.0", "appInstallPath": "%APP%/A"},
        {"appName": "B", "appVersion": "9.9", "appInstallPath": "%APP%/B"},
        {"appName": "HalvynUpdate", "appVersion": "3.0", "appInstallPath": ""}]})");
    ZorvaVersionManager manager;

    // A reply adds each entry's status and blanks the version of a missing app; B has no
    // executable, so its "9.9" becomes an empty string.
    QCOMPARE(manager.versionListReply(2, "req-1"), QStringLiteral(R"({
    "UUID": "req-1",
    "classKey": 2,
    "versionList": [
        {
            "appName": "A",
            "appVersion": "1.0",
            "status": 1
        },
        {
            "appName": "B",
            "appVersion": "",
            "status": 0
        },
        {
            "appName": "HalvynUpdate",
            "appVersion": "3.0",
            "status": 1
        }
    ]
}
)"));
}

void tst_ZorvaVersionManager::recordInstalledAppendsNewApp()
{
    // No store exists yet, so the load logs a failed open.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't open version file"));
    ZorvaVersionManager manager;

    manager.recordInstalled("New", appFolder() + "/New/New.zip", appFolder() + "/New", "cb", "md5",
                            "1.5");

    QCOMPARE(manager.versionList().size(), 1);
    const LocalVersionEntry &entry = manager.versionList().first();
    QCOMPARE(entry.appName, QStringLiteral("New"));
    QCOMPARE(entry.appVersion, QStringLiteral("1.5"));
    QCOMPARE(entry.appInstallPath, appFolder() + "/New");
    QCOMPARE(entry.status, 1);
    // Saved at once, not only at shutdown.
    const QJsonArray stored =
        QJsonDocument::fromJson(readFile(storePath())).object().value("versionList").toArray();
    // Stored entries hold only name, version and install path; the package path, "cb" and "md5"
    // arguments leave no trace in the store.
    QCOMPARE(stored, (QJsonArray{QJsonObject{{"appName", "New"},
                                             {"appVersion", "1.5"},
                                             {"appInstallPath", appFolder() + "/New"}}}));
}

void tst_ZorvaVersionManager::recordInstalledKeepsStatusOfMissingApp()
{
    writeStore(R"({"versionList": [
        {"appName": "B", "appVersion": "1.0", "appInstallPath": "%APP%/B"}]})");
    ZorvaVersionManager manager;
    QCOMPARE(manager.versionList().first().status, 0);

    // Status 0 stays even with a new path and version; the test creates no executable under B2.
    manager.recordInstalled("B", QString(), appFolder() + "/B2", "cb", "md5", "2.0");

    const LocalVersionEntry &entry = manager.versionList().first();
    QCOMPARE(entry.status, 0);
    QCOMPARE(entry.appVersion, QStringLiteral("2.0"));
    QCOMPARE(entry.appInstallPath, appFolder() + "/B2");
    const QJsonArray reply = QJsonDocument::fromJson(manager.versionListReply(2, "u").toUtf8())
                                 .object()
                                 .value("versionList")
                                 .toArray();
    // The reply still blanks the version of an app whose status is 0, even though the store holds
    // 2.0.
    QCOMPARE(reply.first().toObject().value("appVersion").toString(), QString());
    const QJsonArray stored =
        QJsonDocument::fromJson(readFile(storePath())).object().value("versionList").toArray();
    QCOMPARE(stored.first().toObject().value("appVersion").toString(), QStringLiteral("2.0"));
}

void tst_ZorvaVersionManager::recordInstalledUpdatesFirstOfDuplicateNames()
{
    makeExecutable(QStringLiteral("A1/A.exe"));
    makeExecutable(QStringLiteral("A2/A.exe"));
    writeStore(R"({"versionList": [
        {"appName": "A", "appVersion": "1.0", "appInstallPath": "%APP%/A1"},
        {"appName": "A", "appVersion": "2.0", "appInstallPath": "%APP%/A2"}]})");
    ZorvaVersionManager manager;

    manager.recordInstalled("A", QString(), appFolder() + "/A3", "cb", "md5", "3.0");

    const QJsonArray stored =
        QJsonDocument::fromJson(readFile(storePath())).object().value("versionList").toArray();
    // Only the first of the two A entries is replaced; the second is written back unchanged.
    QCOMPARE(stored, (QJsonArray{QJsonObject{{"appName", "A"},
                                             {"appVersion", "3.0"},
                                             {"appInstallPath", appFolder() + "/A3"}},
                                 QJsonObject{{"appName", "A"},
                                             {"appVersion", "2.0"},
                                             {"appInstallPath", appFolder() + "/A2"}}}));
    // The lookup, which takes the first entry, now returns the new path.
    QCOMPARE(manager.installPath("A"), appFolder() + "/A3");
}

void tst_ZorvaVersionManager::failedSaveLeavesOldFileWhole()
{
    makeExecutable(QStringLiteral("A/A.exe"));
    writeStore(R"({"versionList": [
        {"appName": "A", "appVersion": "1.0", "appInstallPath": "%APP%/A"}]})");
    const QByteArray before = readFile(storePath());
    ZorvaVersionManager manager;

    // The failed save is logged at debug level.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't write projects json"));
    {
        // As on a full disk: the new text cannot be written whole.
        FileSizeLimit limit(32);
        manager.recordInstalled("A", QString(), appFolder() + "/A", "cb", "md5", "2.0");
    }

    // The old store is kept byte for byte after the failed write.
    QCOMPARE(readFile(storePath()), before);
    // Only the store itself is in the folder: the failed save leaves no second file behind.
    QCOMPARE(QDir(appFolder()).entryList(QDir::Files), QStringList{"LocalVersion.json"});
}

QTEST_GUILESS_MAIN(tst_ZorvaVersionManager)
#include "tst_zorvaversionmanager.moc"
