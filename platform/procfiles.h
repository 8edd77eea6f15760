#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Reading Linux's /proc, whose entries vanish as processes end: every reader gives an empty
// value for what is gone or not readable, and the caller skips it.

QByteArray readProcFile(const QString &path);
QString readLinkTarget(const QString &linkPath);
// The executable that a process folder's "exe" link names, without the mark the kernel adds
// once the file has been replaced or removed.
QString executableOf(const QString &processFolder);
// The ids of the process folders under procRoot.
QVector<qint64> processIds(const QString &procRoot);
