#pragma once

#include <QString>

// One update in flight, from the moment it is journalled until it has ended; the journal keeps
// it on disk so that a crash can be undone or its download resumed. Its reports are matched to
// it by app name and updateUUID.
struct UpdateTask
{
    QString appName;
    QString appVersion;
    QString installFolder;
    // Where the previous installation was moved aside; empty when there was none. Kept as
    // the real path, so that the folder put back or removed is always the one moved.
    QString movedAsideFolder;
    QString packagePath;
    // Set once the new version is complete on disk: from then on a cut-off update is
    // finished rather than undone.
    bool installed = false;
    // What a later run needs to resume the package: where it comes from, what it must hash
    // to, and the server's validator of it (empty until the server named one).
    QString url;
    QString appFileMD5;
    QString validator;
    // Known only while the update runs; never written to the journal.
    QString updateUUID;
    QString downloadedDigest; // the package's MD5, hashed while it arrived
};
