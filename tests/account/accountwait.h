#pragma once

#include "responseresult.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class ZorvaLoginManager;

// What one request's callback received, and how often it was called.
struct Outcome
{
    int calls = 0;
    ResponseResult result;

    // The reply's "code"; -1 when the body is not JSON.
    int code(int skipUserData = 0) const;
};

// Starts an operation with a context of its own and waits up to 10 s for its callback; a
// callback that comes after the wait is dropped with the context.
Outcome awaitOutcome(
    const std::function<void(const QObject *context, const ResultCallback &callback)> &start);
// The captcha image of that type, once its callback has come; empty after 10 s without one.
QByteArray awaitCaptchaImage(ZorvaLoginManager &manager, int verifyType);
// The log-out result, or -1 when no callback came within 10 s.
int awaitLogout(ZorvaLoginManager &manager);
