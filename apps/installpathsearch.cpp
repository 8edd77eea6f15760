/*
 * Runs locateInstallPath for each lookup, either on a low-priority thread that start() begins or,
 * when results() comes first, on the calling thread. results() and the destructor wait for a
 * running thread, so m_lookups is read only once the search has ended.
 */
#include "installpathsearch.h"

#include "executablesearch.h"

#include <QThread>

#include <utility>

InstallPathSearch::InstallPathSearch(const QString &applicationFolder, QVector<Lookup> lookups)
    : m_applicationFolder(applicationFolder), m_lookups(std::move(lookups))
{}

InstallPathSearch::~InstallPathSearch()
{
    if (m_thread)
        m_thread->wait();
}

void InstallPathSearch::start()
{
    // A second start, or a start after results(), does nothing, so the lookups are filled once.
    if (m_thread || m_done)
        return;
    // Only the thread touches the lookups until results() has waited for it.
    m_thread.reset(QThread::create([this] { lookUpAll(); }));
    connect(m_thread.get(), &QThread::finished, this, &InstallPathSearch::finished);
    m_thread->start(QThread::LowPriority);
}

const QVector<InstallPathSearch::Lookup> &InstallPathSearch::results()
{
    if (m_thread)
        m_thread->wait();
    else if (!m_done)
        lookUpAll();
    m_done = true;
    return m_lookups;
}

void InstallPathSearch::lookUpAll()
{
    for (Lookup &lookup : m_lookups)
        lookup.found = locateInstallPath(m_applicationFolder, lookup.storedFolder, lookup.appName);
}
