/*
 * Exercises copyDirectory, removeDirectory and moveDirectory on real temporary folders. init gives
 * every test, and every data row, a fresh root whose name and source folder contain spaces; the
 * destination is a sibling that does not exist until a test makes it. Results are compared with
 * tree, which lists every entry, hidden ones included, and shows links with their targets, so a
 * stray entry, a lost link or a write through a link shows up as a difference. The link cases
 * check that copying keeps links as links and replaces destination links instead of writing into
 * their targets, and that removal deletes links without touching what they point to.
 */
#include "directoryutils.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every entry under folder, hidden ones included, as relative paths; links end in " -> target".
QStringList tree(const QString &folder)
{
    QStringList entries;
    // Without the FollowSymlinks flag the iterator does not descend into linked folders, so a link
    // is a single entry and its target's contents never count as part of the tree.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString entry = QDir(folder).relativeFilePath(it.filePath());
        if (it.fileInfo().isSymLink())
            entry += " -> " + QFile::symLinkTarget(it.filePath());
        entries.append(entry);
    }
    // Sorted so that two trees compare equal whatever order the iterator returned.
    entries.sort();
    return entries;
}
} // namespace

class tst_DirectoryUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copiesIntoNewDestination();
    void copyMergesIntoExistingDestination();
    void copySkipsHiddenEntries();
    void copyKeepsLinkToOutsideFolderAsLink();
    void copyKeepsLinkToFileAsLink();
    void copyReplacesDestinationLinkWithFolder();
    void copyFails_data();
    void copyFails();
    void removesNestedFolder();
    void removeOfMissingFolderSucceeds();
    void removeOfEmptyPathFails();
    void removeOfLinkLeavesItsTarget();
    void movesToSibling();
    void moveFailureLeavesFolderUnchanged_data();
    void moveFailureLeavesFolderUnchanged();

private:
    // Held by pointer so that init can replace it; the old QTemporaryDir deletes its folder when
    // destroyed, so no test sees another's files.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_source;
    QString m_destination;
};

void tst_DirectoryUtils::init()
{
    // The XXXXXX becomes a unique suffix, and the spaces make sure names with spaces pass through
    // every helper.
    m_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/halvyn dirs XXXXXX");
    QVERIFY(m_root->isValid());
    m_source = m_root->filePath("Arenox Studio");
    m_destination = m_root->filePath("Arenox Studio_Duplicate");
    QVERIFY(QDir().mkpath(m_source));
}

void tst_DirectoryUtils::copiesIntoNewDestination()
{
    QVERIFY(writeFile(m_source + "/Arenox Studio.exe", "program"));
    QVERIFY(writeFile(m_source + "/data/levels/level 1.dat", "level"));
    QVERIFY(QDir().mkpath(m_source + "/empty"));
    QFile program(m_source + "/Arenox Studio.exe");
    // The executable bit is set so that the copy can be checked to keep it.
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));

    QVERIFY(copyDirectory(m_source, m_destination));

    // Equal trees include the empty folder, so empty folders are copied too.
    QCOMPARE(tree(m_destination), tree(m_source));
    QCOMPARE(readFile(m_destination + "/data/levels/level 1.dat"), QByteArray("level"));
    QVERIFY(QFileInfo(m_destination + "/Arenox Studio.exe").isExecutable());
}

void tst_DirectoryUtils::copyMergesIntoExistingDestination()
{
    QVERIFY(writeFile(m_source + "/config.ini", "new"));
    QVERIFY(writeFile(m_source + "/data/a.dat", "new a"));
    // The old content is longer than the new, so a copy that wrote into the existing file without
    // truncating it would leave a tail behind.
    QVERIFY(writeFile(m_destination + "/config.ini", "old and longer"));
    QVERIFY(writeFile(m_destination + "/username-config", "user"));
    QVERIFY(writeFile(m_destination + "/data/b.dat", "old b"));

    QVERIFY(copyDirectory(m_source, m_destination));

    QCOMPARE(readFile(m_destination + "/config.ini"), QByteArray("new"));
    QCOMPARE(readFile(m_destination + "/data/a.dat"), QByteArray("new a"));
    // Files only in the destination survive: copying merges into the folder rather than replacing
    // it.
    QCOMPARE(readFile(m_destination + "/username-config"), QByteArray("user"));
    QCOMPARE(readFile(m_destination + "/data/b.dat"), QByteArray("old b"));
}

void tst_DirectoryUtils::copySkipsHiddenEntries()
{
    QVERIFY(writeFile(m_source + "/visible.txt", "v"));
    QVERIFY(writeFile(m_source + "/.hidden.txt", "h"));
    QVERIFY(writeFile(m_source + "/.cache/file.txt", "c"));

    QVERIFY(copyDirectory(m_source, m_destination));

    // A one-entry list shows that the hidden file and the hidden folder with its contents were all
    // left out.
    QCOMPARE(tree(m_destination), QStringList{"visible.txt"});
}

void tst_DirectoryUtils::copyKeepsLinkToOutsideFolderAsLink()
{
    const QString outside = m_root->filePath("outside");
    QVERIFY(writeFile(outside + "/precious.txt", "precious"));
    QVERIFY(QFile::link(outside, m_source + "/shared"));
    // A destination link of the same name is replaced, never written through.
    QVERIFY(QDir().mkpath(m_destination));
    QVERIFY(QFile::link(outside, m_destination + "/shared"));

    QVERIFY(copyDirectory(m_source, m_destination));

    QVERIFY(QFileInfo(m_destination + "/shared").isSymLink());
    // The copied link keeps the same absolute target.
    QCOMPARE(QFile::symLinkTarget(m_destination + "/shared"), outside);
    QCOMPARE(tree(outside), QStringList{"precious.txt"});
    QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("precious"));
}

void tst_DirectoryUtils::copyKeepsLinkToFileAsLink()
{
    QVERIFY(writeFile(m_source + "/lib/libarenox.so.1", "library"));
    // Relative, as packages make them: the copy must point into its own tree.
    QVERIFY(QFile::link("libarenox.so.1", m_source + "/lib/libarenox.so"));

    QVERIFY(copyDirectory(m_source, m_destination));

    const QString link = m_destination + "/lib/libarenox.so";
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget resolves a relative target against the link's own folder, so a path inside the
    // destination shows that the copy kept the link's relative text.
    QCOMPARE(QFile::symLinkTarget(link), m_destination + "/lib/libarenox.so.1");
    // Reading through the link shows it resolves to the copied file.
    QCOMPARE(readFile(link), QByteArray("library"));
}

void tst_DirectoryUtils::copyReplacesDestinationLinkWithFolder()
{
    const QString outside = m_root->filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(m_source + "/data/a.dat", "a"));
    QVERIFY(QDir().mkpath(m_destination));
    QVERIFY(QFile::link(outside, m_destination + "/data"));

    QVERIFY(copyDirectory(m_source, m_destination));

    // The data link became a real folder and the outside folder stays empty, so a.dat was not
    // written through the old link.
    QVERIFY(!QFileInfo(m_destination + "/data").isSymLink());
    QCOMPARE(readFile(m_destination + "/data/a.dat"), QByteArray("a"));
    QCOMPARE(tree(outside), QStringList{});
}

void tst_DirectoryUtils::copyFails_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("missing source") << "missing source";
    QTest::newRow("destination parent missing") << "destination parent missing";
    QTest::newRow("destination inside source") << "destination inside source";
    QTest::newRow("folder where a file goes") << "folder where a file goes";
}

void tst_DirectoryUtils::copyFails()
{
    QFETCH(QString, failure);
    QVERIFY(writeFile(m_source + "/a.txt", "a"));
    QString source = m_source;
    QString destination = m_destination;
    // Each row breaks one input: a missing source, a destination whose parent is missing, a
    // destination inside the source, or a folder in the destination where a.txt has to go.
    if (failure == "missing source")
        source = m_root->filePath("missing");
    else if (failure == "destination parent missing")
        destination = m_root->filePath("missing/copy");
    else if (failure == "destination inside source")
        destination = m_source + "/copy";
    else
        QVERIFY(QDir().mkpath(m_destination + "/a.txt"));

    QVERIFY(!copyDirectory(source, destination));

    // A missing source leaves no destination folder behind.
    if (failure == "missing source")
        QVERIFY(!QFileInfo::exists(m_destination));
    // A destination inside the source would be reached by the copy itself; the source has to stay
    // exactly as it was.
    if (failure == "destination inside source")
        QCOMPARE(tree(m_source), QStringList{"a.txt"});
}

void tst_DirectoryUtils::removesNestedFolder()
{
    QVERIFY(writeFile(m_source + "/a/b/c.txt", "c"));
    QVERIFY(writeFile(m_source + "/.hidden", "h"));
    QFile readOnly(m_source + "/a/read-only.txt");
    QVERIFY(writeFile(readOnly.fileName(), "r"));
    // A read-only file and a hidden entry must not stop the removal.
    QVERIFY(readOnly.setPermissions(QFileDevice::ReadOwner));

    QVERIFY(removeDirectory(m_source));

    QVERIFY(!QFileInfo::exists(m_source));
}

void tst_DirectoryUtils::removeOfMissingFolderSucceeds()
{
    // Nothing to remove counts as success.
    QVERIFY(removeDirectory(m_root->filePath("never there")));
}

void tst_DirectoryUtils::removeOfEmptyPathFails()
{
    // An empty path is refused rather than treated as a missing folder.
    QVERIFY(!removeDirectory(QString()));
}

void tst_DirectoryUtils::removeOfLinkLeavesItsTarget()
{
    const QString outside = m_root->filePath("outside");
    QVERIFY(writeFile(outside + "/precious.txt", "precious"));
    QVERIFY(QFile::link(outside, m_source + "/shared"));
    QVERIFY(QFile::link(outside, m_root->filePath("ArenoxOld")));

    QVERIFY(removeDirectory(m_source));
    QVERIFY(removeDirectory(m_root->filePath("ArenoxOld")));

    QVERIFY(!QFileInfo::exists(m_source));
    // QFileInfo::exists follows links and the target still exists, so the check asks whether the
    // link itself is gone.
    QVERIFY(!QFileInfo(m_root->filePath("ArenoxOld")).isSymLink());
    QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("precious"));
}

void tst_DirectoryUtils::movesToSibling()
{
    QVERIFY(writeFile(m_root->filePath("tmp/file.txt"), "content"));
    QDir folder(m_root->filePath("tmp"));

    // moveDirectory takes the QDir by reference and, on success, points it at the new folder.
    QVERIFY(moveDirectory(folder, "app"));

    QCOMPARE(folder.path(), m_root->filePath("app"));
    QCOMPARE(readFile(m_root->filePath("app/file.txt")), QByteArray("content"));
    QVERIFY(!QFileInfo::exists(m_root->filePath("tmp")));
}

void tst_DirectoryUtils::moveFailureLeavesFolderUnchanged_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("siblingExists");
    // Rows: a sibling with the new name already exists, the folder to move is missing, or the new
    // name is empty, holds a separator or is "..".
    QTest::newRow("sibling exists") << "tmp"
                                    << "app" << true;
    QTest::newRow("folder missing") << "gone"
                                    << "app" << false;
    QTest::newRow("name with separator") << "tmp"
                                         << "../app" << false;
    QTest::newRow("empty name") << "tmp"
                                << "" << false;
    QTest::newRow("dot dot") << "tmp"
                             << ".." << false;
}

void tst_DirectoryUtils::moveFailureLeavesFolderUnchanged()
{
    QFETCH(QString, folderName);
    QFETCH(QString, newName);
    QFETCH(bool, siblingExists);
    QVERIFY(writeFile(m_root->filePath("tmp/file.txt"), "content"));
    if (siblingExists)
        QVERIFY(QDir().mkpath(m_root->filePath("app")));
    QDir folder(m_root->filePath(folderName));
    // A snapshot of the whole root, so a partial move or any new entry shows up in the comparison.
    const QStringList before = tree(m_root->path());

    QVERIFY(!moveDirectory(folder, newName));

    // On failure the QDir keeps its old path.
    QCOMPARE(folder.path(), m_root->filePath(folderName));
    QCOMPARE(tree(m_root->path()), before);
}

QTEST_GUILESS_MAIN(tst_DirectoryUtils)
#include "tst_directoryutils.moc"
