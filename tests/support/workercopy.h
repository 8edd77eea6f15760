#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A copy of the test worker program under a file name of the test's choosing, so that the
// test knows its image name. The copy lives in the test's own folder and goes with it.
class WorkerCopy
{
public:
    WorkerCopy(const QString &folder, const QString &fileName);

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString fileName() const { return m_fileName; }

    // Starts the copy as a child of the test and waits until it runs. Destroying the process
    // ends it.
    std::unique_ptr<QProcess> start(const QStringList &arguments = {}) const;
    // The number of arguments the copy was last started with; -1 before it has said.
    int recordedArgumentCount() const;

    // A file name no other test run uses at the same time, so that killing it by image name
    // cannot reach processes of someone else.
    static QString uniqueFileName(const QString &prefix);

private:
    QString m_fileName;
    QString m_path;
    bool m_valid = false;
};
