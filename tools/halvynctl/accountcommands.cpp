/*
 * Builds the Exchange entries that ExchangeCommand carries out for the account commands. Each
 * entry holds the request text, the reply kind and fresh id to wait for, and a report callback
 * that prints through CtlOutput and returns an exit status, or -1 to go on with the next entry.
 */
#include "accountcommands.h"

#include "ctlcommand.h"
#include "messagekinds.h"
#include "outboundmessagereader.h"
#include "requestmessages.h"
#include "resultwords.h"

// A fresh captcha first: the service takes a log-in only with the token of its latest one.
QVector<Exchange> logIn(const QString &userName, const QString &password, const QString &captcha,
                        const CtlOutput &output)
{
    // Two separate ids, so that the captcha's reply and the log-in's reply are never mistaken for
    // each other.
    const QString captchaId = CtlCommand::newId();
    const QString id = CtlCommand::newId();
    return {{CaptchaRequest{MessageKind::Captcha, captchaId, 0}.toJson(),
             MessageKind::Captcha,
             captchaId,
             0,
             {},
             TimedOut,
             [](const QJsonObject &) {
                 // A zero timeout means the captcha reply is awaited without limit; its content is
                 // not read, and -1 moves straight on to the log-in.
                 return -1;
             }},
            {LoginRequest{MessageKind::LogIn, id, userName, password, captcha}.toJson(),
             MessageKind::LogIn,
             id,
             0,
             {},
             TimedOut,
             [&output, userName](const QJsonObject &reply) {
                 const int retCode = readGenericReply(reply).retCode;
                 // Only retCode 0 signs in; for example, a retCode of 3 for USER ends Failed with
                 // "could not sign in as USER: " and accountResultText(3) on standard error.
                 const bool signedIn = retCode == 0;
                 return output.outcome(signedIn,
                                       signedIn ? QStringLiteral("signed in as ") + userName
                                                : QStringLiteral("could not sign in as %1: %2")
                                                      .arg(userName, accountResultText(retCode)),
                                       {{"userName", userName},
                                        {"retCode", retCode},
                                        {"signedIn", signedIn},
                                        {"result", accountResultText(retCode)}});
             }}};
}

Exchange logOut(const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    return {PlainRequest{MessageKind::LogOut, id}.toJson(),
            MessageKind::LogOut,
            id,
            0,
            {},
            TimedOut,
            [&output](const QJsonObject &reply) {
                // Any retCode other than 1 or 2 fails, for example 0 prints "could not sign out: "
                // followed by logoutResultText(0).
                const int retCode = readGenericReply(reply).retCode;
                // Nobody signed in is the state asked for.
                const bool ok = retCode == 1 || retCode == 2;
                return output.outcome(
                    ok,
                    ok ? logoutResultText(retCode)
                       : QStringLiteral("could not sign out: ") + logoutResultText(retCode),
                    {{"retCode", retCode}, {"result", logoutResultText(retCode)}});
            }};
}

Exchange whoAmI(const CtlOutput &output)
{
    const QString id = CtlCommand::newId();
    return {PlainRequest{MessageKind::UserInfo, id}.toJson(),
            MessageKind::UserInfo,
            id,
            0,
            {},
            TimedOut,
            [&output](const QJsonObject &reply) {
                const UserInfoMessage user = readUserInfoMessage(reply);
                // An empty userID is read as nobody signed in.
                const bool signedIn = !user.userID.isEmpty();
                const QString text = signedIn ? QStringLiteral("%1 <%2>, account %3")
                                                    .arg(user.nickName, user.email, user.userID)
                                              : QStringLiteral("nobody is signed in");
                // report, not outcome: whoami always ends with status 0, even when nobody is
                // signed in.
                output.report(text, {{"signedIn", signedIn},
                                     {"userID", user.userID},
                                     {"nickName", user.nickName},
                                     {"email", user.email},
                                     {"phoneNumber", user.phoneNumber},
                                     {"areaCode", user.areaCode},
                                     {"active", user.active},
                                     {"innerEmail", user.innerEmail}});
                return int(Done);
            }};
}
