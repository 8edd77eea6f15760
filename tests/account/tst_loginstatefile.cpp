/*
 * Tests how the login manager saves the last login reply to a file in the application folder and
 * restores a user from it in a later manager. The expected file bytes are computed here
 * independently by scrambled, which takes the reply's Base64 text and XORs each character with the
 * key, repeating the key every 17 characters; most tests compare the disk file against that. Each
 * test runs against a reset local account service and a new temporary application folder, which
 * init sets and cleanup clears. initTestCase points the account code at the service through an
 * environment variable. logInWithReply makes the service answer one login with a chosen body and
 * then returns it to normal answers.
 */
#include "accountservice.h"
#include "accountuserinfoprinter.h"
#include "accountwait.h"
#include "applicationfolder.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "xorwithkey.h"
#include "zorvaloginmanager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The key's 17 characters set the period that scrambled and the "key wraps at 17" row rely on, so
// changing it changes every expected file.
const char Key[] = "quartzlantern4096";
// Appended straight to the folder path, so it keeps its leading slash; failedSaveKeepsPreviousFile
// drops that slash with mid(1) to get the bare directory entry.
const char FileName[] = "/configurationpYq0xcMx538";
// Matched against captured log lines as written, character for character, by the missing-file and
// missing-folder tests.
const char CannotOpen[] = "could't open login file.";

// The file as it must be on disk, computed here byte by byte: Base64 character i XOR key
// character i mod 17.
QByteArray scrambled(const QByteArray &reply)
{
    // Base64 output is ASCII only, so each byte XORs with exactly one key byte.
    const QByteArray base64 = reply.toBase64();
    const QByteArray key(Key);
    QByteArray file(base64.size(), '\0');
    for (int i = 0; i < base64.size(); ++i)
        file[i] = char(base64.at(i) ^ key.at(i % key.size()));
    // The result has the same length as the Base64 text, which saveThenRead checks against the
    // file size.
    return file;
}

// A login reply whose Base64 text has, at some position, the key's character for that
// position, so that the file holds a 0x00 byte there.
QByteArray replyWithZeroByte()
{
    // Each extra 'x' in the message shifts the Base64 text, which changes which key character
    // lines up with which Base64 character. The loop stops at the first reply where some pair is
    // equal and so XORs to 0x00.
    for (int padding = 0; padding < 200; ++padding) {
        const QByteArray reply = R"({"code":0,"message":")" + QByteArray(padding, 'x') +
                                 R"(","data":{"user_id":"7","token":"t7"}})";
        if (scrambled(reply).contains('\0'))
            return reply;
    }
    // An empty result means no padding up to 199 worked; zeroByteReadsBack checks for this before
    // using the reply.
    return QByteArray();
}

// QFile::permissions also reports the current user's bits, so the comparison masks down to the
// nine owner, group and other bits.
const QFileDevice::Permissions EveryoneMask =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class tst_LoginStateFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void xorWithKey_data();
    void xorWithKey();
    void xorWithKeyIsItsOwnInverse();

    void saveThenRead_data();
    void saveThenRead();
    void zeroByteReadsBack();
    void shorterReplyLeavesNoOldBytes();
    void failedSaveKeepsPreviousFile();
    void onlyOwnerMayRead_data();
    void onlyOwnerMayRead();
    void saveWhileLoggedOutWritesNothing();
    void saveIntoMissingFolderKeepsNothing();
    void missingFileReadsEmpty();
    void restoreAfterRestart();
    void unusableStoredReply_data();
    void unusableStoredReply();
    void loggedInNeverReadsFile();
    void removeMissingFileIsQuiet();

private:
    // The folder is replaced for each test in init, so this path is only valid between init and
    // cleanup.
    QString filePath() const { return m_appFolder->path() + FileName; }
    QByteArray fileBytes() const;
    bool writeFile(const QByteArray &bytes) const;
    bool logInWithReply(ZorvaLoginManager &manager, const QByteArray &reply);

    AccountService m_service;
    std::unique_ptr<QTemporaryDir> m_appFolder;
};

void tst_LoginStateFile::initTestCase()
{
    QVERIFY(m_service.start());
    qputenv("HALVYN_ACCOUNT_API_BASE", m_service.baseUrl().toUtf8());
}

void tst_LoginStateFile::init()
{
    QVERIFY(m_service.reset());
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    setApplicationFolderForTests(m_appFolder->path());
}

void tst_LoginStateFile::cleanup()
{
    setApplicationFolderForTests(QString());
    m_appFolder.reset();
}

QByteArray tst_LoginStateFile::fileBytes() const
{
    QFile file(filePath());
    // A missing or unreadable file reads as an empty array, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool tst_LoginStateFile::writeFile(const QByteArray &bytes) const
{
    QFile file(filePath());
    // Truncate makes sure that shorter content replaces everything that was there before; a short
    // write returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Logs in through the stand-in service, which answers the login with exactly `reply`.
bool tst_LoginStateFile::logInWithReply(ZorvaLoginManager &manager, const QByteArray &reply)
{
    if (!m_service.setMode(
            {{"mode", "reply"}, {"path", "user_login"}, {"body", QString::fromUtf8(reply)}}))
        return false;
    const Outcome outcome =
        awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
            manager.login("ada@example.com", "secret", "1234", context, callback);
        });
    // Besides exactly one callback, the manager must be logged in and must hold the reply byte for
    // byte as the service sent it.
    return outcome.calls == 1 && m_service.setMode({}) && manager.loggedIn() &&
           manager.lastLoginReply() == reply;
}

void tst_LoginStateFile::xorWithKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // An empty key leaves the text unchanged.
    QTest::newRow("empty key") << "abc"
                               << ""
                               << "abc";
    QTest::newRow("empty text") << "" << Key << "";
    // Positions 17 and 18 use the key's first two characters again.
    QTest::newRow("key wraps at 17") << QString(19, 'A') << Key << "04 35;- /5$3/uqxw04";
    // "quartz" is the key's first six characters, so every pair is equal and XORs to zero.
    QTest::newRow("equal characters give 0x00") << "quartz" << Key << QString(6, QChar(0));
    // The XOR covers the whole 16-bit character: 0xE9 XOR 'q' (0x71) gives 0x98.
    QTest::newRow("character above 127") << QString(QChar(0x00e9)) << "q" << QString(QChar(0x0098));
}

void tst_LoginStateFile::xorWithKey()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(::xorWithKey(text, key), expected);
}

void tst_LoginStateFile::xorWithKeyIsItsOwnInverse()
{
    const QString base64Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // Applying the same key twice restores the text; the Base64 alphabet covers every character a
    // reply can become before it is scrambled.
    QCOMPARE(::xorWithKey(::xorWithKey(base64Alphabet, Key), Key), base64Alphabet);
}

void tst_LoginStateFile::saveThenRead_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Two bytes need Base64 padding and three do not, so both cases of the encoded length are
    // covered.
    QTest::newRow("two bytes") << QByteArray("{}");
    QTest::newRow("three bytes") << QByteArray("[1]");
    QTest::newRow("only code") << QByteArray(R"({"code":0})");
    QTest::newRow("user with unicode") << QByteArray(
        R"({"code":0,"message":"登录成功","data":{"nick_name":"艾达","token":"t1","user_id":"1"}})");
}

void tst_LoginStateFile::saveThenRead()
{
    QFETCH(QByteArray, reply);
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, reply));

    manager.saveLoginFile();

    // The file must match the independent computation, with no terminator or extra bytes, and must
    // decode back to the reply as UTF-8.
    QCOMPARE(fileBytes(), scrambled(reply));
    QCOMPARE(fileBytes().size(), reply.toBase64().size());
    QCOMPARE(manager.readLoginFile(), QString::fromUtf8(reply));
}

void tst_LoginStateFile::zeroByteReadsBack()
{
    const QByteArray reply = replyWithZeroByte();
    QVERIFY(!reply.isEmpty());
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, reply));

    manager.saveLoginFile();

    // Confirms that this reply really puts a 0x00 byte in the file, so reading must not stop
    // there.
    QVERIFY(fileBytes().contains('\0'));
    QCOMPARE(fileBytes(), scrambled(reply));
    QCOMPARE(manager.readLoginFile(), QString::fromUtf8(reply));
    // A new manager restores from the file; user id "7" comes from the reply's data.
    ZorvaLoginManager restarted;
    QCOMPARE(restarted.getUserInfo().user_id, QString("7"));
}

void tst_LoginStateFile::shorterReplyLeavesNoOldBytes()
{
    const QByteArray longer =
        R"({"code":0,"message":")" + QByteArray(300, 'l') + R"(","data":{"user_id":"1"}})";
    const QByteArray shorter = R"({"code":0,"data":{"user_id":"2"}})";
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, longer));
    manager.saveLoginFile();
    QVERIFY(logInWithReply(manager, shorter));

    // The longer reply adds 300 characters, so this second save must truncate the file and not
    // overwrite it in place.
    manager.saveLoginFile();

    QCOMPARE(fileBytes(), scrambled(shorter));
    QCOMPARE(manager.readLoginFile(), QString::fromUtf8(shorter));
}

// A full disk cuts the new file short; the login must still be restorable from the old one.
void tst_LoginStateFile::failedSaveKeepsPreviousFile()
{
    const QByteArray previous = R"({"code":0,"data":{"user_id":"1","token":"t1"}})";
    // About 8000 characters of message make Base64 text far beyond the 1024-byte limit below, so
    // this save cannot be written in full.
    const QByteArray larger = R"({"code":0,"message":")" + QByteArray(8000, 'l') +
                              R"(","data":{"user_id":"2","token":"t2"}})";
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, previous));
    manager.saveLoginFile();
    QCOMPARE(fileBytes(), scrambled(previous));
    QVERIFY(logInWithReply(manager, larger));
    LogCapture log;

    {
        // The limit is in force only inside this block and covers only this save.
        const FileSizeLimit fullDisk(1024);
        manager.saveLoginFile();
    }

    // The old bytes are still readable, there is exactly one failure line in the log, and no other
    // file is left in the folder.
    QCOMPARE(fileBytes(), scrambled(previous));
    QCOMPARE(log.lines().filter(QRegularExpression("^could not write login file ")).size(), 1);
    QCOMPARE(QDir(m_appFolder->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QString(FileName).mid(1)});
}

void tst_LoginStateFile::onlyOwnerMayRead_data()
{
    QTest::addColumn<bool>("fileExisted");
    QTest::newRow("new file") << false;
    QTest::newRow("file readable by everyone before") << true;
}

void tst_LoginStateFile::onlyOwnerMayRead()
{
    QFETCH(bool, fileExisted);
    // A file that everyone could already read shows that saving also tightens an existing file,
    // not only a new one.
    if (fileExisted) {
        QVERIFY(writeFile("old"));
        QVERIFY(QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup |
                                                      QFileDevice::ReadOther));
    }
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, R"({"code":0,"data":{"token":"secret-token"}})"));

    manager.saveLoginFile();

    // Only owner read and write may remain among the nine bits.
    QCOMPARE(QFile::permissions(filePath()) & EveryoneMask,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void tst_LoginStateFile::saveWhileLoggedOutWritesNothing()
{
    ZorvaLoginManager manager;
    LogCapture log;
    manager.saveLoginFile();
    // With no login reply the save writes no file and logs nothing.
    QVERIFY(!QFile::exists(filePath()));
    QVERIFY(log.lines().isEmpty());
}

void tst_LoginStateFile::saveIntoMissingFolderKeepsNothing()
{
    // This folder is never created; the save must log one open failure and create neither the
    // folder nor a file.
    const QString missingFolder = m_appFolder->path() + "/missing";
    setApplicationFolderForTests(missingFolder);
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, R"({"code":0})"));
    LogCapture log;

    manager.saveLoginFile();

    QCOMPARE(log.count(CannotOpen), 1);
    QVERIFY(QDir(m_appFolder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void tst_LoginStateFile::missingFileReadsEmpty()
{
    ZorvaLoginManager manager;
    LogCapture log;
    // A missing file reads as an empty string with one open-failure line, and the manager stays
    // logged out with default user info.
    QCOMPARE(manager.readLoginFile(), QString());
    QCOMPARE(log.count(CannotOpen), 1);

    QCOMPARE(manager.getUserInfo(), AccountUserInfo());
    QVERIFY(!manager.loggedIn());
}

void tst_LoginStateFile::restoreAfterRestart()
{
    m_service.addUser("ada@example.com", "secret", {{"nick_name", "Ada"}});
    AccountUserInfo ada;
    {
        ZorvaLoginManager before;
        // A login without a captcha token is refused by the service, so the image is fetched
        // first.
        awaitCaptchaImage(before, 0);
        const Outcome outcome =
            awaitOutcome([&](const QObject *context, const ResultCallback &callback) {
                before.login("ada@example.com", "secret", "1234", context, callback);
            });
        QCOMPARE(outcome.calls, 1);
        QVERIFY(before.loggedIn());
        ada = before.cachedUser();
        before.saveLoginFile();
    }
    // Counted after the first manager is gone, to show that restoring sends no request.
    const int requestsBefore = m_service.requests().size();

    ZorvaLoginManager restarted;
    QCOMPARE(restarted.getUserInfo(), ada);
    QVERIFY(restarted.loggedIn());
    QCOMPARE(restarted.cachedUser(), ada);
    // A restored session carries no last login reply; only a real login sets one.
    QVERIFY(restarted.lastLoginReply().isEmpty());
    QCOMPARE(m_service.requests().size(), requestsBefore);

    // The restored session is the service's own: logging out with it is accepted.
    QCOMPARE(awaitLogout(restarted), 1);
    restarted.removeLoginFile();
    QVERIFY(!QFile::exists(filePath()));
    // Once the file is removed, a new manager starts logged out.
    ZorvaLoginManager restartedAgain;
    QCOMPARE(restartedAgain.getUserInfo(), AccountUserInfo());
    QVERIFY(!restartedAgain.loggedIn());
}

void tst_LoginStateFile::unusableStoredReply_data()
{
    QTest::addColumn<QByteArray>("file");
    // A refusal (code 5) still carries user data but must not restore it; the other rows are not
    // JSON, empty, or bytes that were never scrambled.
    QTest::newRow("refusal") << scrambled(R"({"code":5,"data":{"user_id":"9","token":"t9"}})");
    QTest::newRow("not JSON") << scrambled("<html>Service Unavailable</html>");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("foreign bytes") << QByteArray("\x00\xff\xfe\x80garbage==\x01", 14);
}

void tst_LoginStateFile::unusableStoredReply()
{
    QFETCH(QByteArray, file);
    QVERIFY(writeFile(file));
    ZorvaLoginManager manager;
    QCOMPARE(manager.getUserInfo(), AccountUserInfo());
    QVERIFY(!manager.loggedIn());
}

void tst_LoginStateFile::loggedInNeverReadsFile()
{
    ZorvaLoginManager manager;
    QVERIFY(logInWithReply(manager, R"({"code":0,"data":{"user_id":"1","token":"t1"}})"));
    const AccountUserInfo user = manager.cachedUser();
    QVERIFY(writeFile(scrambled(R"({"code":0,"data":{"user_id":"2","token":"t2"}})")));
    // A logged-in manager answers from memory and ignores the file holding user 2.
    QCOMPARE(manager.getUserInfo(), user);

    QVERIFY(QFile::remove(filePath()));
    LogCapture log;
    QCOMPARE(manager.getUserInfo(), user);
    // Even with the file gone there is no attempt to open it.
    QVERIFY(!log.contains(CannotOpen));
}

void tst_LoginStateFile::removeMissingFileIsQuiet()
{
    ZorvaLoginManager manager;
    LogCapture log;
    manager.removeLoginFile();
    QVERIFY(!QFile::exists(filePath()));
    // Removing a file that is not there logs nothing.
    QVERIFY(log.lines().isEmpty());
}

QTEST_GUILESS_MAIN(tst_LoginStateFile)
#include "tst_loginstatefile.moc"
