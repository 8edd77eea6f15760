#include "updatejournal.h"

#include "applicationfolder.h"
#include "atomicwrite.h"

#include <QDebug>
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

QJsonObject toJson(const UpdateJournal::Entry &entry)
{
    return QJsonObject{{QStringLiteral("appName"), entry.appName},
                       {QStringLiteral("appVersion"), entry.appVersion},
                       {QStringLiteral("installFolder"), entry.installFolder},
                       {QStringLiteral("movedAsideFolder"), entry.movedAsideFolder},
                       {QStringLiteral("packagePath"), entry.packagePath},
                       {QStringLiteral("installed"), entry.installed}};
}

UpdateJournal::Entry fromJson(const QJsonObject &object)
{
    return UpdateJournal::Entry{object.value(QStringLiteral("appName")).toString(),
                                object.value(QStringLiteral("appVersion")).toString(),
                                object.value(QStringLiteral("installFolder")).toString(),
                                object.value(QStringLiteral("movedAsideFolder")).toString(),
                                object.value(QStringLiteral("packagePath")).toString(),
                                object.value(QStringLiteral("installed")).toBool()};
}

} // namespace

bool UpdateJournal::add(const Entry &entry)
{
    m_entries.append(entry);
    if (save()) {
        return true;
    }
    m_entries.removeLast();
    return false;
}

bool UpdateJournal::markInstalled(const QString &installFolder)
{
    for (Entry &entry : m_entries) {
        if (entry.installFolder == installFolder) {
            entry.installed = true;
        }
    }
    return save();
}

bool UpdateJournal::remove(const QString &installFolder)
{
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(),
                       [&](const Entry &entry) { return entry.installFolder == installFolder; }),
        m_entries.end());
    return save();
}

QVector<UpdateJournal::Entry> UpdateJournal::leftOver()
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
    QVector<Entry> entries;
    const QJsonArray updates = document.object().value(QStringLiteral("updates")).toArray();
    for (const QJsonValue &value : updates) {
        entries.append(fromJson(value.toObject()));
    }
    return entries;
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
    if (m_entries.isEmpty()) {
        return discardLeftOver();
    }
    QJsonArray updates;
    for (const Entry &entry : m_entries) {
        updates.append(toJson(entry));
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
