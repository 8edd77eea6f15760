/*
 * ProgressRenderer turns each progress report into either a plain line or a bar redrawn in place
 * on one line. Static helpers format sizes, durations and the two kinds of line. On a terminal,
 * show starts a clock at the first report and derives the rate from the bytes gained since then.
 * end must follow the last show, so that later output does not land on the bar's line.
 */
#include "progressrenderer.h"

namespace {

constexpr int barWidth = 24;

} // namespace

ProgressRenderer::ProgressRenderer(std::FILE *stream, bool terminal)
    : m_stream(stream), m_terminal(terminal)
{}

void ProgressRenderer::show(const QString &appName, qint64 offset, qint64 totalSize, int percent)
{
    if (!m_terminal) {
        std::fprintf(m_stream, "%s\n",
                     plainLine(appName, offset, totalSize, percent).toLocal8Bit().constData());
        std::fflush(m_stream);
        return;
    }
    // The rate counts from the first report on, as the bytes before it arrived at no known time.
    if (!m_clock.isValid()) {
        m_clock.start();
        m_firstOffset = offset;
    }
    const qint64 elapsedMs = m_clock.elapsed();
    // Example: a first offset of 1,000,000 bytes and 5,000,000 bytes 2000 ms later give 2,000,000
    // bytes per second. On the first report elapsed is 0, so the rate is 0 and shows as unknown.
    const double rate = elapsedMs > 0 ? (offset - m_firstOffset) * 1000.0 / elapsedMs : 0.0;
    // \r goes back to the start of the line, and \033[K clears whatever a longer earlier bar left
    // behind.
    std::fprintf(m_stream, "\r%s\033[K",
                 barLine(appName, offset, totalSize, percent, rate).toLocal8Bit().constData());
    std::fflush(m_stream);
    m_barShown = true;
}

void ProgressRenderer::end()
{
    // Does nothing when no bar was drawn, as in plain mode, where each line already ends itself.
    if (!m_barShown)
        return;
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
    m_barShown = false;
}

QString ProgressRenderer::bytesText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = bytes / 1024.0;
    int unit = 0;
    // Stops at TiB. 1536 bytes gives 1.5 KiB, and 3 MiB gives 3.0 MiB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString ProgressRenderer::durationText(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("?");
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60,
                                            hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesSeconds) : minutesSeconds;
}

QString ProgressRenderer::barLine(const QString &appName, qint64 offset, qint64 totalSize,
                                  int percent, double bytesPerSecond)
{
    // Percent is clamped to 0..100 for the bar only. 50 fills 12 of the 24 cells, while the number
    // printed stays unclamped.
    const int filled = qBound(0, percent, 100) * barWidth / 100;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, '.');
    const bool rateKnown = bytesPerSecond > 0;
    const QString rate = rateKnown ? bytesText(qint64(bytesPerSecond)) + QStringLiteral("/s")
                                   : QStringLiteral("?/s");
    const qint64 secondsLeft =
        rateKnown ? qint64((totalSize - offset) / bytesPerSecond + 0.5) : qint64(-1);
    return QStringLiteral("%1 [%2] %3%  %4 / %5  %6  ETA %7")
        .arg(appName, bar)
        .arg(percent, 3)
        .arg(bytesText(offset), bytesText(totalSize), rate, durationText(secondsLeft));
}

QString ProgressRenderer::plainLine(const QString &appName, qint64 offset, qint64 totalSize,
                                    int percent)
{
    return QStringLiteral("%1: %2% (%3 of %4 bytes)")
        .arg(appName)
        .arg(percent)
        .arg(offset)
        .arg(totalSize);
}
