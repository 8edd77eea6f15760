/*
 * Checks how the archive tool's technical listing is parsed and which files a second unpacking
 * process may take. parsePackageListing must turn the blocks after the long line of dashes into
 * ListedEntry rows and refuse text that is no listing. totalUnpackedSize sums their sizes.
 * filesForSecondUnpacker gets hand-built rows and a four-mebibyte threshold, and must return the
 * second process's files, or none when the package is too small or any row could let one process
 * reach what the other writes.
 */
#include "packagelisting.h"

#include <QtTest>

Q_DECLARE_METATYPE(QVector<ListedEntry>)

namespace {

// The default starts with a space because the tool prints a file's attribute column that way;
// trimming gives the form the parser yields, "-rw-r--r--" in the parse test.
ListedEntry fileEntry(const QString &path, qint64 size, const QString &attributes = " -rw-r--r--")
{
    return ListedEntry{path, size, false, attributes.trimmed()};
}

// Folders get size 0 and keep their attributes as given, leading "D" included.
ListedEntry folderEntry(const QString &path, const QString &attributes = "D drwxr-xr-x")
{
    return ListedEntry{path, 0, true, attributes};
}

constexpr qint64 mebibyte = 1024 * 1024;

} // namespace

// Which files a second 7z process may unpack beside the first: a package goes to two
// processes only when nothing in it lets one process affect what the other writes.
class tst_PackageListing : public QObject
{
    Q_OBJECT

private slots:
    void parsesTheToolsListing();
    void refusesWhatIsNoListing_data();
    void refusesWhatIsNoListing();
    void secondUnpackerShare_data();
    void secondUnpackerShare();
};

void tst_PackageListing::parsesTheToolsListing()
{
    // As the tool prints it, archive properties first.
    const QByteArray listing = "\n7-Zip [64] 26.02\n\nListing archive: p.zip\n\n--\n"
                               "Path = p.zip\nType = zip\nPhysical Size = 484\n\n----------\n"
                               "Path = sub dir\nFolder = +\nSize = 0\n"
                               "Attributes = D drwxr-xr-x\n\n"
                               "Path = sub dir/a b.txt\nFolder = -\nSize = 2\nPacked Size = 2\n"
                               "Attributes =  -rw-r--r--\nCRC = 27B1F9F5\n\n"
                               "Path = link\nFolder = -\nSize = 11\nAttributes =  lrwxrwxrwx\n\n";
    // There are four Path blocks, but the first, before the long line of dashes, describes the
    // archive itself, so three entries are expected; the total 13 is the folder's 0, the file's 2
    // and the link's 11.
    QVector<ListedEntry> entries;
    QVERIFY(parsePackageListing(listing, &entries));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).path, QString("sub dir"));
    QVERIFY(entries.at(0).isFolder);
    QCOMPARE(entries.at(1).path, QString("sub dir/a b.txt"));
    QCOMPARE(entries.at(1).size, qint64(2));
    QCOMPARE(entries.at(1).attributes, QString("-rw-r--r--"));
    QCOMPARE(entries.at(2).attributes, QString("lrwxrwxrwx"));
    QCOMPARE(totalUnpackedSize(entries), qint64(13));
}

void tst_PackageListing::refusesWhatIsNoListing_data()
{
    QTest::addColumn<QByteArray>("listing");
    // The last two rows carry both lines of dashes, so only the size decides the refusal.
    QTest::newRow("no line of dashes") << QByteArray("Path = a\nSize = 1\n");
    QTest::newRow("size not a number") << QByteArray("--\n----------\nPath = a\nSize = x\n");
    QTest::newRow("negative size") << QByteArray("--\n----------\nPath = a\nSize = -5\n");
}

void tst_PackageListing::refusesWhatIsNoListing()
{
    QFETCH(QByteArray, listing);
    QVector<ListedEntry> entries;
    QVERIFY(!parsePackageListing(listing, &entries));
}

void tst_PackageListing::secondUnpackerShare_data()
{
    QTest::addColumn<QVector<ListedEntry>>("entries");
    QTest::addColumn<QStringList>("second");

    const ListedEntry big = fileEntry("assets.pak", 6 * mebibyte);
    const ListedEntry small = fileEntry("data/levels.bin", 2 * mebibyte);
    const ListedEntry data = folderEntry("data");
    // The folder row does not appear in the result: only file paths go to the second process.
    QTest::newRow("two files") << QVector<ListedEntry>{data, big, small}
                               << QStringList{"data/levels.bin"};
    // Of 15 mebibytes in all, the expected share b and c holds 7 and leaves a and d, 8, to the
    // first process.
    QTest::newRow("balanced by size")
        << QVector<ListedEntry>{fileEntry("a", 5 * mebibyte), fileEntry("b", 4 * mebibyte),
                                fileEntry("c", 3 * mebibyte), fileEntry("d", 3 * mebibyte)}
        << QStringList{"b", "c"};
    QTest::newRow("made on Windows")
        << QVector<ListedEntry>{folderEntry("data", "D"),
                                fileEntry("assets.pak", 6 * mebibyte, "A"),
                                fileEntry("data/levels.bin", 2 * mebibyte, "RA")}
        << QStringList{"data/levels.bin"};
    QTest::newRow("names with spaces and stars")
        << QVector<ListedEntry>{fileEntry("a b/c*.pak", 6 * mebibyte), fileEntry("ü?", mebibyte)}
        << QStringList{"ü?"};

    const QStringList none;
    // With the threshold of four mebibytes passed below, one mebibyte and one byte must give no
    // share.
    QTest::newRow("too small") << QVector<ListedEntry>{fileEntry("a", mebibyte), fileEntry("b", 1)}
                               << none;
    QTest::newRow("one file") << QVector<ListedEntry>{data, big} << none;
    QTest::newRow("link") << QVector<ListedEntry>{big, small, fileEntry("out", 11, " lrwxrwxrwx")}
                          << none;
    // "out" is a link and "out/x" would be written below it, so one process could write through
    // the other's link.
    QTest::newRow("link written through")
        << QVector<ListedEntry>{big, fileEntry("out", 4, " lrwxrwxrwx"), fileEntry("out/x", 1)}
        << none;
    QTest::newRow("unknown attribute")
        << QVector<ListedEntry>{big, fileEntry("data/levels.bin", 2 * mebibyte, "AL")} << none;
    QTest::newRow("folder with a file's mode")
        << QVector<ListedEntry>{big, small, folderEntry("data", "D -rw-r--r--")} << none;
    // This row and the next five hold paths that climb out, start at the root, use another
    // separator, have an empty part or break the line; each must refuse the split.
    QTest::newRow("leading up") << QVector<ListedEntry>{big, fileEntry("../x", 1)} << none;
    QTest::newRow("up in the middle")
        << QVector<ListedEntry>{big, fileEntry("a/../../x", 1)} << none;
    QTest::newRow("absolute") << QVector<ListedEntry>{big, fileEntry("/tmp/x", 1)} << none;
    QTest::newRow("backslash") << QVector<ListedEntry>{big, fileEntry("a\\..\\x", 1)} << none;
    QTest::newRow("empty part") << QVector<ListedEntry>{big, fileEntry("a//x", 1)} << none;
    QTest::newRow("line break") << QVector<ListedEntry>{big, fileEntry("a\nb", 1)} << none;
    // A repeated path, or a path that is both a file and the folder of another entry, would have
    // both processes write the same place.
    QTest::newRow("same name twice") << QVector<ListedEntry>{big, small, small} << none;
    QTest::newRow("file that is also a folder")
        << QVector<ListedEntry>{big, fileEntry("data", 1), small} << none;
}

void tst_PackageListing::secondUnpackerShare()
{
    QFETCH(QVector<ListedEntry>, entries);
    QFETCH(QStringList, second);
    QCOMPARE(filesForSecondUnpacker(entries, 4 * mebibyte), second);
}

QTEST_GUILESS_MAIN(tst_PackageListing)
#include "tst_packagelisting.moc"
