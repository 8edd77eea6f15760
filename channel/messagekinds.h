#pragma once

// Every kind ("classKey") of the front-end protocol. Requests and the messages Halvyn sends
// share one number space; a reply carries the kind of its request.
namespace MessageKind {
enum : int
{
    Invalid = 0, // the reply to text that is not a JSON object
    UpdateApps = 1,
    LaunchApp = 2,
    RestartForUpdate = 3,
    SwitchAutostart = 4,
    UserInfoToCallback = 5,
    LogOut = 6,
    LogOutAndLogIn = 7,
    Captcha = 8,
    LogIn = 9,
    Register = 10,
    SendSmsCode = 11,
    CheckSmsCode = 12,
    VersionList = 17,
    UpdateProgress = 18,
    UpdateResult = 19,
    AppClosed = 20,
    AutostartState = 21,
    UserInfo = 22,
    ErrorNotice = 23,
    UninstallApp = 24,
    DuplicateArenox = 25,
    RemoveArenoxCopy = 26,
    Language = 27,
    StartFrontEnd = 254,
    Quit = 255,
    // Kinds above this are answered with retCode 0 and otherwise ignored.
    Highest = 255,
};
} // namespace MessageKind
