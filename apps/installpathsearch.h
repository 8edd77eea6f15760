#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class QThread;

// Looks for the executables of the stored apps on a thread of its own, so that start-up does
// not wait for the disk.
class InstallPathSearch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallPathSearch)

public:
    struct Lookup
    {
        // The entry's place in the version list.
        int index = 0;
        QString storedFolder;
        QString appName;
        // Filled in by the search; empty when the executable was not found.
        QString found;
    };

    InstallPathSearch(const QString &applicationFolder, QVector<Lookup> lookups);
    // Waits for a started search to end.
    ~InstallPathSearch() override;

    // Starts the search on its thread.
    void start();
    // Gives every lookup with what it found: waits for a started search to end, and makes a
    // search not yet started on the calling thread.
    const QVector<Lookup> &results();

signals:
    // Emitted on the thread that made the search once every lookup is done.
    void finished();

private:
    void lookUpAll();

    QString m_applicationFolder;
    QVector<Lookup> m_lookups;
    std::unique_ptr<QThread> m_thread;
    bool m_done = false;
};
