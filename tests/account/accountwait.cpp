/*
 * Turns the login manager's asynchronous callbacks into blocking calls for tests: each helper
 * passes a stack QObject as context and a callback that counts its calls, then runs the event loop
 * through waitForCall.
 */
#include "accountwait.h"

#include "zorvaloginmanager.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

constexpr int WaitMs = 10000;

// Waits for the first call, then lets pending events run once, so that a second call that
// was already on its way is counted too.
void waitForCall(const int &calls)
{
    // processEvents runs only after a first call; on a timeout the helper returns with calls still
    // 0.
    if (QTest::qWaitFor([&calls] { return calls > 0; }, WaitMs))
        QCoreApplication::processEvents();
}

} // namespace

int Outcome::code(int skipUserData) const
{
    return ZorvaLoginManager::parseResponse(QString::fromUtf8(result.body), skipUserData).code;
}

Outcome awaitOutcome(
    const std::function<void(const QObject *context, const ResultCallback &callback)> &start)
{
    const QObject context;
    Outcome outcome;
    start(&context, [&outcome](const ResponseResult &result) {
        ++outcome.calls;
        outcome.result = result;
    });
    waitForCall(outcome.calls);
    return outcome;
}

QByteArray awaitCaptchaImage(ZorvaLoginManager &manager, int verifyType)
{
    const QObject context;
    int calls = 0;
    QByteArray image;
    manager.getCaptchaImage(verifyType, &context, [&](const QByteArray &received) {
        ++calls;
        image = received;
    });
    waitForCall(calls);
    // Zero calls and two calls both give an empty image, so a duplicated callback fails the test
    // just as a missing one does.
    return calls == 1 ? image : QByteArray();
}

int awaitLogout(ZorvaLoginManager &manager)
{
    const QObject context;
    int calls = 0;
    int result = -1;
    manager.logout(&context, [&](int received) {
        ++calls;
        result = received;
    });
    waitForCall(calls);
    return calls == 1 ? result : -1;
}
