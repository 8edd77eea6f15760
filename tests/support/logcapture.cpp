/*
 * Captures Qt messages through a static handler into a list at file scope. The state cannot live
 * in the object because a Qt message handler is a plain function.
 */
#include "logcapture.h"

#include <algorithm>

namespace {

QStringList capturedLines;
QtMessageHandler passOn = nullptr;
LogCapture::Forwarding forwarding = LogCapture::PassOnEverything;

} // namespace

LogCapture::LogCapture(Forwarding forwardingChosen)
{
    capturedLines.clear();
    forwarding = forwardingChosen;
    // The previous handler is kept both for the destructor to restore and for handle() to forward
    // to.
    m_previous = qInstallMessageHandler(&LogCapture::handle);
    passOn = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    passOn = nullptr;
}

bool LogCapture::containsStartingWith(const QString &start) const
{
    return std::any_of(capturedLines.cbegin(), capturedLines.cend(),
                       [&](const QString &line) { return line.startsWith(start); });
}

void LogCapture::clear()
{
    capturedLines.clear();
}

QStringList LogCapture::lines() const
{
    return capturedLines;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLines << text;
    // Every line is stored; under KeepDebugLines, debug lines are simply not forwarded.
    if (passOn && (forwarding == PassOnEverything || type != QtDebugMsg))
        passOn(type, context, text);
}
