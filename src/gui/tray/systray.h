#pragma once

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "tray/accessmanagerfactory.h"
#include "activities/activity.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringListModel>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QMenu;
class QQmlApplicationEngine;
class QQuickWindow;
class QAction;

namespace TWC {

struct TrayPlacementInput;

// The process-wide tray icon and the owner of the tray window and of every QML window the tray
// opens. Created on first use, never destroyed; the GUI hub sets its icon and tool tip.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)
    enum class FileDetailsPage { Activity, Sharing };
    Q_ENUM(FileDetailsPage)

    // Where a desktop notification goes when no notification service answers; tests replace it.
    using BalloonHook = std::function<void(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon, int msecs)>;

    static Systray *instance();
    ~Systray() override;

    [[nodiscard]] QQmlApplicationEngine *qmlEngine() const { return _trayEngine.get(); }
    [[nodiscard]] QQuickWindow *trayWindow() const;
    [[nodiscard]] QMenu *trayMenu() const;

    [[nodiscard]] QString windowTitle() const;
    [[nodiscard]] bool useNormalWindow() const;
    [[nodiscard]] bool syncIsPaused() const { return _syncIsPaused; }
    [[nodiscard]] bool anySyncFolders() const { return _anySyncFolders; }
    [[nodiscard]] bool isOpen() const { return _isOpen; }
    [[nodiscard]] bool enableAddAccount() const { return true; }

    // Shows the tracked file-details windows of the path (all of them for an empty path) and
    // stops tracking the others; hidden ones are destroyed. Whether any is tracked afterwards.
    bool raiseFileDetailsWindows(const QString &localPath = QString());
    bool raiseAllFileDetailsWindows();
    void createFileDetailsDialog(const QString &localPath);
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(const QString &localPath, TWC::AccountState *accountState,
        const QString &fileId, const QString &remoteItemPath);

    // The platform values the placement reads: tray icon, cursor, screen under the cursor.
    [[nodiscard]] TrayPlacementInput placementInput() const;

    static void setBalloonHook(BalloonHook hook);

    // A call notification that rang (its window opened), once per activity id; what the tray
    // did for it, read by tests.
    struct CallDialogRequest
    {
        Activity callNotification;
        QPointer<AccountState> accountState;
    };
    [[nodiscard]] const QList<CallDialogRequest> &callDialogRequests() const { return _callDialogRequests; }

signals:
    void currentUserChanged();
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, TWC::Systray::FileDetailsPage page);
    void showFileDetails(TWC::AccountState *accountState, const QString &localPath, TWC::Systray::FileDetailsPage fileDetailsPage);
    void sendChatMessage(const QString &token, const QString &message, const QString &replyTo);
    void showErrorMessageDialog(const QString &error);
    void syncIsPausedChanged();
    void anySyncFoldersChanged();
    void isOpenChanged();
    void hideSettingsDialog();

public slots:
    [[nodiscard]] bool openUrlInBrowser(const QUrl &url) const;
    // A file of a synchronised folder, named by its local path: the address is made here, so
    // that "#", "?" or "%" in a name stay part of the name.
    [[nodiscard]] bool openLocalFile(const QString &localPath) const;
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    void create();
    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showTalkMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
        const TWC::AccountStatePtr &accountState);
    void createCallDialog(const TWC::Activity &callNotification, const TWC::AccountStatePtr &accountState);
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();
    void createResolveConflictsDialog(const TWC::ActivityList &allConflicts);
    void slotCurrentUserChanged();
    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    void destroyDialog(QQuickWindow *window) const;
    void showWindow(TWC::Systray::WindowPosition position = TWC::Systray::WindowPosition::Default);
    void hideWindow();
    void setSyncIsPaused(bool syncIsPaused);
    void setIsOpen(bool isOpen);
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);

private slots:
    void slotUpdateSyncPausedState();
    void slotUnpauseAllFolders();
    void slotPauseAllFolders();
    void slotSyncFoldersChanged(const TWC::Folder::Map &map);
    void showPendingWindow();

private:
    Systray();

    void openWindow(TWC::Systray::WindowPosition position);
    void cancelPendingShow();

    void rebuildTrayMenu();
    void updatePauseActions();
    void setPausedOnAllFolders(bool pause);
    // A window of the tray's engine from its document, or null (the reason logged; with
    // `listErrors` also each of the document's errors).
    QObject *createQmlWindow(const QString &url, const QVariantMap &initialProperties = {}, bool listErrors = false) const;
    // Centres a per-file window on the available area of the screen under the cursor.
    void placeInsideScreen(QQuickWindow *window) const;

    bool _isOpen = false;
    // A showing that waits for the platform to report that the window, hidden a moment ago, lost
    // the focus (see showWindow).
    bool _showPending = false;
    WindowPosition _pendingShowPosition = WindowPosition::Default;
    QTimer _showPendingAnyway;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    std::unique_ptr<QQmlApplicationEngine> _trayEngine;
    QPointer<QMenu> _contextMenu;
    QPointer<QQuickWindow> _trayWindow;
    AccessManagerFactory _accessManagerFactory;
    QSet<qlonglong> _callsAlreadyNotified;
    QList<CallDialogRequest> _callDialogRequests;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
    QList<QPointer<QQuickWindow>> _fileDetailDialogs;
    QStringListModel _fakeActivityModel;
    QPointer<QAction> _pauseAction;
    QPointer<QAction> _resumeAction;
};

} // namespace TWC
