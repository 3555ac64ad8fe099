/*
 * Ties the tray to the rest of the program and keeps the tray icon and tool tip in step with
 * account and folder state. The constructor gives the shared Systray its QML engine and wires the
 * tray, progress, folder manager and logger signals to slots here. Those slots recompute the
 * overall status, start per-folder notices and rotate the log. The remaining slots open the
 * settings dialog, the log browser, the account wizard and the per-file tray dialogs. The
 * edit-locally hooks installed in the constructor are removed again in the destructor.
 */
#include "tray/tallowingui.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "engine/progressinfo.h"
#include "folders/folderman.h"
#include "integration/traynotices.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "theme/ostrivatheme.h"
#include "activities/activitylistmodel.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "widgets/guiutility.h"
#include "widgets/showinfilemanager.h"
#include "wizard/tallowinsetupwizard.h"
#include "version.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QTimer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)
Q_LOGGING_CATEGORY(lcTallowinGui, "com.doduvozired.tallowingui", QtDebugMsg)

namespace {
    // Property read from the sender in slotLogin, slotLogout and slotOpenTallowin; when the sender
    // has no such property, login and logout act on every account and slotOpenTallowin does
    // nothing.
    const char accountProperty[] = "tw_account";
    // Wait after a folder reports Done before the status is recomputed, 2000 ms.
    constexpr std::chrono::milliseconds endOfRunDelay(2000);
} // namespace

// The default delayed call is a single-shot timer with this object as context, so a pending call
// is dropped if the hub is destroyed before it fires.
tallowinGui::tallowinGui(QObject *app)
    : QObject(app)
    , _tray(Systray::instance())
    , _app(app)
    , _delayedCall([this](std::chrono::milliseconds delay, std::function<void()> call) {
        QTimer::singleShot(delay, this, std::move(call));
    })
{
    _tray->setTrayEngine(new QQmlApplicationEngine(this));
    // The offline icon stays until the first slotComputeOverallSyncStatus run replaces it.
    _tray->setIcon(QIcon(OstrivaTheme().syncOfflineIcon(QStringLiteral("tray"))));
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &tallowinGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &tallowinGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &tallowinGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &tallowinGui::slotShowSettings);
    // The tray's quit entry ends the whole application event loop.
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &tallowinGui::slotUpdateProgress);
    // Without a folder manager the sync-state, status and big-folder slots are simply not
    // connected.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tallowinGui::slotSyncStateChange);
        // Both slots share one signal and run in connection order, so the state change is logged
        // before the icon is recomputed.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tallowinGui::slotComputeOverallSyncStatus);
        connect(folderMan, &FolderMan::existingFolderNowBigNotice, this, &tallowinGui::slotExistingFolderNowBig);
    }
    connect(Logger::instance(), &Logger::guiLog, this, &tallowinGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &tallowinGui::slotShowGuiMessage);

    // Edit-locally links know the tray only through these hooks, so they work (and are tested)
    // without one.
    QPointer<Systray> tray = _tray.data();
    // The lambdas hold a QPointer, so once the tray is gone every hook becomes a no-op instead of
    // calling into a destroyed object.
    TrayNotices::setHandlers({
        .openLoadingDialog =
            [tray](const QString &fileName) {
                if (tray) {
                    tray->createEditFileLocallyLoadingDialog(fileName);
                }
            },
        .closeLoadingDialog =
            [tray] {
                if (tray) {
                    tray->destroyEditFileLocallyLoadingDialog();
                }
            },
        .showMessage =
            [tray](const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon) {
                if (tray) {
                    tray->showMessage(title, message, icon);
                }
            },
    });

    QmlModule::registerTypes();
}

tallowinGui::~tallowinGui()
{
    // Empty handlers stop TrayNotices from reaching this tray after the hub is gone.
    TrayNotices::setHandlers({});
}

SettingsDialog *tallowinGui::settingsDialog() const
{
    return _settingsDialog;
}

LogBrowser *tallowinGui::logBrowser() const
{
    return _logBrowser;
}

void tallowinGui::createTray()
{
    _tray->create();
}

void tallowinGui::hideAndShowTray()
{
    _tray->hide();
    _tray->show();
}

void tallowinGui::raiseDialog(QWidget *widget)
{
    // Null widgets and child widgets are ignored; only top-level windows are raised.
    if (!widget || widget->parent()) {
        return;
    }
    // showNormal also restores a minimised window before it is raised and focused.
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

// Maps a folder status to a themed tray icon path; Undefined, Error and SetupError, and any value
// the switch does not list, fall through to the error icon.
QString tallowinGui::trayIconPathForStatus(SyncResult::Status status)
{
    const OstrivaTheme theme;
    const QString tray = QStringLiteral("tray");
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncPrepare:
    case SyncResult::SyncRunning:
        return theme.syncingIcon(tray);
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return theme.syncPausedIcon(tray);
    case SyncResult::Success:
        return theme.syncSuccessIcon(tray);
    case SyncResult::Problem:
        return theme.syncWarningIcon(tray);
    case SyncResult::Undefined:
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    }
    return theme.syncErrorIcon(tray);
}

QIcon tallowinGui::trayIconForStatus(SyncResult::Status status)
{
    return QIcon(trayIconPathForStatus(status));
}

// Checks in order, first match wins: any disconnected account gives the offline icon with one
// entry per account; all signed out gives "Please sign in"; all folders paused gives the paused
// icon; otherwise the combined folder status. With no accounts at all the second case applies, and
// with connected accounts but no folders all_of on the empty map is true, so the paused icon
// shows.
void tallowinGui::slotComputeOverallSyncStatus()
{
    const OstrivaTheme theme;
    bool allSignedOut = true;
    QList<AccountState *> problemAccounts;
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (!state->isSignedOut()) {
            allSignedOut = false;
        }
        if (!state->isConnected()) {
            problemAccounts.append(state.data());
        }
    }
    const auto *folderMan = FolderMan::instance();
    const auto map = folderMan ? folderMan->map() : Folder::Map();
    const bool allPaused = std::all_of(map.cbegin(), map.cend(), [](const Folder *f) { return f->syncPaused(); });

    QString iconPath;
    QString toolTip;
    if (!problemAccounts.isEmpty()) {
        iconPath = theme.syncOfflineIcon(QStringLiteral("tray"));
        QStringList entries{ tr("Disconnected from accounts:") };
        for (const auto *state : problemAccounts) {
            // Each entry is the account name and its state text, followed by its connection errors
            // one per line; entries are separated by a blank line.
            QString entry = tr("Account %1: %2").arg(state->account()->displayName(), AccountState::stateString(state->state()));
            const QStringList errors = state->connectionErrors();
            if (!errors.isEmpty()) {
                entry += QLatin1Char('\n') + errors.join(QLatin1Char('\n'));
            }
            entries.append(entry);
        }
        toolTip = entries.join(QLatin1String("\n\n"));
    } else if (allSignedOut) {
        iconPath = theme.syncOfflineIcon(QStringLiteral("tray"));
        toolTip = tr("Please sign in");
    } else if (allPaused) {
        iconPath = theme.syncPausedIcon(QStringLiteral("tray"));
        toolTip = tr("Account synchronization is disabled");
    } else {
        const QList<Folder *> folders = map.values();
        SyncResult::Status overall = SyncResult::Undefined;
        bool conflicts = false;
        const ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(folders, &overall, &conflicts, &progress);
        auto iconStatus = overall;
        // Success with open conflicts shows the warning icon, and an Undefined overall status also
        // shows the warning icon rather than the error one.
        if ((overall == SyncResult::Success && conflicts) || overall == SyncResult::Undefined) {
            iconStatus = SyncResult::Problem;
        }
        iconPath = trayIconPathForStatus(iconStatus);
        QStringList lines;
        lines.reserve(folders.size());
        for (auto *folder : folders) {
            const SyncResult result = folder->syncResult();
            // One tool-tip line per folder, "short path: status", where the status text takes
            // conflicts, pause and current progress into account.
            lines.append(tr("%1: %2").arg(folder->shortGuiLocalPath(),
                FolderMan::trayTooltipStatusString(result.status(), result.hasOpenConflicts(), folder->syncPaused(),
                    &folder->syncEngine().progressInfo())));
        }
        toolTip = lines.join(QLatin1Char('\n'));
    }
    _tray->setIcon(QIcon(iconPath));
    _tray->setToolTip(toolTip);
}

void tallowinGui::slotUpdateProgress(const QString &folder, const ProgressInfo &progress)
{
    Q_UNUSED(folder)
    if (progress.status() == ProgressInfo::Done) {
        // The folder's result arrives after its last progress report.
        _delayedCall(endOfRunDelay, [this] { slotComputeOverallSyncStatus(); });
    } else if (progress.status() == ProgressInfo::Propagating) {
        slotComputeOverallSyncStatus();
    }
}

// Builds a notification offering to stop syncing a folder that grew past the size limit; it
// returns without a notice when the folder, its account or a matching user is missing.
void tallowinGui::slotExistingFolderNowBig(Folder *folder, const QString &path, bool syncingStopped)
{
    if (!folder || !folder->accountState() || !folder->accountState()->account()) {
        return;
    }
    User *user = UserModel::instance()->findUserForAccount(folder->accountState());
    if (!user) {
        return;
    }
    // The folder's own texts: they stay with the folder's other notices in the catalogue.
    const auto folderText = [](const char *text) { return QCoreApplication::translate("TWC::Folder", text); };
    // A trailing slash is added when absent, e.g. "photos" becomes "photos/", so notice.file reads
    // cleanPath + "/photos/".
    const QString entry = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    Activity notice;
    notice.type = Activity::NotificationType;
    notice.dateTime = QDateTime::currentDateTime();
    notice.subject = folderText("The folder %1 has surpassed the set folder size limit of %2MB.")
                         .arg(path, QString::number(ConfigFile().newBigFolderSizeLimit().second));
    notice.message = folderText("Would you like to stop syncing this folder?");
    notice.accName = folder->accountState()->account()->displayName();
    notice.folder = folder->alias();
    notice.file = folder->cleanPath() + QLatin1Char('/') + entry;
    // The id is a hash of the file path with seed 0, so repeated notices for the same folder get
    // the same id.
    notice.id = qint64(qHash(notice.file, 0));

    ActivityLink keep;
    keep.label = folderText("Keep syncing");
    keep.verb = "WHITELIST_FOLDER";
    keep.primary = false;
    notice.links.append(keep);
    // When syncing has already stopped only "Keep syncing" is offered; otherwise "Stop syncing" is
    // added as the primary action.
    if (!syncingStopped) {
        ActivityLink stop;
        stop.label = folderText("Stop syncing");
        stop.verb = "BLACKLIST_FOLDER";
        stop.primary = true;
        notice.links.append(stop);
    }
    user->slotAddNotification(folder, notice);
}

void tallowinGui::slotSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": " << result.statusString();
    // A finished run (Success, Problem, abort requested or Error) moves logging to the next log
    // file; other states only get logged.
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
        break;
    default:
        break;
    }
}

// A double click opens the current account's local folder if it has one. Other reasons except a
// single click (Trigger) are ignored. A click first fronts a visible setup wizard, then any
// file-details windows. Only after that does it toggle the tray window, or start setup when there
// are no accounts.
void tallowinGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        auto *users = UserModel::instance();
        if (const auto *user = users->currentUser(); user && user->hasLocalFolder()) {
            users->openCurrentAccountLocalFolder();
        }
        return;
    }
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    if (TallowinSetupWizard::bringWizardToFrontIfVisible()) {
        return;
    }
    if (_tray->raiseAllFileDetailsWindows()) {
        return;
    }
    if (_tray->isOpen()) {
        _tray->hideWindow();
    } else if (AccountManager::instance()->accounts().isEmpty()) {
        // With no accounts slotOpenSettingsDialog starts the account wizard instead.
        slotOpenSettingsDialog();
    } else {
        _tray->showWindow();
    }
}

void tallowinGui::slotShowSettings()
{
    // The dialog is built only when none exists; WA_DeleteOnClose deletes it when closed, and the
    // tray's hideSettingsDialog signal closes it.
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this, nullptr);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose, true);
        connect(_tray.data(), &Systray::hideSettingsDialog, _settingsDialog.data(), &SettingsDialog::close);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void tallowinGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void tallowinGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    // Acts as a toggle: when the settings dialog is already the active window it is closed,
    // otherwise it is shown and raised.
    if (!_settingsDialog || QApplication::activeWindow() != _settingsDialog) {
        slotShowSettings();
    } else {
        _settingsDialog->close();
    }
}

void tallowinGui::slotSettingsDialogActivated()
{
    emit isShowingSettingsDialog();
}

void tallowinGui::slotToggleLogBrowser()
{
    // The log browser is created on first use without a parent, which is what lets raiseDialog
    // bring it up.
    if (!_logBrowser) {
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
    } else {
        raiseDialog(_logBrowser);
    }
}

void tallowinGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcTallowinGui) << "Going to show notification with title: '" << title << "' and message: '" << msg << "'";
    if (_tray) {
        _tray->showMessage(title, msg, QSystemTrayIcon::Information);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

void tallowinGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_tray) {
        _tray->showUpdateMessage(title, msg, webUrl);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

void tallowinGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // Opened with open() rather than exec(), so the call returns at once; each message gets its
    // own box, stays on top and deletes itself when closed.
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void tallowinGui::slotTrayMessageIfServerUnsupported(const AccountPtr &account)
{
    if (account && account->serverVersionUnsupported()) {
        // Nothing is shown for a null account or a supported server version.
        slotShowTrayMessage(tr("Unsupported Server Version"),
            tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server versions "
               "is untested and potentially dangerous. Proceed at your own risk.")
                .arg(account->displayName(), account->serverVersion()));
    }
}

void tallowinGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    // Only the terms-of-service state is handled; the user is told first, then the account's
    // server address opens in the browser.
    if (!account || state != AccountState::NeedToSignTermsOfService) {
        return;
    }
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 to "
           "acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

void tallowinGui::slotOpenMainDialog()
{
    _tray->showWindow();
}

void tallowinGui::slotFolderOpenAction(const QString &alias)
{
    const auto *folderMan = FolderMan::instance();
    const auto *folder = folderMan ? folderMan->folder(alias) : nullptr;
    if (!folder) {
        return;
    }
    qCInfo(lcApplication) << "opening local url " << folder->path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void tallowinGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void tallowinGui::slotHelp()
{
    // The catalogue carries the help address; an untranslated key is handed on as it is.
    QDesktopServices::openUrl(QUrl(QCoreApplication::translate("TWC::Theme", "Help-Link")));
}

void tallowinGui::slotNewAccountWizard()
{
    // Without a screen the wizard cannot be used, so the command-line form for setting up an
    // account is logged instead.
    if (!Utility::hasScreen()) {
        // A wizard nobody can see would hold syncing off for good: point at the command line instead.
        qCWarning(lcTallowinGui).noquote() << "No account is set up. Set one up from the command line:"
                                           << QStringLiteral(TWC_APPLICATION_EXECUTABLE)
                                           << "--serverurl <url> --userid <user> --apppassword <app password>"
                                              " [--localdirpath <folder>] [--remotedirpath <folder>] [--isvfsenabled 1|0]";
        return;
    }
    // The wizard reports its result through the slot named here on the application object.
    TallowinSetupWizard::runWizard(_app, SLOT(slotTallowinWizardDone(int)));
}

void tallowinGui::slotShowShareDialog(const QString &localPath)
{
    _tray->createShareDialog(localPath);
}

void tallowinGui::slotShowFileActivityDialog(const QString &localPath)
{
    _tray->createFileActivityDialog(localPath);
}

void tallowinGui::slotShowFileActionsDialog(const QString &localPath)
{
    _tray->showFileActionsDialog(localPath);
}

void tallowinGui::slotLogin()
{
    // When called directly there is no sender, so every account is signed in; a single account
    // first has its rejected certificates reset so the certificate question can be asked again.
    const auto state = sender() ? sender()->property(accountProperty).value<AccountStatePtr>() : AccountStatePtr();
    if (state) {
        state->account()->resetRejectedCertificates();
        state->signIn();
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &account : accounts) {
        account->signIn();
    }
}

void tallowinGui::slotLogout()
{
    const auto state = sender() ? sender()->property(accountProperty).value<AccountStatePtr>() : AccountStatePtr();
    if (state) {
        state->signOut();
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &account : accounts) {
        account->signOut();
    }
}

void tallowinGui::slotOpenTallowin()
{
    // Without an account property on the sender nothing opens.
    const auto account = sender() ? sender()->property(accountProperty).value<AccountPtr>() : AccountPtr();
    if (account) {
        Utility::openBrowser(account->url());
    }
}

void tallowinGui::slotShutdown()
{
    // Closing the settings dialog also deletes it through WA_DeleteOnClose; the log browser is
    // deleted once control returns to the event loop.
    if (_settingsDialog) {
        _settingsDialog->close();
    }
    if (_logBrowser) {
        _logBrowser->deleteLater();
    }
}

} // namespace TWC

#include "moc_tallowingui.cpp"
