/*
 * Checks ZorvaLoginManager against arbitrary input from two sides. The input is parsed as an
 * account reply with the second argument 0 and then 1, and both parses must agree on code and
 * message, with 1 yielding no user data. The raw input is then written as the login file and read,
 * with the result discarded. checkStoredReply then writes the input in stored form and checks that
 * reading it back returns the reply unchanged and signs the user in only for code 0.
 */
#include "fuzzenvironment.h"
#include "fuzztargets.h"
#include "xorwithkey.h"
#include "zorvaloginmanager.h"

#include <QFile>

namespace {

const char LoginFileName[] = "/configurationpYq0xcMx538";
const char LoginFileKey[] = "quartzlantern4096";

// The login state file that saving reply would leave on disk.
QByteArray storedForm(const QByteArray &reply)
{
    // Base64 first lets any byte sequence pass through the text-based xorWithKey.
    return xorWithKey(QString::fromLatin1(reply.toBase64()), LoginFileKey).toUtf8();
}

bool writeLoginFile(const QByteArray &content)
{
    QFile file(FuzzEnvironment::instance().folder() + LoginFileName);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString checkStoredReply(const QByteArray &reply)
{
    if (!writeLoginFile(storedForm(reply)))
        return QStringLiteral("login file not written");
    ZorvaLoginManager manager;
    // The reader hands back text, which ends at the first 0x00 byte of the reply.
    const QString expected = QString::fromUtf8(reply);
    // Reading must undo storedForm exactly, up to the text cut described above.
    if (manager.readLoginFile() != expected)
        return QStringLiteral("stored reply read back changed");
    const AccountResponse response = ZorvaLoginManager::parseResponse(expected, 0);
    const AccountUserInfo user = manager.getUserInfo();
    // Code 0 must sign in with exactly the parsed user, and any other code must leave the manager
    // signed out with empty user data.
    if (response.code == 0 && (!manager.loggedIn() || user != response.user))
        return QStringLiteral("stored success did not sign the user in with its data");
    if (response.code != 0 && (manager.loggedIn() || user != AccountUserInfo()))
        return QStringLiteral("stored failure signed a user in");
    return QString();
}

} // namespace

QString fuzzAccount(const QByteArray &input)
{
    // Files from the previous input are removed, so each run starts from an empty folder.
    FuzzEnvironment::instance().clear();
    const QString text = QString::fromUtf8(input);
    const AccountResponse withUser = ZorvaLoginManager::parseResponse(text, 0);
    const AccountResponse withoutUser = ZorvaLoginManager::parseResponse(text, 1);
    if (withoutUser.user != AccountUserInfo())
        return QStringLiteral("user data read although skipped");
    if (withUser.code != withoutUser.code || withUser.message != withoutUser.message)
        return QStringLiteral("code or message depends on the user data");

    // The raw input, not in stored form, is written so that reading faces arbitrary bytes. The
    // block ends this manager before checkStoredReply makes its own.
    if (!writeLoginFile(input))
        return QStringLiteral("login file not written");
    {
        ZorvaLoginManager manager;
        manager.readLoginFile();
        manager.getUserInfo();
    }
    return checkStoredReply(input);
}
