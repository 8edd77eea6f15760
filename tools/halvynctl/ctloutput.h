#pragma once

#include <QJsonObject>
#include <QString>

// Where halvynctl's results go: text lines or, with --json, one compact JSON object per line
// on standard output; errors as one line on standard error.
class CtlOutput
{
public:
    explicit CtlOutput(bool json) : m_json(json) {}

    bool isJson() const { return m_json; }
    // Prints text, or object with --json.
    void report(const QString &text, const QJsonObject &object) const;
    void text(const QString &text) const;
    void json(const QJsonObject &object) const;
    void error(const QString &text) const;
    // A command's end: success to standard output; a failure as one line on standard error,
    // and with --json its object still to standard output. Gives the exit status.
    int outcome(bool ok, const QString &text, const QJsonObject &object) const;

private:
    bool m_json;
};
