#pragma once

#include "partialdownloads.h"
#include "updatetask.h"

#include <QString>
#include <QVector>

// The updates in flight and the partial packages of cut-off ones: the one list of them, kept in
// memory and in "UpdateJournal.json" in the application folder, so that an update cut off by a
// crash or a kill can be finished or undone, and its download resumed, at the next start. Each
// change rewrites the whole file; an empty journal is no file at all. No two updates in flight
// share an install folder, so the folder names one.
class UpdateJournal
{
public:
    // Each change gives false, with a log line, when the file could not be written; a task
    // that could not be written is not added.
    bool add(const UpdateTask &task);
    // The updates of an earlier run whose recovery failed: they stay in the file, so that the
    // next start tries again, and no update may touch their folders meanwhile. The partial
    // packages that run left are kept beside them, to be resumed.
    bool keepLeftOver(const QVector<UpdateTask> &unfinished,
                      const QVector<PartialDownload> &partials);
    bool awaitsRecovery(const QString &folder) const;
    bool markInstalled(const QString &installFolder);
    bool setValidator(const QString &installFolder, const QString &validator);
    bool remove(const QString &installFolder);
    // One partial package per app and folder; a newer one replaces the older.
    bool keepPartial(const PartialDownload &partial);
    // Forgets the partial package of appName in installFolder and gives it; false when none
    // is known. Written with the next change.
    bool takePartial(const QString &appName, const QString &installFolder, PartialDownload *taken);
    // Forgets it and writes the journal at once.
    bool forgetPartial(const QString &appName, const QString &installFolder);

    // The update that reports under appName and updateUUID; nullptr when none runs.
    const UpdateTask *find(const QString &appName, const QString &updateUUID) const;
    // Whether an update in flight installs into folder or has moved a folder aside to it.
    bool isFolderInUse(const QString &folder) const;
    const QVector<UpdateTask> &inFlight() const { return m_tasks; }

    // What an earlier run left behind; empty when it ended cleanly.
    static QVector<UpdateTask> leftOver();
    static QVector<PartialDownload> leftOverPartials();
    static bool discardLeftOver();

private:
    void replacePartial(const PartialDownload &partial);
    bool save() const;

    QVector<UpdateTask> m_tasks;
    QVector<UpdateTask> m_leftOver;
    QVector<PartialDownload> m_partials;
};
