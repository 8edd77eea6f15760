/*
 * Reads and writes the self-update journal as a JSON file at selfUpdateJournalPath(appFolder).
 * save() writes the phase, version, files with their hadOld flags and newFolders through
 * QSaveFile. A reader therefore sees either the previous journal or the whole new one. load()
 * reads the same keys back, and exists() and discard() test for the file and delete it.
 */
#include "selfupdatejournal.h"

#include "selfupdatepaths.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The phase is stored by name, and a name's position in this list is the Phase value, through
// int(phase) and Phase(phase). This list and the enum must stay in the same order, and a name not
// in the list makes load() fail.
const QStringList phaseNames{QStringLiteral("replacing"), QStringLiteral("trying"),
                             QStringLiteral("committed")};

} // namespace

bool SelfUpdateJournal::save(const QString &appFolder) const
{
    QJsonArray fileList;
    for (const File &file : files) {
        fileList.append(QJsonObject{{QStringLiteral("path"), file.path},
                                    {QStringLiteral("hadOld"), file.hadOld}});
    }
    const QJsonObject root{{QStringLiteral("phase"), phaseNames.at(int(phase))},
                           {QStringLiteral("version"), version},
                           {QStringLiteral("files"), fileList},
                           {QStringLiteral("newFolders"), QJsonArray::fromStringList(newFolders)}};
    // toJson() gives indented text by default.
    const QByteArray text = QJsonDocument(root).toJson();
    QSaveFile file(selfUpdateJournalPath(appFolder));
    // commit() alone does not notice a short write; without it the previous journal stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
        !file.commit()) {
        qDebug() << "could't write self-update journal " << file.fileName() << file.errorString();
        return false;
    }
    return true;
}

bool SelfUpdateJournal::load(const QString &appFolder, SelfUpdateJournal *journal)
{
    QFile file(selfUpdateJournalPath(appFolder));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "could't open self-update journal " << file.fileName() << file.errorString();
        return false;
    }
    QJsonParseError error;
    // If parsing fails or the root is not an object, object() is empty, so indexOf() gives -1 for
    // the phase.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
    const int phase = phaseNames.indexOf(root.value(QLatin1String("phase")).toString());
    // Only a parse error or an unknown phase is refused. A missing version, files or newFolders
    // reads as empty, and a file entry without hadOld reads as false.
    if (error.error != QJsonParseError::NoError || phase < 0) {
        qDebug() << "could't read self-update journal " << file.fileName() << error.errorString();
        return false;
    }
    // The result is built separately and copied into *journal only at the end, so *journal is
    // untouched when loading fails.
    SelfUpdateJournal result;
    result.phase = Phase(phase);
    result.version = root.value(QLatin1String("version")).toString();
    for (const QJsonValue &value : root.value(QLatin1String("files")).toArray()) {
        const QJsonObject object = value.toObject();
        result.files.append(File{object.value(QLatin1String("path")).toString(),
                                 object.value(QLatin1String("hadOld")).toBool()});
    }
    for (const QJsonValue &value : root.value(QLatin1String("newFolders")).toArray())
        result.newFolders.append(value.toString());
    *journal = result;
    return true;
}

bool SelfUpdateJournal::exists(const QString &appFolder)
{
    // This checks only that the file exists, not its content, so load() can still fail after this
    // returns true.
    return QFile::exists(selfUpdateJournalPath(appFolder));
}

bool SelfUpdateJournal::discard(const QString &appFolder)
{
    QFile file(selfUpdateJournalPath(appFolder));
    // A journal that does not exist counts as discarded, so discarding twice succeeds.
    if (file.exists() && !file.remove()) {
        qDebug() << "could't remove self-update journal " << file.fileName() << file.errorString();
        return false;
    }
    return true;
}
