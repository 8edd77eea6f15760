#pragma once

#include "updatetask.h"

class VersionStore;

// What an update does on disk once its download has ended: turn the package into the new
// installation, then keep it or put the previous one back. The journal entry is the caller's.

// A failed download reports its network error number, except that a refused connection
// (number 1) would read as installed.
int failedDownloadResult(int downloadResult);
// Checks and unpacks the package; gives an UpdateResult code or the download's failure.
int installDownloadedPackage(const UpdateTask &task, int downloadResult);
// The store is written before the previous version goes, so that at every point in between
// one of the two is installed and listed.
void keepNewVersion(const UpdateTask &task, VersionStore &store);
// The half-made installation goes, and the previous one comes back to where it was, so the
// store still points at a working app.
void putPreviousVersionBack(const UpdateTask &task);
