/*
 * Writes each result line through C stdio and flushes it at once, so output shows immediately even
 * when piped; report and outcome choose text or JSON by the flag fixed at construction.
 */
#include "ctloutput.h"

#include "exitstatus.h"

#include <QJsonDocument>

#include <cstdio>

void CtlOutput::report(const QString &text, const QJsonObject &object) const
{
    if (m_json)
        json(object);
    else
        this->text(text);
}

void CtlOutput::text(const QString &text) const
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CtlOutput::json(const QJsonObject &object) const
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CtlOutput::error(const QString &text) const
{
    std::fputs(("halvynctl: " + text).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

int CtlOutput::outcome(bool ok, const QString &text, const QJsonObject &object) const
{
    if (ok) {
        report(text, object);
        return Done;
    }
    // With --json a failure prints its object on standard output and its text on standard error,
    // e.g. a failed log-in gives both.
    if (m_json)
        json(object);
    error(text);
    return Failed;
}
