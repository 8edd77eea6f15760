// Prints the messages that Halvyn's own builders make from a few typical and edge-case
// records, so that the protocol check can hold the real output against the documented
// schemas. Output: one compact JSON array of {"name": schema name, "text": message text}.

#include "applicationfolder.h"
#include "outboundmessages.h"
#include "testfiles.h"
#include "zorvaversionmanager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Builds one array entry; the name goes through QLatin1String, so only plain ASCII schema names
// fit.
QJsonObject sample(const char *name, const QString &text)
{
    return {{"name", QLatin1String(name)}, {"text", text}};
}

// A store file listing one installed app, one whose executable has gone and Halvyn's own
// update package, with the installed app's executable in place.
bool writeStoreWithThreeApps(const QString &folder)
{
    // Only this app's executable is written, so Quellsketch's install folder stays absent and
    // HalvynUpdate has an empty path.
    const QString arenox = folder + QStringLiteral("/GryphixArenox");
    const QJsonArray apps{
        QJsonObject{
            {"appName", "GryphixArenox"}, {"appVersion", "2.4.1"}, {"appInstallPath", arenox}},
        QJsonObject{{"appName", "Quellsketch"},
                    {"appVersion", "0.9"},
                    {"appInstallPath", folder + QStringLiteral("/Quellsketch")}},
        QJsonObject{{"appName", "HalvynUpdate"}, {"appVersion", "1.0.3"}, {"appInstallPath", ""}},
    };
    // The apps sit under the "versionList" key, written in QJsonDocument's default indented
    // format.
    const QByteArray store = QJsonDocument(QJsonObject{{"versionList", apps}}).toJson();
    // The && stops at the first failed write, so the store file is not written when the executable
    // cannot be.
    return writeFile(arenox + QStringLiteral("/GryphixArenox.exe"), "MZ") &&
           writeFile(folder + QStringLiteral("/LocalVersion.json"), store);
}

// The installed-app list of an application folder with three apps, or of an empty one.
QString versionListSample(bool withApps)
{
    // The folder and everything written into it are removed when this object goes out of scope,
    // after the reply has been built.
    QTemporaryDir folder;
    // With withApps false nothing is written, so the manager reads a folder that has no store file
    // at all.
    if (withApps && !writeStoreWithThreeApps(folder.path())) {
        std::fprintf(stderr, "could not write the version store sample\n");
        // The sample then carries an empty text, and main still prints it and returns 0.
        return QString();
    }
    // The test folder is set only around the manager call, and an empty string is passed right
    // after it.
    setApplicationFolderForTests(folder.path());
    // Fixed arguments keep the reply text the same from run to run.
    const QString reply = ZorvaVersionManager().versionListReply(
        17, QStringLiteral("b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e"));
    setApplicationFolderForTests(QString());
    return reply;
}

QJsonArray samples()
{
    // One shared UUID for most samples keeps the output stable between runs.
    const QString uuid = QStringLiteral("0c6f3a52-9d1e-4f07-b8a2-5e4d3c2b1a09");
    // 5 * 1024 * 1024 * 1024 = 5368709120, past the 32-bit range. The second progress sample sends
    // one byte less than this total.
    const qint64 fiveGiB = Q_INT64_C(5) * 1024 * 1024 * 1024;
    // Typical records are mixed with edge cases: empty strings, zero, negative and large codes,
    // and a default-constructed UserInfoMessage. The output array keeps this order.
    return {
        sample("GenericReply", GenericReply{0, QString(), 0}.toJson()),
        sample("GenericReply", GenericReply{1, uuid, 1}.toJson()),
        sample("GenericReply", GenericReply{9, uuid, -1}.toJson()),
        sample("GenericReply", GenericReply{7, uuid, 401}.toJson()),
        sample("GenericReply", GenericReply{300, QStringLiteral("a"), 0}.toJson()),
        sample("CaptchaMessage",
               CaptchaMessage{8, QStringLiteral("iVBORw0KGgo="), 0, uuid}.toJson()),
        sample("CaptchaMessage", CaptchaMessage{8, QString(), 9, uuid}.toJson()),
        sample("RegisterReply", RegisterReply{10, 404, 1, uuid}.toJson()),
        sample("ProgressMessage",
               ProgressMessage{18, QStringLiteral("GryphixArenox"), 1048576, 73400320, 1, uuid}
                   .toJson()),
        sample("ProgressMessage",
               ProgressMessage{18, QStringLiteral("Tool.Beta"), fiveGiB - 1, fiveGiB, 99, uuid}
                   .toJson()),
        sample("ResultMessage",
               ResultMessage{19, QStringLiteral("GryphixArenox"), 1, uuid}.toJson()),
        sample("ResultMessage", ResultMessage{19, QString(), 203, uuid}.toJson()),
        sample("LaunchedApp",
               LaunchedApp{20, uuid, QStringLiteral("GryphixArenox_Duplicate1")}.toJson()),
        sample("AutostartReply", AutostartReply{21, true, uuid}.toJson()),
        sample("UserInfoMessage",
               UserInfoMessage{22, uuid, QStringLiteral("小伟"), true,
                               QStringLiteral("li.wei@example.com"), QStringLiteral("13800138000"),
                               QStringLiteral("100482"), QStringLiteral("86"), false}
                   .toJson()),
        sample("UserInfoMessage", UserInfoMessage{}.toJson()),
        sample("ErrorNotice", ErrorNotice{23, 0, 1}.toJson()),
        sample("LanguageReply", LanguageReply{27, 2, uuid}.toJson()),
        sample("VersionListReply", versionListSample(true)),
        sample("VersionListReply", versionListSample(false)),
    };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Compact puts the whole array on one line with no indentation.
    const QByteArray text = QJsonDocument(samples()).toJson(QJsonDocument::Compact);
    // Writes the bytes as they are, with no trailing newline; the signed QByteArray size is cast
    // to size_t for fwrite.
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}
