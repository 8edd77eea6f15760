#pragma once

#include <QSet>
#include <QString>

#include <functional>

class DiskJobs;
class VersionStore;

// The side-by-side copies of the Arenox app: each lives in a sibling folder named after the
// copy's suffix, has an identity of its own and is listed in the store under its own name.
// The copying and the removal run as disk jobs; the store file is not written here.
class DuplicateInstallations
{
public:
    // Gets whether the copy was made (or removed); called later, on the main thread, or at
    // once for a request refused before any disk work.
    using Done = std::function<void(bool)>;

    DuplicateInstallations(VersionStore &store, DiskJobs &jobs) : m_store(store), m_jobs(jobs) {}

    // Copies the app named before the "_" of name to its sibling folder and lists the copy.
    // Refused when the name is listed with its folder present, or the folder exists.
    void duplicateApp(const QString &name, const Done &done);
    // Removes a listed copy's folder, only one strictly inside the application folder, and
    // its entry.
    void removeDuplicate(const QString &name, const Done &done);

private:
    VersionStore &m_store; // owned by the version manager, which owns this too
    DiskJobs &m_jobs;      // the same
    // Copies being made or removed: a second request for one of them is refused.
    QSet<QString> m_busyNames;
};
