#pragma once

#include "updatetask.h"

// What an update does on disk once its download has ended: turn the package into the new
// installation, then keep it or put the previous one back. The journal entry and
// the store are the caller's. Each step may run on any thread.

// A failed download reports its network error number, except that a refused connection
// (number 1) would read as installed.
int failedDownloadResult(int downloadResult);
// Checks and unpacks the package; gives an UpdateResult code or the download's failure.
int installDownloadedPackage(const UpdateTask &task, int downloadResult);
// Once the new version is recorded: the package and the previous installation go. The store
// must be written first, so that at every point in between one of the two is installed and
// listed.
void removePreviousVersion(const UpdateTask &task);
// The half-made installation goes, and the previous one comes back to where it was, so the
// store still points at a working app.
void putPreviousVersionBack(const UpdateTask &task);
