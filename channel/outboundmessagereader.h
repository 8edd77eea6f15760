#pragma once

#include "outboundmessages.h"

#include <QJsonObject>
#include <QVector>

// Reads the records of outboundmessages.h back from the JSON objects Halvyn sends, for
// clients. A missing member reads as its record's default, as Halvyn reads requests.

GenericReply readGenericReply(const QJsonObject &message);
CaptchaMessage readCaptchaMessage(const QJsonObject &message);
ProgressMessage readProgressMessage(const QJsonObject &message);
ResultMessage readResultMessage(const QJsonObject &message);
LaunchedApp readLaunchedApp(const QJsonObject &message);
AutostartReply readAutostartReply(const QJsonObject &message);
UserInfoMessage readUserInfoMessage(const QJsonObject &message);
ErrorNotice readErrorNotice(const QJsonObject &message);
LanguageReply readLanguageReply(const QJsonObject &message);

// One app of the installed-app list (kind 17).
struct VersionListEntry
{
    QString appName;
    QString appVersion;
    int status = 0; // 1 installed, 0 recorded but its executable was not found
};

QVector<VersionListEntry> readVersionList(const QJsonObject &message);
