/*
 * Checks UpdateManifest in three stages: the static isReplaceablePath rule for one relative path,
 * static parse on raw JSON text, and read followed by verify against files staged for an update.
 * The helpers build manifests as JSON objects holding format, version and a files array of path
 * and sha256 entries, so each refusal row breaks exactly one thing in an otherwise valid manifest.
 * read takes the application folder and finds the manifest at manifestPath; verify then checks the
 * listed files under stagedFolderPath and what stands at their places in the application folder.
 */
#include "selfupdatepaths.h"
#include "testfiles.h"
#include "updatemanifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The manifest decides which of Halvyn's files an update may touch: anything that leads
// outside the application folder, into Halvyn's state, or does not match its digest is refused
// before a single file moves.
class tst_UpdateManifest : public QObject
{
    Q_OBJECT

private slots:
    void replaceablePath_data();
    void replaceablePath();
    void parseRefuses_data();
    void parseRefuses();
    void verifyAcceptsMatchingFiles();
    void verifyRefuses_data();
    void verifyRefuses();
};

namespace {

// Lower-case hex of 64 characters; the parse rows refuse both a 63-character digest and an
// upper-case one, so this is the form a manifest must use.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The defaults give a manifest that parse accepts, format 1 and a non-empty version; a row passes
// 2 or "" to break just that field.
QByteArray manifestText(const QJsonArray &files, int format = 1, const QString &version = "2.0")
{
    return QJsonDocument(QJsonObject{{"format", format}, {"version", version}, {"files", files}})
        .toJson();
}

QJsonObject entry(const QString &path, const QString &digest)
{
    return QJsonObject{{"path", path}, {"sha256", digest}};
}

} // namespace

// Accepted rows are relative, use forward slashes and contain only plain names; a root, a drive
// letter, a backslash, a "." or ".." part, or an empty part from a doubled or trailing slash is
// refused. The remaining rows name the application's own state files and folders, and the
// case-changed row shows that this match ignores letter case.
void tst_UpdateManifest::replaceablePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("replaceable");
    QTest::newRow("executable") << "Halvyn" << true;
    QTest::newRow("tool") << "Ostrel/Ostrel.exe" << true;
    QTest::newRow("nested") << "lib/qt/plugin.so" << true;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("parent") << "../outside" << false;
    QTest::newRow("parent inside") << "lib/../../outside" << false;
    QTest::newRow("dot") << "./Halvyn" << false;
    QTest::newRow("empty part") << "lib//x" << false;
    QTest::newRow("trailing slash") << "lib/" << false;
    QTest::newRow("backslash") << "lib\\..\\x" << false;
    QTest::newRow("drive") << "C:/Windows/x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("store") << "LocalVersion.json" << false;
    QTest::newRow("store other case") << "localversion.JSON" << false;
    QTest::newRow("login") << "configurationpYq0xcMx538" << false;
    QTest::newRow("autostart") << "autostart" << false;
    QTest::newRow("logs") << "GXHub_Logs/x.txt" << false;
    QTest::newRow("update journal") << "UpdateJournal.json" << false;
    QTest::newRow("own journal") << "OstrelJournal.json" << false;
    // Paths below these folders are refused, not only the folder names themselves.
    QTest::newRow("kept files") << "OstrelKept/Halvyn" << false;
    QTest::newRow("staged files") << "HalvynUpdate/Halvyn" << false;
}

void tst_UpdateManifest::replaceablePath()
{
    QFETCH(QString, path);
    QFETCH(bool, replaceable);
    QCOMPARE(UpdateManifest::isReplaceablePath(path), replaceable);
}

void tst_UpdateManifest::parseRefuses_data()
{
    // parse sees only text and no folder, so the digest needs the right form but matches no file.
    const QString digest = sha256("x");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not JSON") << QByteArray("{\"format\":1,");
    QTest::newRow("unknown format") << manifestText({entry("Halvyn", digest)}, 2);
    QTest::newRow("no version") << manifestText({entry("Halvyn", digest)}, 1, "");
    QTest::newRow("no files") << manifestText({});
    QTest::newRow("short digest") << manifestText({entry("Halvyn", digest.left(63))});
    QTest::newRow("upper-case digest") << manifestText({entry("Halvyn", digest.toUpper())});
    // The two paths differ only in case, so duplicates are found ignoring case.
    QTest::newRow("duplicate") << manifestText({entry("Halvyn", digest), entry("halvyn", digest)});
    // One bad entry refuses the whole manifest, not just that entry.
    QTest::newRow("one bad path among good")
        << manifestText({entry("Halvyn", digest), entry("../x", digest)});
    QTest::newRow("state file") << manifestText({entry("LocalVersion.json", digest)});
}

void tst_UpdateManifest::parseRefuses()
{
    QFETCH(QByteArray, text);
    UpdateManifest manifest;
    QVERIFY(!UpdateManifest::parse(text, &manifest));
    // A refused parse leaves the output with no files, so a caller cannot act on part of a
    // manifest.
    QVERIFY(manifest.files().isEmpty());
}

void tst_UpdateManifest::verifyAcceptsMatchingFiles()
{
    QTemporaryDir folder;
    const QString app = folder.path();
    QVERIFY(writeFile(stagedFolderPath(app) + "/Halvyn", "new halvyn"));
    QVERIFY(writeFile(stagedFolderPath(app) + "/lib/a.so", "new lib"));
    QVERIFY(writeFile(manifestPath(app), manifestText({entry("Halvyn", sha256("new halvyn")),
                                                       entry("lib/a.so", sha256("new lib"))})));
    UpdateManifest manifest;
    QVERIFY(UpdateManifest::read(app, &manifest));
    QCOMPARE(manifest.version(), QString("2.0"));
    QCOMPARE(manifest.files().size(), 2);
    QVERIFY(manifest.verify(app));
}

void tst_UpdateManifest::verifyRefuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("wrong digest") << "digest";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("staged file is a link") << "staged link";
    QTest::newRow("staged folder is a link") << "staged folder link";
    QTest::newRow("target is a folder") << "target folder";
    QTest::newRow("target folder is a link") << "target link";
}

// Every row lists lib/a.so with the digest of "new lib", and the outside file holds exactly those
// bytes, so the link rows would pass a digest check if verify followed links: they are refused for
// the link itself.
void tst_UpdateManifest::verifyRefuses()
{
    QFETCH(QString, fault);
    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString app = folder.path();
    const QString staged = stagedFolderPath(app);
    QVERIFY(writeFile(outside.path() + "/a.so", "new lib"));
    QVERIFY(writeFile(manifestPath(app), manifestText({entry("lib/a.so", sha256("new lib"))})));
    // The last branch writes the correct staged file, so the target rows fail only because of what
    // stands at the destination.
    if (fault == "digest")
        QVERIFY(writeFile(staged + "/lib/a.so", "new lib, changed"));
    else if (fault == "staged link")
        QVERIFY(QDir().mkpath(staged + "/lib") &&
                QFile::link(outside.path() + "/a.so", staged + "/lib/a.so"));
    else if (fault == "staged folder link")
        QVERIFY(QFile::link(outside.path(), staged + "/lib"));
    else if (fault != "missing")
        QVERIFY(writeFile(staged + "/lib/a.so", "new lib"));
    // A folder at lib/a.so leaves no file to replace; a lib link would put the replacement outside
    // the application folder.
    if (fault == "target folder")
        QVERIFY(QDir().mkpath(app + "/lib/a.so"));
    else if (fault == "target link")
        QVERIFY(QFile::link(outside.path(), app + "/lib"));
    UpdateManifest manifest;
    // read still succeeds for every fault; only verify looks at the files.
    QVERIFY(UpdateManifest::read(app, &manifest));
    QVERIFY(!manifest.verify(app));
}

QTEST_GUILESS_MAIN(tst_UpdateManifest)
#include "tst_updatemanifest.moc"
