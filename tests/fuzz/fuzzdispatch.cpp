#include "fuzzenvironment.h"
#include "fuzztargets.h"
#include "zorvagxhubmanager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QMetaObject>

// Every kind runs as the program runs it; FuzzEnvironment keeps its effects in bounds. In a
// fresh application folder the version store is empty, so kinds 2, 24, 25 and 26 find no
// installed app and start, remove or copy nothing; kind 1 installs only into folders made
// from plain app names inside the application folder, and its downloads meet the closed
// proxy; kinds 3 and 254 ask for programs that the folder does not hold; kinds 3 and 255
// close the system, which without a window only releases the login manager, and the texts
// after them are still dispatched; the account kinds meet the closed API port; kind 4 meets
// the idle task scheduler and writes its marker inside the folder.

namespace {

constexpr char TextSeparator = 0x1e;
constexpr int MaxTexts = 16;

} // namespace

QString fuzzDispatch(const QByteArray &input)
{
    FuzzEnvironment::instance().clear();
    {
        ZorvaGXHubManager hub;
        // Queued, as texts arrive from the server: while an account request waits in its
        // nested event loop, the texts after it are dispatched inside that loop.
        const QList<QByteArray> texts = input.split(TextSeparator);
        for (int i = 0; i < texts.size() && i < MaxTexts; ++i) {
            QMetaObject::invokeMethod(&hub, "WebSocketReceiveMessage", Qt::QueuedConnection,
                                      Q_ARG(QString, QString::fromUtf8(texts.at(i))));
        }
        QCoreApplication::sendPostedEvents(&hub, QEvent::MetaCall);
    }
    // Downloads are cut off with the hub manager; what it released with deleteLater goes
    // now, not when the process ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QString();
}
