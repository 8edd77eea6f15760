#pragma once

#include <QString>
#include <QtGlobal>

class PackageReply;

// When a package transfer gives up, waits, retries or resumes, and what it may fill on disk.

// The figures a transfer lives by. Tests shorten them; everything else keeps the defaults.
struct TransferLimits
{
    // A transfer that receives no byte for this long is cut off as timed out.
    int stallTimeoutMs = 30000;
    // The first retry waits this long, each further one twice as long as the one before.
    int firstRetryDelayMs = 1000;
    int retryCount = 3;
    // Left free on the install folder's disk, so that a package never takes the last bytes
    // that the journal, the store and the log need.
    qint64 freeSpaceMargin = qint64(4) * 1024 * 1024;
    // Plain HTTP on a socket of the transfer's own; tests turn it off to run the same
    // servers through Qt's network access, which TLS and proxied addresses take.
    bool directHttp = true;
};

const TransferLimits &transferLimits();
// Only before any transfer runs; an empty argument restores the defaults.
void setTransferLimitsForTests(const TransferLimits &limits = TransferLimits());

// Whether a failed attempt may go better the next time: the connection failed, was cut or
// timed out, or the server had a passing trouble (5xx). Refusals (4xx), bad addresses and
// failures on disk are final.
bool isTransientFailure(int networkError);
int retryDelayMs(int retriesDone);

// Whether a validator may go back to the server in a request: printable ASCII only, so that
// one from a tampered journal or an odd server cannot add lines to the request.
bool isSendableValidator(const QString &validator);
// The validator that tells whether a resumed package is still the same file: the ETag when
// the server gives one, else its Last-Modified; empty when neither is given or it is not
// sendable.
QString validatorOf(const PackageReply &reply);
// The first byte a 206 answer carries by its Content-Range ("bytes N-M/T"); -1 when the
// header is missing or malformed.
qint64 contentRangeStart(const PackageReply &reply);
// The whole package's length: from Content-Range when the answer is partial, from
// Content-Length otherwise; -1 when unknown.
qint64 packageLength(const PackageReply &reply);

// Free bytes on the file system that holds path; -1 when unknown.
qint64 freeSpaceAt(const QString &path);
