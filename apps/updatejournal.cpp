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

QJsonObject toJson(const UpdateTask &entry)
{
    return QJsonObject{{QStringLiteral("appName"), entry.appName},
                       {QStringLiteral("appVersion"), entry.appVersion},
                       {QStringLiteral("installFolder"), entry.installFolder},
                       {QStringLiteral("movedAsideFolder"), entry.movedAsideFolder},
                       {QStringLiteral("packagePath"), entry.packagePath},
                       {QStringLiteral("installed"), entry.installed}};
}

UpdateTask fromJson(const QJsonObject &object)
{
    UpdateTask task;
    task.appName = object.value(QStringLiteral("appName")).toString();
    task.appVersion = object.value(QStringLiteral("appVersion")).toString();
    task.installFolder = object.value(QStringLiteral("installFolder")).toString();
    task.movedAsideFolder = object.value(QStringLiteral("movedAsideFolder")).toString();
    task.packagePath = object.value(QStringLiteral("packagePath")).toString();
    task.installed = object.value(QStringLiteral("installed")).toBool();
    return task;
}

} // namespace

bool UpdateJournal::add(const UpdateTask &task)
{
    m_tasks.append(task);
    if (save()) {
        return true;
    }
    m_tasks.removeLast();
    return false;
}

bool UpdateJournal::keepLeftOver(const QVector<UpdateTask> &tasks)
{
    m_leftOver = tasks;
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
        if (task.installFolder == installFolder) {
            task.installed = true;
        }
    }
    return save();
}

bool UpdateJournal::remove(const QString &installFolder)
{
    m_tasks.erase(
        std::remove_if(m_tasks.begin(), m_tasks.end(),
                       [&](const UpdateTask &task) { return task.installFolder == installFolder; }),
        m_tasks.end());
    return save();
}

const UpdateTask *UpdateJournal::find(const QString &appName, const QString &updateUUID) const
{
    const auto task = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const UpdateTask &t) {
        return t.appName == appName && t.updateUUID == updateUUID;
    });
    return task == m_tasks.end() ? nullptr : &*task;
}

bool UpdateJournal::isFolderInUse(const QString &folder) const
{
    const QString cleanFolder = QDir::cleanPath(folder);
    return std::any_of(m_tasks.begin(), m_tasks.end(), [&](const UpdateTask &task) {
        return QDir::cleanPath(task.installFolder) == cleanFolder ||
               (!task.movedAsideFolder.isEmpty() && task.movedAsideFolder == cleanFolder);
    });
}

QVector<UpdateTask> UpdateJournal::leftOver()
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
    QVector<UpdateTask> tasks;
    const QJsonArray updates = document.object().value(QStringLiteral("updates")).toArray();
    for (const QJsonValue &value : updates) {
        tasks.append(fromJson(value.toObject()));
    }
    return tasks;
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
    if (m_tasks.isEmpty() && m_leftOver.isEmpty()) {
        return discardLeftOver();
    }
    QJsonArray updates;
    for (const UpdateTask &task : m_leftOver + m_tasks) {
        updates.append(toJson(task));
    }
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("updates"), updates}}).toJson();
    const AtomicWriteResult written = writeFileAtomically(journalPath(), text);
    if (!written) {
        qDebug() << "could't write update journal" << journalPath() << written.errorString;
        return false;
    }
    return true;
}
