#pragma once

#include "processtable.h"

#include <QString>
#include <QVector>

// The process table of Linux, read from /proc. A process's image name comes from the file its
// /proc/<pid>/exe link names; where that link cannot be read (another user's process), from
// argv[0] or the kernel's short command name. The caller is the process /proc/self names.
class ProcProcessTable : public ProcessTable
{
public:
    // procRoot lets tests read a process folder tree of their own making.
    explicit ProcProcessTable(const QString &procRoot = QStringLiteral("/proc"));

    QStringList imageNames() const override;
    void killImage(const QString &imageName) override;
    // The ids of the processes killImage(imageName) would end now.
    QVector<qint64> killTargetIds(const QString &imageName) const;

private:
    struct Process
    {
        qint64 pid = 0;
        // Ticks since boot at which the process started; tells a process from a later one
        // that was given the same pid.
        quint64 startTime = 0;
        QString imageName;
    };

    QVector<Process> processes() const;
    QVector<Process> killTargets(const QString &imageName) const;
    bool readProcess(qint64 pid, Process &process) const;
    QString readImageFileName(const QString &processFolder) const;
    bool isGone(const Process &process) const;
    QVector<Process> signalAll(const QVector<Process> &targets, int signalNumber) const;
    QVector<Process> waitUntilGone(QVector<Process> targets, int timeoutMs) const;

    QString m_procRoot;
};
