#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class AutostartScheduler;

// The surroundings every fuzz input runs in, so that no input can reach beyond them: a
// private application folder; an account API address, and a proxy for every other web
// request, where nothing listens (requests fail at once instead of going out); and a task
// scheduler that does nothing instead of touching the session's log-on entries.
class FuzzEnvironment
{
public:
    // One per process; made on first use, after the application object.
    static FuzzEnvironment &instance();

    ~FuzzEnvironment();

    QString folder() const { return m_folder.path(); }
    // Empties the application folder but for the entries named in kept, so that no input sees
    // what an earlier one left.
    void clear(const QStringList &kept = QStringList()) const;
    // True when path, read from the working folder as the program would, names the
    // application folder or something inside it.
    bool isInside(const QString &path) const;

    // Makes the application folder the working folder while it lives, so that relative paths
    // in an input lead into it; the fuzzer's own relative paths work again afterwards.
    class WorkingFolder
    {
    public:
        explicit WorkingFolder(const FuzzEnvironment &environment);
        ~WorkingFolder();

    private:
        Q_DISABLE_COPY(WorkingFolder)
        QString m_previous;
    };

private:
    FuzzEnvironment();
    Q_DISABLE_COPY(FuzzEnvironment)

    QTemporaryDir m_folder;
    std::unique_ptr<AutostartScheduler> m_scheduler;
};
