#include "applicationfolder.h"
#include "installsteps.h"
#include "packagefixture.h"
#include "sevenziptool.h"
#include "testfiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

constexpr int mebibyte = 1024 * 1024;

PackageEntry file(const QString &name, const QByteArray &content, int unixMode = 0644)
{
    return PackageEntry{name, content, PackageEntry::File, unixMode};
}

PackageEntry folder(const QString &name, int unixMode = 0755)
{
    return PackageEntry{name, QByteArray(), PackageEntry::Folder, unixMode};
}

PackageEntry link(const QString &name, const QString &target)
{
    return PackageEntry{name, target.toUtf8(), PackageEntry::Link, 0777};
}

} // namespace

// A large package is unpacked by two 7z processes at once: the result must be exactly what
// one process makes, and a hostile package must stay as harmless as with one.
class tst_PackageUnpack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void twoProcessesUnpackWhatOneWould_data();
    void twoProcessesUnpackWhatOneWould();
    void largeHostilePackageStaysInside_data();
    void largeHostilePackageStaysInside();

private:
    QString root() const { return m_root->path(); }

    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_PackageUnpack::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(root() + "/app"));
    setApplicationFolderForTests(root() + "/app");
}

void tst_PackageUnpack::cleanup()
{
    setApplicationFolderForTests(QString());
    m_root.reset();
}

void tst_PackageUnpack::twoProcessesUnpackWhatOneWould_data()
{
    QTest::addColumn<QVector<PackageEntry>>("entries");
    QTest::addColumn<bool>("twoProcesses");

    QTest::newRow("folders, modes and odd names")
        << QVector<PackageEntry>{folder("data/"),
                                 file("data/levels.bin", noise(3 * mebibyte, 1)),
                                 file("assets.pak", noise(5 * mebibyte, 2)),
                                 file("Tessil.exe", versionScript("2.0"), 0755),
                                 folder("empty/", 0700),
                                 file("sub dir/a b.txt", "spaces"),
                                 file("sub dir/deep/c*.txt", "star"),
                                 file("ü/ß?.txt", "unicode"),
                                 file("private.key", "key", 0600)}
        << true;
    // Entries without Unix modes carry attributes the split does not know: one process.
    QTest::newRow("no Unix modes")
        << QVector<PackageEntry>{file("assets.pak", noise(5 * mebibyte, 3), -1),
                                 file("data/levels.bin", noise(3 * mebibyte, 4), -1),
                                 file("Tessil.exe", versionScript("2.0"), -1)}
        << false;
    QVector<PackageEntry> many;
    for (int i = 0; i < 300; ++i) {
        many << file(QString("level%1/part%2.bin").arg(i % 7).arg(i), noise(20000, quint32(i)));
    }
    QTest::newRow("many small files") << many << true;
}

void tst_PackageUnpack::twoProcessesUnpackWhatOneWould()
{
    QFETCH(QVector<PackageEntry>, entries);
    QFETCH(bool, twoProcesses);
    const QString package = root() + "/Tessil.zip";
    QVERIFY(writePackage(package, entries));
    QVERIFY(QDir().mkpath(root() + "/two"));
    QVERIFY(QDir().mkpath(root() + "/one"));
    if (twoProcesses) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^unpacks with two processes "));
    }

    QVERIFY(unpackPackage(package, root() + "/two"));

    QCOMPARE(
        SevenZipTool::extract(SevenZipTool::program(root() + "/app"), package, root() + "/one"), 0);
    const QMap<QString, QString> two = treeSnapshot(root() + "/two");
    QCOMPARE(two.size(), treeSnapshot(root() + "/one").size());
    QCOMPARE(two, treeSnapshot(root() + "/one"));
}

void tst_PackageUnpack::largeHostilePackageStaysInside_data()
{
    QTest::addColumn<QVector<PackageEntry>>("entries");
    QTest::addColumn<bool>("unpacks");

    const PackageEntry filler = file("assets.pak", noise(5 * mebibyte, 5));
    const PackageEntry more = file("data/levels.bin", noise(mebibyte, 6));
    QTest::newRow("entry leading up")
        << QVector<PackageEntry>{filler, more, file("../escaped.txt", "x")} << true;
    QTest::newRow("absolute link written through")
        << QVector<PackageEntry>{filler, more, link("out", "ROOT/outside"),
                                 file("out/secret.txt", "overwritten")}
        << false;
    QTest::newRow("relative link written through")
        << QVector<PackageEntry>{filler, link("up", "../.."), more,
                                 file("up/outside/secret.txt", "overwritten")}
        << false;
}

void tst_PackageUnpack::largeHostilePackageStaysInside()
{
    QFETCH(QVector<PackageEntry>, entries);
    QFETCH(bool, unpacks);
    for (PackageEntry &entry : entries) {
        entry.content.replace("ROOT", root().toUtf8());
    }
    QVERIFY(writeFile(root() + "/outside/secret.txt", "secret"));
    const QString package = root() + "/Tessil.zip";
    QVERIFY(writePackage(package, entries));
    QVERIFY(QDir().mkpath(root() + "/app/Tessil"));
    const QMap<QString, QString> before = treeSnapshot(root(), "app/Tessil");

    QCOMPARE(unpackPackage(package, root() + "/app/Tessil"), unpacks);

    QCOMPARE(treeSnapshot(root(), "app/Tessil"), before);
}

QTEST_GUILESS_MAIN(tst_PackageUnpack)
#include "tst_packageunpack.moc"
