#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message logged while it exists, then restores the previous handler. Create
// it inside a test function, init() or initTestCase(): Qt Test installs its own handler when
// the run starts. One capture at a time.
class LogCapture
{
    Q_DISABLE_COPY(LogCapture)

public:
    enum Forwarding
    {
        // Everything also shows in the test output.
        PassOnEverything,
        // Debug lines are only kept, for tests whose code logs a lot or very long lines.
        KeepDebugLines,
    };

    explicit LogCapture(Forwarding forwarding = PassOnEverything);
    ~LogCapture();

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    int count(const QString &line) const { return lines().count(line); }
    bool containsStartingWith(const QString &start) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QtMessageHandler m_previous = nullptr;
};
