#pragma once

#include "account/account.h"
#include "accounts/accountstate.h"
#include "engine/progressdispatcher.h"
#include "engine/syncresult.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <chrono>
#include <functional>

namespace TWC {

class Folder;
class LogBrowser;
class SettingsDialog;
class Systray;

// The hub between the application and its windows: it sets the tray icon and tool tip from every
// account and folder, turns the logger's notices into notifications and message boxes, and opens
// the settings window, the log window, the wizard and the per-file windows. Created by the
// Application (its parent) once accounts and folders exist; ends with it after slotShutdown.
class tallowinGui : public QObject
{
    Q_OBJECT

public:
    // Runs a function once after a delay; the progress recomputation uses it, tests replace it.
    using DelayedCall = std::function<void(std::chrono::milliseconds delay, std::function<void()> call)>;

    // `app` is the Application: the hub's parent and the receiver of the wizard's result.
    explicit tallowinGui(QObject *app);
    ~tallowinGui() override;

    void createTray();
    void hideAndShowTray();
    void setDelayedCall(DelayedCall call) { _delayedCall = std::move(call); }

    [[nodiscard]] SettingsDialog *settingsDialog() const;
    [[nodiscard]] LogBrowser *logBrowser() const;

    static void raiseDialog(QWidget *widget);
    static QIcon trayIconForStatus(SyncResult::Status status);
    // The file name of the tray icon of a status, below ":/client/theme/".
    static QString trayIconPathForStatus(SyncResult::Status status);

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const TWC::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShowSettings();
    void slotShowSyncProtocol();
    void slotShutdown();
    void slotSyncStateChange(TWC::Folder *folder);
    void slotExistingFolderNowBig(TWC::Folder *folder, const QString &path, bool syncingStopped);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotToggleLogBrowser();
    void slotOpenTallowin();
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotTrayMessageIfServerUnsupported(const TWC::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(TWC::AccountPtr account, TWC::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotNewAccountWizard();

private slots:
    void slotLogin();
    void slotLogout();

private:
    QPointer<Systray> _tray;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    QObject *_app;
    DelayedCall _delayedCall;
};

} // namespace TWC
