/*
 * Checks that the request kinds handled by AppHandlers, UpdateHandlers, AccountHandlers and
 * SystemHandlers together match the list of request kinds exactly, each one once. collectKinds
 * gathers the classKey of every action in one area's table. The gathered keys are then sorted and
 * compared with the expected list, which catches a duplicate, a missing kind and an extra kind in
 * one comparison.
 */
#include "accounthandlers.h"
#include "apphandlers.h"
#include "messagekinds.h"
#include "systemhandlers.h"
#include "updatehandlers.h"

#include <QtTest>

namespace {

// Area must offer a static actions() that can be iterated as RequestAction<Area>; kinds are
// appended, so calls for several areas build one list.
template <class Area>
void collectKinds(QList<int> &kinds)
{
    for (const RequestAction<Area> &action : Area::actions())
        kinds.append(action.classKey);
}

} // namespace

// The dispatcher finds a handler by kind in the union of the areas' tables; a kind claimed
// twice would silently lose one handler, and a kind left out would go unanswered.
class tst_HandlerTables : public QObject
{
    Q_OBJECT

private slots:
    void everyRequestKindHasExactlyOneHandler();
};

void tst_HandlerTables::everyRequestKindHasExactlyOneHandler()
{
    QList<int> kinds;
    collectKinds<AppHandlers>(kinds);
    collectKinds<UpdateHandlers>(kinds);
    collectKinds<AccountHandlers>(kinds);
    collectKinds<SystemHandlers>(kinds);
    // Sorting makes the order of the tables irrelevant, but it also means the expected list below
    // must be written in ascending order of its values.
    std::sort(kinds.begin(), kinds.end());

    const QList<int> requests{MessageKind::UpdateApps,
                              MessageKind::LaunchApp,
                              MessageKind::RestartForUpdate,
                              MessageKind::SwitchAutostart,
                              MessageKind::UserInfoToCallback,
                              MessageKind::LogOut,
                              MessageKind::LogOutAndLogIn,
                              MessageKind::Captcha,
                              MessageKind::LogIn,
                              MessageKind::Register,
                              MessageKind::SendSmsCode,
                              MessageKind::CheckSmsCode,
                              MessageKind::VersionList,
                              MessageKind::AutostartState,
                              MessageKind::UserInfo,
                              MessageKind::ErrorNotice,
                              MessageKind::UninstallApp,
                              MessageKind::DuplicateArenox,
                              MessageKind::RemoveArenoxCopy,
                              MessageKind::Language,
                              MessageKind::StartFrontEnd,
                              MessageKind::Quit};
    // A kind claimed twice makes the sorted list one longer, and a kind left out makes it one
    // shorter, so either one fails here.
    QCOMPARE(kinds, requests);
}

QTEST_GUILESS_MAIN(tst_HandlerTables)
#include "tst_handlertables.moc"
