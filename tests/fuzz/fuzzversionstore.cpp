#include "fuzzenvironment.h"
#include "fuzztargets.h"
#include "testfiles.h"
#include "zorvaversionmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <algorithm>

// Left out: files that name a folder outside the application folder. Loading walks every
// stored folder at any depth, so a stored "/" would walk the whole machine (slow, not wrong,
// and the fuzzer would stall), and the recovery of an interrupted update removes and moves
// the folders its journal names.

namespace {

const char StoreFileName[] = "/LocalVersion.json";
const char JournalFileName[] = "/UpdateJournal.json";
const char FolderPlaceholder[] = "@APP@";

// Installed apps for the stored entries to find, relative to the application folder: the
// duplicated app with a copy, an app one folder below its stored folder, and an executable
// whose name differs from the app's in case only. Loading only reads them, so they are made
// once and kept from one input to the next, unless a journal's recovery may have moved them.
const char *const InstalledExecutables[] = {
    "apps/GryphixArenox/bin/GryphixArenox.exe",
    "apps/GryphixArenox_Duplicate1/GryphixArenox.exe",
    "apps/Notes/1.2/Notes.exe",
    "Lumen/LUMEN.EXE",
};
const QStringList InstalledFolders{QStringLiteral("apps"), QStringLiteral("Lumen")};

void installApps(const QString &folder)
{
    for (const char *executable : InstalledExecutables) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(executable);
        if (QFileInfo::exists(path))
            continue;
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile(path).open(QIODevice::WriteOnly);
    }
}

// Read as the store and the journal read themselves, so that no folder slips through.
bool staysInside(const QJsonObject &root)
{
    const auto inside = [](const QJsonValue &entry, const char *key) {
        const QString path = entry.toObject().value(QLatin1String(key)).toString();
        return path.isEmpty() || FuzzEnvironment::instance().isInside(path);
    };
    for (const QJsonValue &entry : root.value(QLatin1String("versionList")).toArray()) {
        if (!inside(entry, "appInstallPath"))
            return false;
    }
    for (const QJsonValue &entry : root.value(QLatin1String("updates")).toArray()) {
        if (!inside(entry, "installFolder") || !inside(entry, "movedAsideFolder") ||
            !inside(entry, "packagePath"))
            return false;
    }
    return true;
}

QString checkReply(const QString &reply, const QVector<LocalVersionEntry> &list)
{
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
    const QJsonArray shown = object.value(QLatin1String("versionList")).toArray();
    if (object.value(QLatin1String("classKey")).toInt() != 17 || shown.size() != list.size())
        return QStringLiteral("installed app list does not show the loaded list");
    for (int i = 0; i < list.size(); ++i) {
        if (shown.at(i).toObject().value(QLatin1String("appName")).toString() != list.at(i).appName)
            return QStringLiteral("installed app list shows another app");
    }
    return QString();
}

QString checkSaved(const QByteArray &saved, const QByteArray &loaded,
                   const QVector<LocalVersionEntry> &list)
{
    // An empty list is saved as such, so that the last app removed does not come back; a
    // store that could not be read was kept aside before, and is not written over.
    if (list.isEmpty()) {
        const QJsonValue savedList =
            QJsonDocument::fromJson(saved).object().value(QLatin1String("versionList"));
        return saved == loaded || (savedList.isArray() && savedList.toArray().isEmpty())
                   ? QString()
                   : QStringLiteral("empty list overwrote the store");
    }
    const QJsonArray entries =
        QJsonDocument::fromJson(saved).object().value(QLatin1String("versionList")).toArray();
    if (entries.size() != list.size())
        return QStringLiteral("saved store lost or gained entries");
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.value(QLatin1String("appName")).toString() != list.at(i).appName ||
            entry.value(QLatin1String("appVersion")).toString() != list.at(i).appVersion ||
            entry.value(QLatin1String("appInstallPath")).toString() != list.at(i).appInstallPath)
            return QStringLiteral("saved store differs from the list in memory");
    }
    return QString();
}

// A journal is left behind only with updates whose recovery failed, as they were, for the next
// start to try again.
bool isKeptForRetry(const QByteArray &journal, const QJsonObject &input)
{
    if (journal.isEmpty())
        return true;
    const QJsonArray given = input.value(QLatin1String("updates")).toArray();
    const QJsonArray kept =
        QJsonDocument::fromJson(journal).object().value(QLatin1String("updates")).toArray();
    return !kept.isEmpty() && std::all_of(kept.begin(), kept.end(), [&](const QJsonValue &entry) {
        return std::any_of(given.begin(), given.end(), [&](const QJsonValue &original) {
            // Compared on what the input gave; the journal writes the rest as defaults.
            const QJsonObject asGiven = original.toObject();
            QJsonObject asKept;
            for (const QString &key : asGiven.keys())
                asKept.insert(key, entry.toObject().value(key));
            return asKept == asGiven;
        });
    });
}

} // namespace

QString fuzzVersionStore(const QByteArray &input)
{
    FuzzEnvironment &environment = FuzzEnvironment::instance();
    environment.clear(InstalledFolders);
    const FuzzEnvironment::WorkingFolder workingFolder(environment);
    const QByteArray files =
        QByteArray(input).replace(FolderPlaceholder, environment.folder().toUtf8());
    const QJsonObject root = QJsonDocument::fromJson(files).object();
    if (!staysInside(root))
        return QString();
    installApps(environment.folder());
    const QString storePath = environment.folder() + StoreFileName;
    const QString journalPath = environment.folder() + JournalFileName;
    if (!writeFile(storePath, files) || !writeFile(journalPath, files))
        return QStringLiteral("start-up files not written");

    QVector<LocalVersionEntry> list;
    QString failure;
    QByteArray loaded;
    {
        ZorvaVersionManager manager;
        list = manager.versionList();
        // A recovered update is recorded, and so saved, while the manager is made.
        loaded = readFile(storePath);
        failure = checkReply(manager.versionListReply(17, QStringLiteral("fuzz")), list);
    }
    if (failure.isEmpty() && !isKeptForRetry(readFile(journalPath), root))
        failure = QStringLiteral("journal of interrupted updates left behind");
    if (failure.isEmpty())
        failure = checkSaved(readFile(storePath), loaded, list);
    // The recovery may have removed or moved the installed apps.
    if (!root.value(QLatin1String("updates")).toArray().isEmpty())
        environment.clear();
    return failure;
}
