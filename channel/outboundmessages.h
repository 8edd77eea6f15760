#pragma once

#include <QString>

// The records Halvyn sends to its clients. Each one is serialized as one indented JSON
// object in which every member is present, so that a client never has to guess a default.

struct GenericReply
{
    int classKey = 0;
    QString UUID;
    int retCode = 0;

    QString toJson() const;
};

struct CaptchaMessage
{
    int classKey = 8;
    // The captcha image's bytes as Base64 text.
    QString verifyCode;
    int verifyType = 0;
    QString UUID;

    QString toJson() const;
};

struct RegisterReply
{
    int classKey = 10;
    int retCode = 0;
    int registerType = 0;
    QString UUID;

    QString toJson() const;
};

struct ProgressMessage
{
    int classKey = 18;
    QString appName;
    qint64 offset = 0;
    qint64 totalSize = 0;
    int percent = 0;
    QString UUID;

    QString toJson() const;
};

struct ResultMessage
{
    int classKey = 19;
    QString appName;
    int result = 0;
    QString UUID;

    QString toJson() const;
};

// Kept per launched app and sent as it is when that app ends.
struct LaunchedApp
{
    int classKey = 20;
    // The launch request's callbackUUID.
    QString UUID;
    QString appName;

    QString toJson() const;
};

struct AutostartReply
{
    int classKey = 21;
    bool isPowerBoot = false;
    QString UUID;

    QString toJson() const;
};

// Filled from the signed-in account; without one every string is empty and both flags false.
struct UserInfoMessage
{
    int classKey = 22;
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
    int classKey = 23;
    int errorCode = 0;
    int errorType = 0;

    QString toJson() const;
};

struct LanguageReply
{
    int classKey = 27;
    int languageCode = 0;
    QString UUID;

    QString toJson() const;
};
