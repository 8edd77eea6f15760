/*
 * Checks duplicating and removing copies of an installed app through ZorvaVersionManager in a
 * temporary application folder. init lays out a base install with an identity file and a one-entry
 * LocalVersion.json store, points the application folder at it, and only then builds the manager.
 * Each test starts a copy or a removal and waits for its callback. It then checks files, a
 * treeSnapshot of the whole root, versionList and, after destroying the manager, the store file.
 * cleanup destroys the manager before clearing the folder setting and the temporary directory,
 * since destroying the manager is what saves the store.
 */
#include "applicationfolder.h"
#include "filesizelimit.h"
#include "packagefixture.h"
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

namespace {

const QString arenox = QStringLiteral("GryphixArenox");

// True only for exactly 32 lowercase hex digits with nothing around them, the form the base's own
// identity has; a trailing newline fails.
bool isFreshIdentity(const QByteArray &id)
{
    return QRegularExpression("^[0-9a-f]{32}$").match(QString::fromUtf8(id)).hasMatch();
}

} // namespace

class tst_DuplicateInstallations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copyGetsIdentityOfItsOwn();
    void existingCopyIsNotMadeAgain_data();
    void existingCopyIsNotMadeAgain();
    void copyIntoFolderThatExistsIsRefused();
    void listedCopyWithoutFolderIsMadeAgain();
    void baseWithoutIdentityFileLeavesNoCopy();
    void malformedNamesCopyNothing_data();
    void malformedNamesCopyNothing();
    void removeDuplicate();
    void removeCopyWhoseFolderIsGone();
    void removeUnlistedCopy();
    void removeNeverTakesHalvynsFolder();
    void removeStaysInsideTheApplicationFolder_data();
    void removeStaysInsideTheApplicationFolder();
    void copyMadeAndRemovedIsNeverStored();
    void identityWriteIsAllOrNothing();
    void identityLinkIsNotFollowed();
    void identityNeedsFolderAndId();

private:
    // The copy and the removal run off the main thread: these wait for their outcome.
    bool duplicate(const QString &name);
    bool removeCopy(const QString &name);
    // Waits up to 30 s; true only when the callback reported success, false on failure or timeout.
    bool waitForOutcome(const std::shared_ptr<int> &outcome);
    QString appFolder() const { return m_root->path() + "/app"; }
    QString baseFolder() const { return appFolder() + "/" + arenox; }
    QString copyFolder(const QString &suffix) const { return baseFolder() + "_" + suffix; }
    QString storeText() const
    {
        return QString::fromUtf8(readFile(appFolder() + "/LocalVersion.json"));
    }

    // Made fresh for each test in init and deleted in cleanup, so no test sees another test's
    // files.
    std::unique_ptr<QTemporaryDir> m_root;
    // Held by pointer so that a test can destroy it, which saves the store, and then build a new
    // one that reads a hand-written store.
    std::unique_ptr<ZorvaVersionManager> m_manager;
};

// The base app installed and listed, with the identity its own install gave it.
void tst_DuplicateInstallations::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(writeFile(baseFolder() + "/GryphixArenox.exe", "exe"));
    QVERIFY(writeFile(baseFolder() + "/data/level.dat", "level"));
    QVERIFY(
        writeFile(baseFolder() + "/config/username-config", "0123456789abcdef0123456789abcdef"));
    const QJsonObject entry{
        {"appName", arenox}, {"appVersion", "2.4.1"}, {"appInstallPath", baseFolder()}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{entry}}}).toJson()));
    // Set before the manager is built, since the manager reads the store when it is constructed.
    setApplicationFolderForTests(appFolder());
    m_manager = std::make_unique<ZorvaVersionManager>();
}

void tst_DuplicateInstallations::cleanup()
{
    m_manager.reset();
    setApplicationFolderForTests(QString());
    m_root.reset();
}

bool tst_DuplicateInstallations::waitForOutcome(const std::shared_ptr<int> &outcome)
{
    // The outcome starts at -1, so any value of 0 or above means the callback has run.
    return QTest::qWaitFor([&] { return *outcome >= 0; }, 30000) && *outcome == 1;
}

bool tst_DuplicateInstallations::duplicate(const QString &name)
{
    const auto outcome = std::make_shared<int>(-1);
    // The callback holds the shared outcome by value, so a callback that arrives after a timed-out
    // wait still writes into live memory.
    m_manager->duplicateApp(name, [outcome](bool done) { *outcome = done ? 1 : 0; });
    return waitForOutcome(outcome);
}

bool tst_DuplicateInstallations::removeCopy(const QString &name)
{
    const auto outcome = std::make_shared<int>(-1);
    m_manager->removeDuplicate(name, [outcome](bool done) { *outcome = done ? 1 : 0; });
    return waitForOutcome(outcome);
}

void tst_DuplicateInstallations::copyGetsIdentityOfItsOwn()
{
    const QString storeBefore = storeText();

    QVERIFY(duplicate("GryphixArenox_Duplicate1"));
    QVERIFY(duplicate("GryphixArenox_Duplicate2"));

    const QByteArray baseId = readFile(baseFolder() + "/config/username-config");
    const QByteArray id1 = readFile(copyFolder("Duplicate1") + "/config/username-config");
    const QByteArray id2 = readFile(copyFolder("Duplicate2") + "/config/username-config");
    QCOMPARE(baseId, QByteArray("0123456789abcdef0123456789abcdef"));
    QVERIFY2(isFreshIdentity(id1), id1.constData());
    QVERIFY2(isFreshIdentity(id2), id2.constData());
    // Each copy gets a new id, different from the base's id and from the other copy's.
    QVERIFY(id1 != baseId && id2 != baseId && id1 != id2);
    QCOMPARE(readFile(copyFolder("Duplicate1") + "/GryphixArenox.exe"), QByteArray("exe"));
    QCOMPARE(readFile(copyFolder("Duplicate1") + "/data/level.dat"), QByteArray("level"));

    // Index 1 is the first copy, listed after the base's entry.
    const LocalVersionEntry &copy = m_manager->versionList().at(1);
    QCOMPARE(copy.appName, QString("GryphixArenox_Duplicate1"));
    QCOMPARE(copy.appVersion, QString("2.4.1"));
    QCOMPARE(copy.appInstallPath, copyFolder("Duplicate1"));
    QCOMPARE(copy.status, 1);
    QCOMPARE(m_manager->installPath("GryphixArenox_Duplicate2"), copyFolder("Duplicate2"));
    // The copies reach the store file with its next save, not before.
    QCOMPARE(storeText(), storeBefore);
    // Destroying the manager saves the store.
    m_manager.reset();
    QVERIFY(storeText().contains("GryphixArenox_Duplicate2"));
}

void tst_DuplicateInstallations::existingCopyIsNotMadeAgain_data()
{
    QTest::addColumn<QString>("suffix");

    QTest::newRow("usual suffix") << "Duplicate1";
    // Its executable is not looked for under the copy's name: the copy is known by its entry.
    QTest::newRow("other suffix") << "Mine";
}

void tst_DuplicateInstallations::existingCopyIsNotMadeAgain()
{
    QFETCH(QString, suffix);
    QVERIFY(duplicate("GryphixArenox_" + suffix));
    const QByteArray id = readFile(copyFolder(suffix) + "/config/username-config");
    QVERIFY2(isFreshIdentity(id), id.constData());
    // Added to the base after the copy was made, so a copy made again would carry this file.
    QVERIFY(writeFile(baseFolder() + "/added-later.txt", "new"));

    // Refused, because the name is already listed and its folder is present.
    QVERIFY(!duplicate("GryphixArenox_" + suffix));

    QCOMPARE(m_manager->versionList().size(), 2);
    // The copy keeps its first identity and gains nothing that was added to the base.
    QCOMPARE(readFile(copyFolder(suffix) + "/config/username-config"), id);
    QVERIFY(!QFileInfo::exists(copyFolder(suffix) + "/added-later.txt"));
}

// What stands there is someone else's: a copy never fills it.
void tst_DuplicateInstallations::copyIntoFolderThatExistsIsRefused()
{
    QVERIFY(writeFile(copyFolder("Duplicate1") + "/notes.txt", "mine"));
    // A snapshot of the whole root, so any file made, changed or removed anywhere fails the
    // comparison.
    const QMap<QString, QString> before = treeSnapshot(m_root->path());

    QVERIFY(!duplicate("GryphixArenox_Duplicate1"));

    QCOMPARE(treeSnapshot(m_root->path()), before);
    QCOMPARE(m_manager->versionList().size(), 1);
}

void tst_DuplicateInstallations::listedCopyWithoutFolderIsMadeAgain()
{
    QVERIFY(duplicate("GryphixArenox_Duplicate1"));
    // The folder goes, but its entry stays listed.
    QVERIFY(QDir(copyFolder("Duplicate1")).removeRecursively());

    QVERIFY(duplicate("GryphixArenox_Duplicate1"));

    // Made again under its one entry: copies never pile up under one name.
    QCOMPARE(m_manager->versionList().size(), 2);
    QCOMPARE(m_manager->versionList().at(1).appName, QString("GryphixArenox_Duplicate1"));
    QVERIFY(isFreshIdentity(readFile(copyFolder("Duplicate1") + "/config/username-config")));
}

// A copy that cannot be listed could never be launched or removed again; it would only
// take up room.
void tst_DuplicateInstallations::baseWithoutIdentityFileLeavesNoCopy()
{
    QVERIFY(QFile::remove(baseFolder() + "/config/username-config"));
    // QTest also fails the test if this debug message never comes, so the message itself is
    // checked as well.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^no config file in "));

    QVERIFY(!duplicate("GryphixArenox_Duplicate1"));

    QCOMPARE(m_manager->versionList().size(), 1);
    // No half-made folder is left behind.
    QVERIFY(!QFileInfo::exists(copyFolder("Duplicate1")));
}

void tst_DuplicateInstallations::malformedNamesCopyNothing_data()
{
    QTest::addColumn<QString>("name");

    // The base's own name, with nothing after it.
    QTest::newRow("no suffix") << arenox;
    QTest::newRow("two suffixes") << "GryphixArenox_Duplicate_1";
    // Would lead outside the application folder if it were used as a folder suffix.
    QTest::newRow("suffix leading up") << "GryphixArenox_/../../escaped";
    QTest::newRow("suffix with backslash") << "GryphixArenox_x\\y";
    // Well-formed, but no entry for this app exists.
    QTest::newRow("app not installed") << "Tessil_Duplicate1";
}

void tst_DuplicateInstallations::malformedNamesCopyNothing()
{
    QFETCH(QString, name);
    const QMap<QString, QString> before = treeSnapshot(m_root->path());

    QVERIFY(!duplicate(name));

    QCOMPARE(treeSnapshot(m_root->path()), before);
    QCOMPARE(m_manager->versionList().size(), 1);
}

void tst_DuplicateInstallations::removeDuplicate()
{
    QVERIFY(duplicate("GryphixArenox_Duplicate1"));
    QVERIFY(duplicate("GryphixArenox_Duplicate2"));

    QVERIFY(removeCopy("GryphixArenox_Duplicate1"));

    QVERIFY(!QFileInfo::exists(copyFolder("Duplicate1")));
    QVERIFY(QFileInfo::exists(copyFolder("Duplicate2") + "/GryphixArenox.exe"));
    QVERIFY(QFileInfo::exists(baseFolder() + "/GryphixArenox.exe"));
    QCOMPARE(m_manager->versionList().size(), 2);
    // No path is known for the removed copy, while the base and the other copy stay listed.
    QCOMPARE(m_manager->installPath("GryphixArenox_Duplicate1"), QString());
}

void tst_DuplicateInstallations::removeCopyWhoseFolderIsGone()
{
    QVERIFY(duplicate("GryphixArenox_Duplicate1"));
    QVERIFY(QDir(copyFolder("Duplicate1")).removeRecursively());

    QVERIFY(removeCopy("GryphixArenox_Duplicate1"));

    // A listed copy whose folder is already gone is still dropped from the list.
    QCOMPARE(m_manager->versionList().size(), 1);
}

void tst_DuplicateInstallations::removeUnlistedCopy()
{
    QVERIFY(writeFile(copyFolder("Duplicate1") + "/GryphixArenox.exe", "made by hand"));

    // Refused because no entry lists the copy, so the hand-made folder stays.
    QVERIFY(!removeCopy("GryphixArenox_Duplicate1"));

    QVERIFY(QFileInfo::exists(copyFolder("Duplicate1") + "/GryphixArenox.exe"));
}

// A store edited by hand may list a copy in Halvyn's own folder.
void tst_DuplicateInstallations::removeNeverTakesHalvynsFolder()
{
    // Destroyed first so that its save cannot overwrite the store written below; the new manager
    // then reads that store.
    m_manager.reset();
    QVERIFY(QDir(baseFolder()).removeRecursively());
    // An executable beside the store makes the listed path look like an install.
    QVERIFY(writeFile(appFolder() + "/GryphixArenox.exe", "exe beside Halvyn"));
    const QJsonObject copy{{"appName", "GryphixArenox_Duplicate1"},
                           {"appVersion", "2.4.1"},
                           {"appInstallPath", appFolder()}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{copy}}}).toJson()));
    m_manager = std::make_unique<ZorvaVersionManager>();
    // Confirms that the hand-written entry was read and points at the application folder itself.
    QCOMPARE(m_manager->installPath("GryphixArenox_Duplicate1"), appFolder());
    const QMap<QString, QString> before = treeSnapshot(m_root->path());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^refused to remove "));

    QVERIFY(!removeCopy("GryphixArenox_Duplicate1"));

    // Nothing under the root changes, and the entry stays listed.
    QCOMPARE(treeSnapshot(m_root->path()), before);
    QCOMPARE(m_manager->versionList().size(), 1);
}

void tst_DuplicateInstallations::removeStaysInsideTheApplicationFolder_data()
{
    QTest::addColumn<QString>("storedPath"); // <root> holds the application folder

    QTest::newRow("a folder outside") << "<root>/outside";
    QTest::newRow("inside a link that leads outside") << "<root>/app/rootLink/outside";
}

// A store edited by hand, or stale, may list a copy anywhere.
void tst_DuplicateInstallations::removeStaysInsideTheApplicationFolder()
{
    QFETCH(QString, storedPath);
    m_manager.reset();
    QVERIFY(writeFile(m_root->path() + "/outside/GryphixArenox.exe", "not Halvyn's"));
    // A link inside the application folder to the root. A path through it lies under the
    // application folder as written, but it resolves outside it.
    QVERIFY(QFile::link(m_root->path(), appFolder() + "/rootLink"));
    const QJsonObject copy{{"appName", "GryphixArenox_Duplicate1"},
                           {"appVersion", "2.4.1"},
                           {"appInstallPath", storedPath.replace("<root>", m_root->path())}};
    QVERIFY(writeFile(appFolder() + "/LocalVersion.json",
                      QJsonDocument(QJsonObject{{"versionList", QJsonArray{copy}}}).toJson()));
    m_manager = std::make_unique<ZorvaVersionManager>();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^refused to remove "));

    QVERIFY(!removeCopy("GryphixArenox_Duplicate1"));

    // The file outside is left as it was.
    QCOMPARE(readFile(m_root->path() + "/outside/GryphixArenox.exe"), QByteArray("not Halvyn's"));
    QCOMPARE(m_manager->versionList().size(), 1);
}

void tst_DuplicateInstallations::copyMadeAndRemovedIsNeverStored()
{
    const QString storeBefore = storeText();
    QVERIFY(duplicate("GryphixArenox_Duplicate1"));
    QVERIFY(removeCopy("GryphixArenox_Duplicate1"));

    m_manager.reset();

    QVERIFY(!storeText().contains("Duplicate"));
    // Compared as JSON, so differences of formatting alone do not count.
    QCOMPARE(QJsonDocument::fromJson(storeText().toUtf8()),
             QJsonDocument::fromJson(storeBefore.toUtf8()));
}

void tst_DuplicateInstallations::identityWriteIsAllOrNothing()
{
    const QString path = baseFolder() + "/config/username-config";
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^could't write config file"));
    {
        // As on a full disk: the id cannot be written whole.
        FileSizeLimit limit(16);
        // The 32-character id cannot be written whole under the limit, so the call must fail.
        QVERIFY(!ZorvaVersionManager::writeUsernameConfig(baseFolder(),
                                                          "ffffffffffffffffffffffffffffffff"));
    }
    QCOMPARE(readFile(path), QByteArray("0123456789abcdef0123456789abcdef"));
    // Hidden files are listed too, so a leftover temporary file beside the identity file would
    // show here.
    QCOMPARE(QDir(baseFolder() + "/config").entryList(QDir::Files | QDir::Hidden),
             QStringList{"username-config"});

    QVERIFY(ZorvaVersionManager::writeUsernameConfig(baseFolder(), "abc"));
    // A shorter id replaces the whole content and leaves no tail of the old one.
    QCOMPARE(readFile(path), QByteArray("abc"));
}

// An identity file that is a link would carry the id to a file that is not the app's.
void tst_DuplicateInstallations::identityLinkIsNotFollowed()
{
    QVERIFY(writeFile(m_root->path() + "/elsewhere/file", "not yours"));
    QVERIFY(QFile::remove(baseFolder() + "/config/username-config"));
    QVERIFY(
        QFile::link(m_root->path() + "/elsewhere/file", baseFolder() + "/config/username-config"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^no config file in "));

    QVERIFY(!ZorvaVersionManager::writeUsernameConfig(baseFolder(), "abc"));

    QCOMPARE(readFile(m_root->path() + "/elsewhere/file"), QByteArray("not yours"));
}

void tst_DuplicateInstallations::identityNeedsFolderAndId()
{
    QVERIFY(!ZorvaVersionManager::writeUsernameConfig(baseFolder(), QString()));
    QVERIFY(!ZorvaVersionManager::writeUsernameConfig(QString(), "abc"));
    // Neither refused call touched the existing identity.
    QCOMPARE(readFile(baseFolder() + "/config/username-config"),
             QByteArray("0123456789abcdef0123456789abcdef"));
}

QTEST_GUILESS_MAIN(tst_DuplicateInstallations)
#include "tst_duplicateinstallations.moc"
