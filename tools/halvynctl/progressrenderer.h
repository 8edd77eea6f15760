#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Shows a download's progress: on a terminal one bar redrawn in place with percent, bytes,
// rate and time left; elsewhere one plain line per report, so that logs stay readable.
class ProgressRenderer
{
public:
    ProgressRenderer(std::FILE *stream, bool terminal);

    void show(const QString &appName, qint64 offset, qint64 totalSize, int percent);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void end();

    // "512 B", "1.5 KiB", "3.0 MiB", "1.2 GiB".
    static QString bytesText(qint64 bytes);
    // "m:ss", or "h:mm:ss" from an hour on; "?" while the rate is unknown.
    static QString durationText(qint64 seconds);
    // The bar's text; a rate of zero or less is unknown.
    static QString barLine(const QString &appName, qint64 offset, qint64 totalSize, int percent,
                           double bytesPerSecond);
    static QString plainLine(const QString &appName, qint64 offset, qint64 totalSize, int percent);

private:
    std::FILE *m_stream;
    bool m_terminal;
    bool m_barShown = false;
    QElapsedTimer m_clock;
    qint64 m_firstOffset = 0;
};
