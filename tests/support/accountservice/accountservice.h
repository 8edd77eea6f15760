#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// Runs the account web API stand-in (accountservice.js, under Node.js) as a child process
// on a free loopback port, and talks to its control endpoints. The process ends with this
// object.
class AccountService
{
    Q_DISABLE_COPY(AccountService)

public:
    AccountService() = default;
    ~AccountService();

    // Starts the service and waits until it listens; false (with a log line) if it cannot.
    bool start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", the value for HALVYN_ACCOUNT_API_BASE.
    QString baseUrl() const;

    // Forgets users, captcha tokens, sessions, SMS codes, the request log and the mode.
    bool reset();
    // How to answer API requests from now on, e.g. {"mode":"late"} or
    // {"mode":"reply","path":"logout","body":"{\"code\":7}"}; see accountservice.js.
    bool setMode(const QJsonObject &mode);
    // Adds a user who can log in; answers the user's data as the service will send it.
    QJsonObject addUser(const QString &userName, const QString &password,
                        const QJsonObject &fields = QJsonObject());
    // The API requests received so far, oldest first, each with "endpoint", "query",
    // "headers" (lower-case names), "rawBody", "fields" ([key, value] pairs in body order),
    // "form" and the "code" the service answered.
    QJsonArray requests();
    // Issued captcha "tokens", "smsCodes" by phone, "sessions" and "users".
    QJsonObject state();

    static QString scriptPath();

private:
    QJsonDocument control(const QByteArray &verb, const QString &path,
                          const QJsonObject &body = QJsonObject());

    QProcess m_process;
    quint16 m_port = 0;
};
