/*
 * Holds three lists in memory, the updates started in this run, those an earlier run left
 * unrecovered and the partial packages, and mirrors all of them into one JSON file after each
 * change. save writes the left-over updates before this run's under "updates" and the partial
 * packages under "partialDownloads", or deletes the file when all three lists are empty. The
 * static leftOver, leftOverPartials and discardLeftOver read or remove that file directly, for the
 * start of a run before any journal holds state. Partial packages are keyed by app name and
 * cleaned install folder.
 */
#include "updatejournal.h"

#include "applicationfolder.h"
#include "atomicwrite.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>

namespace {

QString journalPath()
{
    return applicationFolder() + QStringLiteral("/UpdateJournal.json");
}

// Only these nine fields are written; a task read back by fromJson has every other field at
// UpdateTask's default.
QJsonObject toJson(const UpdateTask &entry)
{
    return QJsonObject{{QStringLiteral("appName"), entry.appName},
                       {QStringLiteral("appVersion"), entry.appVersion},
                       {QStringLiteral("installFolder"), entry.installFolder},
                       {QStringLiteral("movedAsideFolder"), entry.movedAsideFolder},
                       {QStringLiteral("packagePath"), entry.packagePath},
                       {QStringLiteral("installed"), entry.installed},
                       {QStringLiteral("url"), entry.url},
                       {QStringLiteral("appFileMD5"), entry.appFileMD5},
                       {QStringLiteral("validator"), entry.validator}};
}

// A missing or mistyped key loads as an empty string or false rather than failing the entry.
UpdateTask fromJson(const QJsonObject &object)
{
    UpdateTask task;
    task.appName = object.value(QStringLiteral("appName")).toString();
    task.appVersion = object.value(QStringLiteral("appVersion")).toString();
    task.installFolder = object.value(QStringLiteral("installFolder")).toString();
    task.movedAsideFolder = object.value(QStringLiteral("movedAsideFolder")).toString();
    task.packagePath = object.value(QStringLiteral("packagePath")).toString();
    task.installed = object.value(QStringLiteral("installed")).toBool();
    task.url = object.value(QStringLiteral("url")).toString();
    task.appFileMD5 = object.value(QStringLiteral("appFileMD5")).toString();
    task.validator = object.value(QStringLiteral("validator")).toString();
    return task;
}

QJsonObject partialToJson(const PartialDownload &partial)
{
    // JSON numbers are doubles, so bytesWritten is stored as one and read back exactly up to 2^53
    // bytes.
    return QJsonObject{{QStringLiteral("appName"), partial.appName},
                       {QStringLiteral("installFolder"), partial.installFolder},
                       {QStringLiteral("url"), partial.url},
                       {QStringLiteral("appFileMD5"), partial.appFileMD5},
                       {QStringLiteral("validator"), partial.validator},
                       {QStringLiteral("bytesWritten"), double(partial.bytesWritten)}};
}

PartialDownload partialFromJson(const QJsonObject &object)
{
    PartialDownload partial;
    partial.appName = object.value(QStringLiteral("appName")).toString();
    partial.installFolder = object.value(QStringLiteral("installFolder")).toString();
    partial.url = object.value(QStringLiteral("url")).toString();
    partial.appFileMD5 = object.value(QStringLiteral("appFileMD5")).toString();
    partial.validator = object.value(QStringLiteral("validator")).toString();
    partial.bytesWritten = qint64(object.value(QStringLiteral("bytesWritten")).toDouble());
    return partial;
}

bool isSamePartial(const PartialDownload &partial, const QString &appName,
                   const QString &installFolder)
{
    // Folders are compared after cleanPath, so "/opt/a/" and "/opt/a" name the same partial; app
    // names must match exactly.
    return partial.appName == appName &&
           QDir::cleanPath(partial.installFolder) == QDir::cleanPath(installFolder);
}

// A missing file, one that cannot be opened and one that does not parse all give an empty object,
// which callers read as nothing left over; only the last two are logged.
QJsonObject readJournal()
{
    QFile file(journalPath());
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open update journal" << file.fileName() << file.errorString();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "could't read update journal" << file.fileName() << parseError.errorString();
        return {};
    }
    return document.object();
}

} // namespace

bool UpdateJournal::add(const UpdateTask &task)
{
    // Appended first because save writes m_tasks; on a failed write it is taken off again so that
    // memory matches the file.
    m_tasks.append(task);
    if (save()) {
        return true;
    }
    m_tasks.removeLast();
    return false;
}

bool UpdateJournal::keepLeftOver(const QVector<UpdateTask> &unfinished,
                                 const QVector<PartialDownload> &partials)
{
    // Replaces any earlier left-over list rather than adding to it; the partials are merged one by
    // one, each replacing the one for its app and folder.
    m_leftOver = unfinished;
    for (const PartialDownload &partial : partials) {
        replacePartial(partial);
    }
    return save();
}

bool UpdateJournal::awaitsRecovery(const QString &folder) const
{
    const QString cleanFolder = QDir::cleanPath(folder);
    return std::any_of(m_leftOver.begin(), m_leftOver.end(), [&](const UpdateTask &task) {
        return QDir::cleanPath(task.installFolder) == cleanFolder;
    });
}

bool UpdateJournal::markInstalled(const QString &installFolder)
{
    for (UpdateTask &task : m_tasks) {
        // The folder string is compared as given, not cleaned, and the journal is saved even when
        // no task matched.
        if (task.installFolder == installFolder) {
            task.installed = true;
        }
    }
    return save();
}

bool UpdateJournal::setValidator(const QString &installFolder, const QString &validator)
{
    for (UpdateTask &task : m_tasks) {
        // Every task of that folder takes the validator; it is written at once so that a cut-off
        // download can still be resumed after a crash.
        if (task.installFolder == installFolder) {
            task.validator = validator;
        }
    }
    return save();
}

bool UpdateJournal::keepPartial(const PartialDownload &partial)
{
    replacePartial(partial);
    return save();
}

bool UpdateJournal::takePartial(const QString &appName, const QString &installFolder,
                                PartialDownload *taken)
{
    const auto found =
        std::find_if(m_partials.begin(), m_partials.end(), [&](const PartialDownload &partial) {
            return isSamePartial(partial, appName, installFolder);
        });
    if (found == m_partials.end()) {
        return false;
    }
    *taken = *found;
    // Only memory changes here; the file keeps the partial until the next save.
    m_partials.erase(found);
    return true;
}

bool UpdateJournal::forgetPartial(const QString &appName, const QString &installFolder)
{
    PartialDownload forgotten;
    // Writes only when something was forgotten; with nothing to forget it gives true without
    // touching the file.
    return !takePartial(appName, installFolder, &forgotten) || save();
}

void UpdateJournal::replacePartial(const PartialDownload &partial)
{
    PartialDownload replaced;
    // Any older entry for the same app and folder is dropped first, so there is at most one per
    // key.
    takePartial(partial.appName, partial.installFolder, &replaced);
    m_partials.append(partial);
}

bool UpdateJournal::remove(const QString &installFolder)
{
    // Removes every task of that folder, compared as given; the left-over list is untouched, so a
    // recovering folder stays reserved.
    m_tasks.erase(
        std::remove_if(m_tasks.begin(), m_tasks.end(),
                       [&](const UpdateTask &task) { return task.installFolder == installFolder; }),
        m_tasks.end());
    return save();
}

const UpdateTask *UpdateJournal::find(const QString &appName, const QString &updateUUID) const
{
    const auto task = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const UpdateTask &t) {
        // Two requests for one app with different UUIDs are told apart; the pointer given stays
        // valid only until m_tasks next changes.
        return t.appName == appName && t.updateUUID == updateUUID;
    });
    return task == m_tasks.end() ? nullptr : &*task;
}

bool UpdateJournal::isFolderInUse(const QString &folder) const
{
    const QString cleanFolder = QDir::cleanPath(folder);
    return std::any_of(m_tasks.begin(), m_tasks.end(), [&](const UpdateTask &task) {
        // A folder counts as in use when it is an in-flight install folder or the place a running
        // update moved a previous installation to.
        return QDir::cleanPath(task.installFolder) == cleanFolder ||
               (!task.movedAsideFolder.isEmpty() && task.movedAsideFolder == cleanFolder);
    });
}

QVector<UpdateTask> UpdateJournal::leftOver()
{
    QVector<UpdateTask> tasks;
    // Reads the file afresh on each call, independent of any journal object's lists.
    const QJsonArray updates = readJournal().value(QStringLiteral("updates")).toArray();
    for (const QJsonValue &value : updates) {
        tasks.append(fromJson(value.toObject()));
    }
    return tasks;
}

QVector<PartialDownload> UpdateJournal::leftOverPartials()
{
    QVector<PartialDownload> partials;
    const QJsonArray kept = readJournal().value(QStringLiteral("partialDownloads")).toArray();
    for (const QJsonValue &value : kept) {
        partials.append(partialFromJson(value.toObject()));
    }
    return partials;
}

bool UpdateJournal::discardLeftOver()
{
    QFile file(journalPath());
    if (file.exists() && !file.remove()) {
        qDebug() << "could't remove update journal" << file.fileName() << file.errorString();
        return false;
    }
    return true;
}

bool UpdateJournal::save() const
{
    // A journal with nothing in it is no file, so its absence is what marks a clean end.
    if (m_tasks.isEmpty() && m_leftOver.isEmpty() && m_partials.isEmpty()) {
        return discardLeftOver();
    }
    QJsonArray updates;
    // Left-over entries come first, then this run's; leftOver reads them all back as one list.
    for (const UpdateTask &task : m_leftOver + m_tasks) {
        updates.append(toJson(task));
    }
    QJsonArray partials;
    for (const PartialDownload &partial : m_partials) {
        partials.append(partialToJson(partial));
    }
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("updates"), updates},
                                  {QStringLiteral("partialDownloads"), partials}})
            .toJson();
    const AtomicWriteResult written = writeFileAtomically(journalPath(), text);
    // On failure the in-memory lists keep the change; only add rolls its change back.
    if (!written) {
        qDebug() << "could't write update journal" << journalPath() << written.errorString;
        return false;
    }
    return true;
}
