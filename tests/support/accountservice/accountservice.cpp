/*
 * Runs the account service script under Node.js as a child process and talks to it over loopback
 * HTTP. start finds node, launches the script with --exit-with-stdin and reads the port from the
 * first line the script prints. Every control call builds its URL from that port, so start must
 * succeed first. control makes each request synchronous by spinning a local event loop with a
 * timeout, and the public methods take the part of its JSON reply they need. The destructor closes
 * stdin to end the process and kills it if it does not exit in time.
 */
#include "accountservice.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// Limit for the process to start, and separately for each wait for its port line.
constexpr int StartTimeoutMs = 15000;
// Limit for one control request, and for each wait in the destructor.
constexpr int ControlTimeoutMs = 10000;

QString nodeProgram()
{
    const QString node = QStandardPaths::findExecutable("node");
    // Falls back to "nodejs" when "node" is not on PATH; the result is empty when neither is
    // found.
    return node.isEmpty() ? QStandardPaths::findExecutable("nodejs") : node;
}

} // namespace

AccountService::~AccountService()
{
    // Nothing to end if start was never called or the process never ran.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The service ends by itself when its standard input closes.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(ControlTimeoutMs)) {
        m_process.kill();
        // One more bounded wait after kill, so the process is reaped before m_process is
        // destroyed.
        m_process.waitForFinished(ControlTimeoutMs);
    }
}

QString AccountService::scriptPath()
{
    return QStringLiteral(HALVYN_ACCOUNTSERVICE_SCRIPT);
}

bool AccountService::start()
{
    const QString node = nodeProgram();
    if (node.isEmpty()) {
        qWarning() << "account service needs node, not found on PATH";
        return false;
    }
    // Only stdout is read here; the child's stderr goes straight to the test's own stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(node, {scriptPath(), "--exit-with-stdin"});
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        qWarning() << "account service did not start " << m_process.errorString();
        return false;
    }
    // Keeps waiting until a whole line is buffered. Each wait may last up to StartTimeoutMs, so
    // partial output restarts the clock.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(StartTimeoutMs)) {
            qWarning() << "account service printed no port " << m_process.errorString();
            return false;
        }
    }
    bool ok = false;
    // Text that is not a number in 1..65535 fails: toUShort clears ok, and a port of 0 is refused
    // as well.
    m_port = m_process.readLine().trimmed().toUShort(&ok);
    return ok && m_port != 0;
}

QString AccountService::baseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(m_port);
}

bool AccountService::reset()
{
    // On failure control answers an empty document, whose object has no "ok", so reset reports
    // false.
    return control("POST", "/control/reset").object().value("ok").toBool();
}

bool AccountService::setMode(const QJsonObject &mode)
{
    // True only when the reply body parsed as a JSON object.
    return control("POST", "/control/mode", mode).isObject();
}

QJsonObject AccountService::addUser(const QString &userName, const QString &password,
                                    const QJsonObject &fields)
{
    // userName and password overwrite any entries of the same name in fields.
    QJsonObject body = fields;
    body.insert("userName", userName);
    body.insert("password", password);
    return control("POST", "/control/users", body).object();
}

QJsonArray AccountService::requests()
{
    return control("GET", "/control/requests").array();
}

QJsonObject AccountService::state()
{
    return control("GET", "/control/state").object();
}

QJsonDocument AccountService::control(const QByteArray &verb, const QString &path,
                                      const QJsonObject &body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // GET sends no body; any other verb sends the JSON body, which is an empty object when none is
    // given.
    const QByteArray payload = verb == "GET" ? QByteArray() : QJsonDocument(body).toJson();
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer also quits the loop, so exec returns after ControlTimeoutMs even with no reply;
    // the check below tells the two cases apart.
    QTimer::singleShot(ControlTimeoutMs, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so the loop runs only while
    // it is pending.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        qWarning() << "account service control failed " << path << reply->errorString();
        // Stops a reply that is still running before the manager goes out of scope.
        reply->abort();
        return QJsonDocument();
    }
    // A body that is not JSON gives a null document, which callers read as an empty object or
    // array.
    return QJsonDocument::fromJson(reply->readAll());
}
