/*
 * Routes the application's requests to windows that do not exist yet, writing each request to the
 * log instead. The one slot with lasting state is the sync summary: it runs on every folder sync
 * state change and logs the tray tooltip text only when that text differs from the last one.
 * Opening the settings with no account falls through to the account wizard, and the main dialog
 * request goes to the tray's window.
 */
#include "app/tallowingui.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "app/systray.h"
#include "wizard/tallowinsetupwizard.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcTallowinGui, "vantory.gui.tallowingui", QtInfoMsg)

tallowinGui::tallowinGui(QObject *parent)
    : QObject(parent)
{
    // Without a folder manager at construction, folder changes never trigger the summary; the slot
    // also returns early whenever no folder manager exists.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tallowinGui::slotComputeOverallSyncStatus);
    }
}

tallowinGui::~tallowinGui() = default;

void tallowinGui::createTray()
{
    Systray::instance()->create();
}

void tallowinGui::hideAndShowTray()
{
    qCInfo(lcTallowinGui) << "Showing the tray icon again";
}

void tallowinGui::slotComputeOverallSyncStatus()
{
    // Each account's state is logged on every call, unlike the summary below, which is logged only
    // when it changes.
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        qCInfo(lcTallowinGui) << "Account" << state->account()->displayName() << "is"
                              << AccountState::stateString(state->state());
    }
    const auto *folderMan = FolderMan::instance();
    if (!folderMan) {
        return;
    }
    const auto folders = folderMan->map().values();
    // Passed by address to trayOverallStatus; these are the values used if it leaves them
    // unchanged.
    SyncResult::Status status = SyncResult::Undefined;
    bool conflicts = false;
    const ProgressInfo *progress = nullptr;
    FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
    // True only when there is at least one folder and each one is paused; an empty map gives
    // false, where std::all_of alone would give true.
    const bool allPaused = !folders.isEmpty()
        && std::all_of(folders.cbegin(), folders.cend(), [](const Folder *f) { return f->syncPaused(); });
    const QString tooltip = FolderMan::trayTooltipStatusString(status, conflicts, allPaused, progress);
    // Every folder state change lands here: only a new summary is worth a line.
    if (tooltip != _lastOverallStatus) {
        _lastOverallStatus = tooltip;
        qCInfo(lcTallowinGui) << "Overall sync status:" << status << tooltip;
    }
}

void tallowinGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    // A null account logs nothing.
    if (account && account->serverVersionUnsupported()) {
        qCWarning(lcTallowinGui) << "The server of" << account->displayName() << "runs the unsupported version"
                                 << account->serverVersion();
    }
}

void tallowinGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (account && state == AccountState::NeedToSignTermsOfService) {
        qCInfo(lcTallowinGui) << "The terms of service of" << account->displayName() << "must be accepted in the browser";
    }
}

void tallowinGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcTallowinGui) << "Share dialog requested for" << localPath;
}

void tallowinGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcTallowinGui) << "Activity dialog requested for" << localPath;
}

void tallowinGui::slotShowFileActionsDialog(const QString &localPath)
{
    qCInfo(lcTallowinGui) << "File actions dialog requested for" << localPath;
}

void tallowinGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    qCInfo(lcTallowinGui) << "Update notice:" << title << message << webUrl;
}

void tallowinGui::slotOpenSettingsDialog()
{
    // With no account there is nothing to configure, so the account wizard opens instead and
    // isShowingSettingsDialog is not emitted.
    if (AccountManager::instance()->accounts().isEmpty()) {
        slotNewAccountWizard();
        return;
    }
    qCInfo(lcTallowinGui) << "Settings dialog requested";
    emit isShowingSettingsDialog();
}

void tallowinGui::slotOpenMainDialog()
{
    qCInfo(lcTallowinGui) << "Main dialog requested";
    Systray::instance()->showWindow();
}

void tallowinGui::raiseDialog(QWidget *widget)
{
    // A widget with a parent is not a top-level window and is left unchanged.
    if (!widget || widget->parentWidget()) {
        return;
    }
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

void tallowinGui::slotNewAccountWizard()
{
    qCInfo(lcTallowinGui) << "Account wizard requested";
    // The completion slot is named as a string, slotTallowinWizardDone(int), with the parent
    // object rather than this one as its receiver.
    TallowinSetupWizard::runWizard(parent(), SLOT(slotTallowinWizardDone(int)));
}

void tallowinGui::slotToggleLogBrowser()
{
    qCInfo(lcTallowinGui) << "Log window requested";
}

void tallowinGui::slotShutdown()
{
    qCInfo(lcTallowinGui) << "Shutting down the windows";
}

} // namespace TWC

#include "moc_tallowingui.cpp"
