#pragma once

#include "messagekinds.h"

#include <QString>

// The records Halvyn sends to its clients. Each one is serialized as one indented JSON
// object in which every member is present, so that a client never has to guess a default.

struct GenericReply
{
    int classKey = MessageKind::Invalid;
    QString UUID;
    int retCode = 0;

    QString toJson() const;
};

struct CaptchaMessage
{
    int classKey = MessageKind::Captcha;
    // The captcha image's bytes as Base64 text.
    QString verifyCode;
    int verifyType = 0;
    QString UUID;

    QString toJson() const;
};

struct RegisterReply
{
    int classKey = MessageKind::Register;
    int retCode = 0;
    int registerType = 0;
    QString UUID;

    QString toJson() const;
};

struct ProgressMessage
{
    int classKey = MessageKind::UpdateProgress;
    QString appName;
    qint64 offset = 0;
    qint64 totalSize = 0;
    int percent = 0;
    QString UUID;

    QString toJson() const;
};

struct ResultMessage
{
    int classKey = MessageKind::UpdateResult;
    QString appName;
    int result = 0;
    QString UUID;

    QString toJson() const;
};

// Kept per launched app and sent as it is when that app ends.
struct LaunchedApp
{
    int classKey = MessageKind::AppClosed;
    // The launch request's callbackUUID.
    QString UUID;
    QString appName;

    QString toJson() const;
};

struct AutostartReply
{
    int classKey = MessageKind::AutostartState;
    bool isPowerBoot = false;
    QString UUID;

    QString toJson() const;
};

// Filled from the signed-in account; without one every string is empty and both flags false.
struct UserInfoMessage
{
    int classKey = MessageKind::UserInfo;
    QString UUID;
    QString nickName;
    bool active = false;
    QString email;
    QString phoneNumber;
    QString userID;
    QString areaCode;
    bool innerEmail = false;

    QString toJson() const;
};

struct ErrorNotice
{
    int classKey = MessageKind::ErrorNotice;
    int errorCode = 0;
    int errorType = 0;

    QString toJson() const;
};

struct LanguageReply
{
    int classKey = MessageKind::Language;
    int languageCode = 0;
    QString UUID;

    QString toJson() const;
};
