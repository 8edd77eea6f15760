#pragma once

#include "hubchannel.h"

#include <QtGlobal>

// Answers the requests about Halvyn itself: restart for an update, start at log-on, the error
// notice, the language, starting the front end, and quitting.
class SystemHandlers
{
    Q_DISABLE_COPY(SystemHandlers)

public:
    explicit SystemHandlers(HubChannel &hub);

    static const QVector<RequestAction<SystemHandlers>> &actions();

    static QString frontEndPath();

private:
    void restartForUpdate(const QJsonObject &request, const QString &UUID);
    void switchAutostart(const QJsonObject &request, const QString &UUID);
    void answerAutostartState(const QJsonObject &request, const QString &UUID);
    void relayErrorNotice(const QJsonObject &request, const QString &UUID);
    void answerLanguage(const QJsonObject &request, const QString &UUID);
    void startFrontEnd(const QJsonObject &request, const QString &UUID);
    void quit(const QJsonObject &request, const QString &UUID);

    HubChannel &m_hub;
};
