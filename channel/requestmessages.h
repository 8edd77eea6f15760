#pragma once

#include <QString>
#include <QVector>

// The records a client sends to Halvyn. Each is serialized as one compact JSON object with
// the members Halvyn reads for its kind.

// One app of an install or update request.
struct UpdateListItem
{
    QString appName;
    QString appVersion;
    QString appFileMD5; // lower-case hexadecimal
    QString appURL;
    QString callbackUUID; // labels every progress and result notice of this app
};

struct UpdateAppsRequest
{
    int classKey = 1;
    QString UUID;
    QVector<UpdateListItem> updateList;

    QString toJson() const;
};

struct LaunchAppRequest
{
    int classKey = 2;
    QString UUID;
    QString appName;
    // Handed to the app as its argument and echoed when the app closes.
    QString callbackUUID;

    QString toJson() const;
};

struct AutostartSwitchRequest
{
    int classKey = 4;
    QString UUID;
    bool isPowerBoot = false;

    QString toJson() const;
};

struct CaptchaRequest
{
    int classKey = 8;
    QString UUID;
    int verifyType = 0;

    QString toJson() const;
};

struct LoginRequest
{
    int classKey = 9;
    QString UUID;
    QString userName;
    QString password;
    QString verifyCode;

    QString toJson() const;
};

// Kind 24, the uninstall.
struct AppNameRequest
{
    int classKey = 24;
    QString UUID;
    QString appName;

    QString toJson() const;
};

// Kinds 25 and 26: the reply carries callbackUUID, and comes only on success.
struct AppCopyRequest
{
    int classKey = 25;
    QString appName;
    QString callbackUUID;

    QString toJson() const;
};

// The kinds that carry nothing but their UUID: 6, 17, 21, 22, 27 and 255.
struct PlainRequest
{
    int classKey = 0;
    QString UUID;

    QString toJson() const;
};
