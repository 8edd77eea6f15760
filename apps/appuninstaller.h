#pragma once

#include <QString>

#include <functional>

class DiskJobs;
class UpdateQueue;
class VersionStore;

// Uninstalls an app: removes its folder (for Arenox also the folders of its first two copies)
// as a disk job, then drops the entries of what was removed from the store and saves it at
// once, so that the list no longer shows them, and deletes the package a cut-off update of
// it left.
class AppUninstaller
{
public:
    // Gets whether the app's folder is gone; called later, on the main thread, or at once when
    // there is nothing to do or the request is refused.
    using Done = std::function<void(bool)>;

    AppUninstaller(VersionStore &store, DiskJobs &jobs, UpdateQueue &updates)
        : m_store(store), m_jobs(jobs), m_updates(updates)
    {}

    // Gives true at once for an app with no stored folder (unknown, or Halvyn's own update),
    // and false, changing nothing, while an update of the app is under way.
    void uninstallApp(const QString &appName, const Done &done);

private:
    void forget(const QString &appName);

    // All three are owned by the version manager, which owns this too.
    VersionStore &m_store;
    DiskJobs &m_jobs;
    UpdateQueue &m_updates;
};
