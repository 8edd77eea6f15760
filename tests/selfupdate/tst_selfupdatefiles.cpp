/*
 * Drives SelfUpdateFiles through replacing an installed version A with a staged version B and
 * undoing that, and checks LeftOverUpdate::settle on journals left in each phase. init writes
 * version A plus Halvyn's state files into a temporary app folder and records that tree. It then
 * stages the three B files with a manifest listing each path and its SHA-256. planned reads and
 * verifies that manifest and turns it into a journal. Cutting the journal's file list short stands
 * in for a run that stopped after that many files.
 */
#include "leftoverupdate.h"
#include "packagefixture.h"
#include "selfupdatefiles.h"
#include "selfupdatejournal.h"
#include "selfupdatepaths.h"
#include "testfiles.h"
#include "updatemanifest.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Needed so Phase values can be stored in a QTest data column.
Q_DECLARE_METATYPE(SelfUpdateJournal::Phase)

// Whatever point the swap of files is cut off at, the journal and the disk bring back one whole
// version: the old one unless the new one was confirmed. Halvyn's state files never move.
class tst_SelfUpdateFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replaceCutOffIsUndone_data();
    void replaceCutOffIsUndone();
    void settleFinishesConfirmedUpdate();
    void settleUndoesUnconfirmedUpdate_data();
    void settleUndoesUnconfirmedUpdate();

private:
    QMap<QString, QString> appFiles() const;
    SelfUpdateJournal planned() const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_app;
    QMap<QString, QString> m_oldVersion;
};

namespace {

// Version B: Halvyn and version.txt replace A's files, and plugins/b.txt needs a folder that A
// does not have.
const QMap<QString, QByteArray> newFiles{
    {"Halvyn", "B halvyn"}, {"version.txt", "B"}, {"plugins/b.txt", "B plugin"}};

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Keeps only the first count file entries; for example 2 gives the journal of a replace cut after
// its second file, and 3 or more keeps them all.
SelfUpdateJournal firstFiles(SelfUpdateJournal journal, int count)
{
    journal.files = journal.files.mid(0, count);
    return journal;
}

} // namespace

void tst_SelfUpdateFiles::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_app = m_folder->path();
    QVERIFY(writeFile(m_app + "/Halvyn", "A halvyn"));
    QVERIFY(writeFile(m_app + "/version.txt", "A"));
    QVERIFY(writeFile(m_app + "/LocalVersion.json", "{\"versionList\":[]}"));
    QVERIFY(writeFile(m_app + "/configurationpYq0xcMx538", "login"));
    QVERIFY(writeFile(m_app + "/GXHub_Logs/old.txt", "log"));
    // Taken before anything is staged, so it is exactly version A together with the state files.
    m_oldVersion = appFiles();
    QJsonArray entries;
    for (auto file = newFiles.begin(); file != newFiles.end(); ++file) {
        QVERIFY(writeFile(stagedFolderPath(m_app) + "/" + file.key(), file.value()));
        entries.append(QJsonObject{{"path", file.key()}, {"sha256", sha256(file.value())}});
    }
    QVERIFY(
        writeFile(manifestPath(m_app),
                  QJsonDocument(QJsonObject{{"format", 1}, {"version", "2.0"}, {"files", entries}})
                      .toJson()));
}

QMap<QString, QString> tst_SelfUpdateFiles::appFiles() const
{
    // Drops the HalvynUpdate entry so comparisons with version A see only the installed files.
    QMap<QString, QString> tree = treeSnapshot(m_app, "HalvynUpdate");
    tree.remove("HalvynUpdate");
    return tree;
}

SelfUpdateJournal tst_SelfUpdateFiles::planned() const
{
    UpdateManifest manifest;
    // Returns an empty journal when the manifest is missing or its hashes do not match, which then
    // makes the size check of 3 fail.
    if (!UpdateManifest::read(m_app, &manifest) || !manifest.verify(m_app))
        return {};
    return SelfUpdateFiles::plan(m_app, manifest);
}

void tst_SelfUpdateFiles::replaceCutOffIsUndone_data()
{
    QTest::addColumn<int>("replaced");
    QTest::addColumn<int>("restoredBeforeCut");
    // Every cut point: 0 to 3 files replaced and, for each, an undo itself cut after 0 up to that
    // many files, giving 1+2+3+4 = 10 rows.
    for (int replaced = 0; replaced <= 3; ++replaced) {
        for (int restored = 0; restored <= replaced; ++restored)
            QTest::addRow("%d replaced, undo cut after %d", replaced, restored)
                << replaced << restored;
    }
}

void tst_SelfUpdateFiles::replaceCutOffIsUndone()
{
    QFETCH(int, replaced);
    QFETCH(int, restoredBeforeCut);
    const SelfUpdateJournal journal = planned();
    QCOMPARE(journal.files.size(), 3);
    QCOMPARE(journal.newFolders, QStringList{"plugins"});
    QVERIFY(SelfUpdateFiles::replace(m_app, firstFiles(journal, replaced)));
    // A first, partial restore stands for an undo that was itself interrupted; a full restore over
    // the whole journal must still bring version A back.
    QVERIFY(SelfUpdateFiles::restore(m_app, firstFiles(journal, restoredBeforeCut)));
    QVERIFY(SelfUpdateFiles::restore(m_app, journal));
    // removeLeftovers must also clear the plugins folder and the staging, as the two checks below
    // require.
    QVERIFY(SelfUpdateFiles::removeLeftovers(m_app));
    QCOMPARE(appFiles(), m_oldVersion);
    QVERIFY(!QFileInfo::exists(stagedFolderPath(m_app)));
}

void tst_SelfUpdateFiles::settleFinishesConfirmedUpdate()
{
    SelfUpdateJournal journal = planned();
    QVERIFY(SelfUpdateFiles::replace(m_app, journal));
    // Committed marks the new version as confirmed, so settle must keep it and only clean up.
    journal.phase = SelfUpdateJournal::Phase::Committed;
    QVERIFY(journal.save(m_app));
    QCOMPARE(LeftOverUpdate::settle(m_app), LeftOverUpdate::Outcome::Finished);
    for (auto file = newFiles.begin(); file != newFiles.end(); ++file)
        QCOMPARE(readFile(m_app + "/" + file.key()), file.value());
    QCOMPARE(readFile(m_app + "/configurationpYq0xcMx538"), QByteArray("login"));
    for (const QString &gone :
         {stagedFolderPath(m_app), keptFolderPath(m_app), selfUpdateJournalPath(m_app)})
        QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
    // With the journal and folders gone, a second settle finds nothing left to do.
    QCOMPARE(LeftOverUpdate::settle(m_app), LeftOverUpdate::Outcome::None);
}

void tst_SelfUpdateFiles::settleUndoesUnconfirmedUpdate_data()
{
    QTest::addColumn<SelfUpdateJournal::Phase>("phase");
    QTest::newRow("replacing") << SelfUpdateJournal::Phase::Replacing;
    QTest::newRow("on trial") << SelfUpdateJournal::Phase::Trying;
}

void tst_SelfUpdateFiles::settleUndoesUnconfirmedUpdate()
{
    QFETCH(SelfUpdateJournal::Phase, phase);
    SelfUpdateJournal journal = planned();
    journal.phase = phase;
    // Because the journal is saved before replace, settle sees a journal covering every file that
    // was moved.
    QVERIFY(journal.save(m_app));
    QVERIFY(SelfUpdateFiles::replace(m_app, journal));
    // Neither Replacing nor Trying is a confirmed update, so both must roll back to version A.
    QCOMPARE(LeftOverUpdate::settle(m_app), LeftOverUpdate::Outcome::RolledBack);
    QCOMPARE(appFiles(), m_oldVersion);
    QVERIFY(!QFileInfo::exists(stagedFolderPath(m_app)));
}

QTEST_GUILESS_MAIN(tst_SelfUpdateFiles)
#include "tst_selfupdatefiles.moc"
