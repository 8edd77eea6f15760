/*
 * Tests how the version manager finds where each stored app is installed. Each row works in a
 * fresh temporary application folder and a second temporary folder outside it. From short
 * descriptions with placeholders, it builds a tree of files, folders and links and writes the
 * LocalVersion.json store the manager starts from. The first test compares the manager's list and
 * paths with what a plain walk of each stored folder finds. The second calls the install-path
 * search directly and checks three things: stored paths outside the application folder, or reached
 * through links, are refused or not entered, and the search stops at maxSearchDepth.
 */
#include "applicationfolder.h"
#include "executablesearch.h"
#include "testfiles.h"
#include "zorvaversionmanager.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An entry of a store as the tests write it: %APP% stands for the application folder, %OUT%
// for a folder outside it and %OUTNAME% for that folder's name.
struct StoredApp
{
    // App name; it also forms the stored version, "1." followed by the name.
    QString name;
    // Stored install path with placeholders; empty means no path was stored.
    QString path;
};

// The list as start-up gave it when it walked every stored folder to the bottom, whatever
// it held: the reference that the quicker start-up must match.
QString exhaustiveSearch(const QString &folder, const QString &executable)
{
    // Without the FollowSymlinks flag the walk does not descend into linked folders; Hidden lets
    // it see files in dot-folders, as in the moved row.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Matches the file name in any case and gives the folder holding the first match in the
        // iterator's order.
        if (it.fileName().compare(executable, Qt::CaseInsensitive) == 0)
            return it.fileInfo().absolutePath();
    }
    // Empty when no file of that name lies below folder, including when folder does not exist.
    return QString();
}

} // namespace

// Lets a list of stored apps be a column of test data.
Q_DECLARE_METATYPE(QVector<StoredApp>)

class tst_InstallPathSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listMatchesAFullSearch_data();
    void listMatchesAFullSearch();
    void searchStaysInsideTheApplicationFolder_data();
    void searchStaysInsideTheApplicationFolder();

private:
    QString appFolder() const { return m_dir->path(); }
    // Replaces the placeholders with real paths; %OUTNAME% is only the last part of the outside
    // folder's path, for stored paths that climb out through "..".
    QString expand(QString text) const
    {
        return text.replace(QLatin1String("%APP%"), appFolder())
            .replace(QLatin1String("%OUTNAME%"), QFileInfo(m_outside->path()).fileName())
            .replace(QLatin1String("%OUT%"), m_outside->path());
    }
    void writeStore(const QVector<StoredApp> &apps);
    void makeFiles(const QStringList &files);

    // init creates both folders before each row and cleanup deletes them afterwards, so no row
    // sees another row's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_outside;
};

void tst_InstallPathSearch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_outside = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_outside->isValid());
    // Points the code under test at the temporary folder; cleanup clears this before the folder is
    // deleted.
    setApplicationFolderForTests(m_dir->path());
}

void tst_InstallPathSearch::cleanup()
{
    setApplicationFolderForTests(QString());
    m_dir.reset();
    m_outside.reset();
}

void tst_InstallPathSearch::writeStore(const QVector<StoredApp> &apps)
{
    QJsonArray list;
    for (const StoredApp &app : apps) {
        // For app A this writes version "1.A" and the expanded path.
        list.append(QJsonObject{{"appName", app.name},
                                {"appVersion", "1." + app.name},
                                {"appInstallPath", expand(app.path)}});
    }
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", list}}).toJson()));
}

// A name ending in "/" makes a folder; "link -> target" a symbolic link.
void tst_InstallPathSearch::makeFiles(const QStringList &files)
{
    for (const QString &file : files) {
        // Only a description containing " -> " splits in two: the part before it is the link and
        // the part after it is its target.
        const QStringList link = file.split(QStringLiteral(" -> "));
        if (link.size() == 2) {
            QVERIFY(QFile::link(expand(link.at(1)), expand(link.at(0))));
        } else if (file.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(expand(file)));
        } else {
            // Any other name becomes a small file that stands for an executable.
            QVERIFY(writeFile(expand(file), "exe"));
        }
    }
}

void tst_InstallPathSearch::listMatchesAFullSearch_data()
{
    QTest::addColumn<QVector<StoredApp>>("apps");
    QTest::addColumn<QStringList>("files");

    // Three apps, each stored at its own folder, with unrelated files beside the executables so
    // the search has more to walk.
    const QVector<StoredApp> three{{"A", "%APP%/A"}, {"B", "%APP%/B"}, {"C", "%APP%/C"}};
    const QStringList filler{"%APP%/A/data/1.bin", "%APP%/B/data/x/2.bin", "%APP%/C/3.bin"};
    QTest::newRow("all present") << three
                                 << (QStringList{"%APP%/A/A.exe", "%APP%/B/B.exe", "%APP%/C/C.exe"}
                                     << filler);
    QTest::newRow("all missing") << three << filler;
    // Each executable lies deeper than its stored folder, one of them inside a hidden folder.
    QTest::newRow("all moved")
        << three
        << (QStringList{"%APP%/A/bin/A.exe", "%APP%/B/x/y/z/B.exe", "%APP%/C/.hidden/C.exe"}
            << filler);
    // D points at a folder that does not exist, E has no stored path and its executable lies deep
    // below the application folder, and the last entry points at a folder that does not exist.
    QTest::newRow("present, missing and moved")
        << (QVector<StoredApp>{three} << StoredApp{"D", "%APP%/Gone"} << StoredApp{"E", ""}
                                      << StoredApp{"HalvynUpdate", "%APP%/Nowhere"})
        << (QStringList{"%APP%/A/A.exe", "%APP%/C/v2/C.exe", "%APP%/deep/er/E.exe"} << filler);
    QTest::newRow("name in another case, in place and moved")
        << three << QStringList{"%APP%/A/a.EXE", "%APP%/B/sub/b.Exe"};
    // Copies of the first app carry its executable name, one of them in a subfolder; the other
    // app's copy has a matching executable in its folder but is still expected as missing, because
    // only copies of the first app are searched.
    QTest::newRow("copies of Arenox")
        << QVector<StoredApp>{{"GryphixArenox", "%APP%/GryphixArenox"},
                              {"GryphixArenox_Duplicate1", "%APP%/GryphixArenox_Duplicate1"},
                              {"GryphixArenox_Duplicate2", "%APP%/GryphixArenox_Duplicate2"},
                              {"Other_Duplicate1", "%APP%/Other"}}
        << QStringList{"%APP%/GryphixArenox/GryphixArenox.exe",
                       "%APP%/GryphixArenox_Duplicate1/GryphixArenox.exe",
                       "%APP%/GryphixArenox_Duplicate2/bin/GryphixArenox.exe",
                       "%APP%/Other/Other_Duplicate1.exe"};
    // A folder with the executable's name is no match, because the walk lists files only; B is
    // found in the inner folder.
    QTest::newRow("a folder named like the executable")
        << three << QStringList{"%APP%/A/A.exe/", "%APP%/B/B.exe/inner/B.exe"};
}

// The same list whether the list is read at once (the search runs on the reader's thread) or
// after the search has run on its own thread.
void tst_InstallPathSearch::listMatchesAFullSearch()
{
    QFETCH(QVector<StoredApp>, apps);
    QFETCH(QStringList, files);
    makeFiles(files);
    writeStore(apps);

    QJsonArray expected;
    QStringList expectedPaths;
    for (const StoredApp &app : apps) {
        QString found;
        const bool isCopy = app.name.contains("_Duplicate");
        // An entry with this name counts as found at its stored path without a search, so it is
        // listed as present even though its folder is missing.
        if (app.name.contains("HalvynUpdate")) {
            found = expand(app.path);
        } else if (!isCopy || app.name.startsWith("GryphixArenox_")) {
            const QString executable = (isCopy ? QString("GryphixArenox") : app.name) + ".exe";
            found =
                exhaustiveSearch(app.path.isEmpty() ? appFolder() : expand(app.path), executable);
        }
        // Found apps get status 1 and their stored version; missing ones get status 0 and an empty
        // version.
        const int status = found.isEmpty() ? 0 : 1;
        expected.append(QJsonObject{{"appName", app.name},
                                    {"status", status},
                                    {"appVersion", status ? "1." + app.name : ""}});
        // A missing app keeps its stored path, expanded.
        expectedPaths.append(found.isEmpty() ? expand(app.path) : found);
    }

    // Each pass makes a new manager, so the search starts afresh each time.
    for (const bool waitForSearch : {false, true}) {
        ZorvaVersionManager manager;
        QSignalSpy ready(&manager, &ZorvaVersionManager::storeReady);
        if (waitForSearch) {
            // wait gives false if storeReady is not emitted within QSignalSpy's default timeout of
            // five seconds.
            QVERIFY(ready.wait());
            QVERIFY(manager.isStoreReady());
        }
        const QJsonObject reply =
            QJsonDocument::fromJson(manager.versionListReply(17, "u").toUtf8()).object();
        // The whole reply list is compared, order included, with the list built from the full
        // search.
        QCOMPARE(reply.value("versionList").toArray(), expected);
        QStringList paths;
        for (const LocalVersionEntry &entry : manager.versionList())
            paths.append(entry.appInstallPath);
        QCOMPARE(paths, expectedPaths);
    }
}

void tst_InstallPathSearch::searchStaysInsideTheApplicationFolder_data()
{
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("refused");

    // With a maxSearchDepth of 3 this would be %APP%/A/d/d/d: the deepest folder below the stored
    // one that the search still reaches.
    const QString deepest = "%APP%/A" + QString("/d").repeated(maxSearchDepth);
    // refused marks rows where the search must log that the stored path lies outside the
    // application folder; an empty found means nothing may be returned.
    QTest::newRow("the root folder") << "/" << QStringList{} << "" << true;
    QTest::newRow("another folder holding the executable")
        << "%OUT%" << QStringList{"%OUT%/A.exe"} << "" << true;
    QTest::newRow("out through ..")
        << "%APP%/../%OUTNAME%" << QStringList{"%OUT%/A.exe"} << "" << true;
    // The application folder itself counts as outside, even with the executable right in it.
    QTest::newRow("the application folder itself")
        << "%APP%" << QStringList{"%APP%/A.exe"} << "" << true;
    // The stored folder is itself a link leading out, so it is refused.
    QTest::newRow("a link inside that leads out")
        << "%APP%/A" << QStringList{"%OUT%/A.exe", "%APP%/A -> %OUT%"} << "" << true;
    // Here the stored folder is real and only a link below it leads out: that is no refusal, but
    // the link is not entered.
    QTest::newRow("a linked folder below is not entered")
        << "%APP%/A" << QStringList{"%APP%/A/", "%OUT%/A.exe", "%APP%/A/lib -> %OUT%"} << ""
        << false;
    QTest::newRow("as deep as a search goes")
        << "%APP%/A" << QStringList{deepest + "/A.exe"} << deepest << false;
    QTest::newRow("one folder deeper")
        << "%APP%/A" << QStringList{deepest + "/e/A.exe"} << "" << false;
}

void tst_InstallPathSearch::searchStaysInsideTheApplicationFolder()
{
    QFETCH(QString, storedPath);
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    QFETCH(bool, refused);
    makeFiles(files);
    if (refused) {
        // An expected message must be declared before the call; QTest fails the test if a declared
        // message never comes.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^refused install path outside the application "
                                                "folder"));
    }
    // The search logs its result in every case, and an empty result shows as two quotes; escape
    // keeps the path's characters literal in the pattern.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^app install path:  \"" +
                                            QRegularExpression::escape(expand(found)) + "\"$"));

    QCOMPARE(findInstallPath(appFolder(), expand(storedPath), "A"), expand(found));
}

QTEST_GUILESS_MAIN(tst_InstallPathSearch)
#include "tst_installpathsearch.moc"
