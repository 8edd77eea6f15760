/*
 * Swaps in a static handler that appends each message to a file-wide list and forwards it to the
 * handler it replaced.
 */
#include "logcapture.h"

namespace {

QStringList capturedLines;
QtMessageHandler passOn = nullptr;

} // namespace

LogCapture::LogCapture()
{
    capturedLines.clear();
    m_previous = qInstallMessageHandler(&LogCapture::handle);
    // The static handler can reach the previous handler only through passOn.
    passOn = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    passOn = nullptr;
}

QStringList LogCapture::lines() const
{
    return capturedLines;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLines << text;
    if (passOn)
        passOn(type, context, text);
}
