#include "fuzzenvironment.h"

#include "applicationfolder.h"
#include "autostartscheduler.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>

#include <cstdlib>

namespace {

class IdleScheduler : public AutostartScheduler
{
public:
    void run(const QStringList &) override {}
};

// Port 9 (discard) on loopback: nothing listens there, so every web request is refused at
// once and no input can make traffic leave the machine.
const char ClosedHost[] = "127.0.0.1";
constexpr quint16 ClosedPort = 9;

} // namespace

FuzzEnvironment &FuzzEnvironment::instance()
{
    static FuzzEnvironment environment;
    return environment;
}

FuzzEnvironment::FuzzEnvironment() : m_scheduler(std::make_unique<IdleScheduler>())
{
    if (!m_folder.isValid()) {
        qDebug() << "fuzz application folder not made " << m_folder.errorString();
        std::abort();
    }
    setApplicationFolderForTests(m_folder.path());
    qputenv("HALVYN_ACCOUNT_API_BASE",
            QByteArray("http://") + ClosedHost + ':' + QByteArray::number(ClosedPort));
    // Downloads go to whatever address a request names; through this proxy they go nowhere.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QLatin1String(ClosedHost), ClosedPort));
    AutostartScheduler::setCurrent(m_scheduler.get());
}

FuzzEnvironment::~FuzzEnvironment()
{
    AutostartScheduler::setCurrent(nullptr);
    setApplicationFolderForTests(QString());
}

void FuzzEnvironment::clear(const QStringList &kept) const
{
    QDir folder(m_folder.path());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (kept.contains(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            folder.remove(entry.fileName());
    }
}

bool FuzzEnvironment::isInside(const QString &path) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Relative paths come out under the working folder's real path, absolute ones as given.
    for (const QString &folder :
         {QDir::cleanPath(m_folder.path()), QFileInfo(m_folder.path()).canonicalFilePath()}) {
        if (absolute == folder || absolute.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

FuzzEnvironment::WorkingFolder::WorkingFolder(const FuzzEnvironment &environment)
    : m_previous(QDir::currentPath())
{
    QDir::setCurrent(environment.folder());
}

FuzzEnvironment::WorkingFolder::~WorkingFolder()
{
    QDir::setCurrent(m_previous);
}
