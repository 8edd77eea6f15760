#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message logged while it exists, then restores the previous handler.
// Messages are still passed on, so they show in the test output.
class LogCapture
{
    Q_DISABLE_COPY(LogCapture)

public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    int count(const QString &line) const { return lines().count(line); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QtMessageHandler m_previous = nullptr;
};
