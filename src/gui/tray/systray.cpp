/*
 * Drives the tray icon as a process-wide singleton. It builds the icon's context menu, shows and
 * hides the QML tray window, opens the program's QML dialogs, and sends desktop notifications over
 * D-Bus or falls back to the tray balloon. setTrayEngine must run before create, because create,
 * the dialogs and the activity-model updates all go through the engine it makes; without an
 * engine, the window and dialogs simply stay absent. Showing the window can be deferred until the
 * window system reports lost focus, with a one-second timer as the fallback. Per-file windows are
 * tied to their account and close when it is removed.
 */
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"
#include "activities/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/trayplacement.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "widgets/guiutility.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcSystray, "vantory.gui.systray", QtInfoMsg)

namespace {
    const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
    const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString applicationName = QStringLiteral("Ostriva Fenwyke Next");
    const QString mainWindowUrl = QStringLiteral("qrc:/qml/src/gui/tray/MainWindow.qml");
    // Ten seconds, used for the fallback balloon and for the hook that may replace it.
    constexpr int balloonMsecs = 10000;

    // Empty by default, in which case showMessage uses QSystemTrayIcon's own balloon;
    // setBalloonHook replaces it for the whole process.
    Systray::BalloonHook &balloonHook()
    {
        static Systray::BalloonHook hook;
        return hook;
    }

    // Whether the notification service renders markup in the body; asked once per process, as the
    // service's capabilities do not change while it runs.
    bool serviceRendersBodyMarkup(QDBusInterface &notifications)
    {
        // A failed or invalid reply is cached as false as well, so the service is asked at most
        // once per process.
        static std::optional<bool> markup;
        if (!markup) {
            const QDBusReply<QStringList> capabilities = notifications.call(QStringLiteral("GetCapabilities"));
            markup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
        }
        return *markup;
    }

    // Only what the markup of notification bodies gives a meaning; server texts stay plain text.
    QString escapeBodyMarkup(const QString &text)
    {
        QString escaped;
        escaped.reserve(text.size());
        // Works one character at a time, so the entities it produces are never escaped again: "a<b
        // & c" becomes "a&lt;b &amp; c".
        for (const QChar c : text) {
            if (c == QLatin1Char('&')) {
                escaped += QLatin1String("&amp;");
            } else if (c == QLatin1Char('<')) {
                escaped += QLatin1String("&lt;");
            } else if (c == QLatin1Char('>')) {
                escaped += QLatin1String("&gt;");
            } else {
                escaped += c;
            }
        }
        return escaped;
    }

    // Takes the first screen whose geometry holds the cursor and otherwise the primary screen,
    // which may be null. For that reason placementInput checks the result.
    QScreen *screenUnderCursor()
    {
        const QPoint cursor = QCursor::pos();
        const auto screens = QGuiApplication::screens();
        for (auto *screen : screens) {
            if (screen->geometry().contains(cursor)) {
                return screen;
            }
        }
        return QGuiApplication::primaryScreen();
    }

    // Releases the platform window now and the object later: QML windows are closed from their own
    // handlers, which must be allowed to return first.
    void destroyWindow(QQuickWindow *window)
    {
        // A null window is ignored, so callers may pass the result of a failed creation.
        if (window) {
            window->destroy();
            window->deleteLater();
        }
    }

    void showAndActivate(QQuickWindow *window)
    {
        window->show();
        window->raise();
        window->requestActivate();
    }

    // The window a document made, shown and activated; null (and the object dropped) when the
    // document made something else.
    QQuickWindow *showCreatedWindow(QObject *object, const char *notAWindow)
    {
        // Null means creation already failed, and createQmlWindow has logged why.
        if (!object) {
            return nullptr;
        }
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window) {
            qCWarning(lcSystray) << notAWindow;
            object->deleteLater();
            return nullptr;
        }
        showAndActivate(window);
        return window;
    }

    // A per-file window acts for the account of its file; it goes when that account does, as
    // its views would otherwise act for an account that is no more.
    void closeWithAccount(QQuickWindow *window, AccountState *accountState)
    {
        if (!accountState) {
            return;
        }
        // The window is the connection context, so both connections are cut when the window goes
        // first. The guarded pointer turns null once the state is deleted, so the removal of some
        // other account can never match a freed address.
        QObject::connect(AccountManager::instance(), &AccountManager::accountRemoved, window,
            [window, state = QPointer<AccountState>(accountState)](AccountState *removed) {
                if (removed == state.data()) {
                    destroyWindow(window);
                }
            });
        // Deleting the state without a removal signal closes the window as well.
        QObject::connect(accountState, &QObject::destroyed, window, [window] { destroyWindow(window); });
    }

    Folder *responsibleFolder(const QString &localPath)
    {
        // Null either when there is no folder manager or when no synchronised folder covers the
        // path; every caller treats both the same way.
        return FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    }
} // namespace

Systray *Systray::instance()
{
    // Deliberately never freed: QML and queued signals may reach it until the process ends.
    static auto *tray = new Systray;
    return tray;
}

// The icon has no parent; it lives as long as the never-freed instance does.
Systray::Systray()
    : QSystemTrayIcon(nullptr)
{
    auto *accounts = AccountManager::instance();
    // The menu is rebuilt whenever its first entry or its colours may change: when an account is
    // added or removed, or when dark mode toggles. It is also built once right away.
    connect(accounts, &AccountManager::accountAdded, this, &Systray::rebuildTrayMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::rebuildTrayMenu);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &Systray::rebuildTrayMenu);
    rebuildTrayMenu();

    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);

    // Far longer than the window system takes to report a hidden window's lost focus.
    _showPendingAnyway.setSingleShot(true);
    // The fallback that ends a deferred show in showWindow when no focus change arrives.
    _showPendingAnyway.setInterval(1000);
    connect(&_showPendingAnyway, &QTimer::timeout, this, &Systray::showPendingWindow);

    // After the menu rebuild, so the menu of a first account exists when the window opens.
    connect(accounts, &AccountManager::accountAdded, this, [this] { showWindow(WindowPosition::Center); });

    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged);
        // Called once by hand so that _anySyncFolders reflects folders that existed before the
        // connection was made.
        slotSyncFoldersChanged(folderMan->map());
    }
}

Systray::~Systray() = default;

QQuickWindow *Systray::trayWindow() const
{
    return _trayWindow;
}

QMenu *Systray::trayMenu() const
{
    return _contextMenu;
}

void Systray::setBalloonHook(BalloonHook hook)
{
    // Applies to every later fallback in showMessage; an empty hook restores the tray balloon.
    balloonHook() = std::move(hook);
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    // Without a system tray there is nothing to place the window near, so it is always a normal
    // window.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return true;
    }
    return ConfigFile().showMainDialogAsNormalWindow();
}

bool Systray::openUrlInBrowser(const QUrl &url) const
{
    // The activity list opens the account's own files through here, which the browser check
    // refuses as not of a web scheme. A local file opens only inside a synchronised folder,
    // so that a link from a server answer cannot reach the rest of the disk.
    if (url.isLocalFile()) {
        // cleanPath resolves ".." before the check. For example, "/home/u/Sync/../.ssh/key"
        // becomes "/home/u/.ssh/key", and that path must lie in a synchronised folder.
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (!FolderMan::instance() || !FolderMan::instance()->folderForPath(path)) {
            qCWarning(lcSystray) << "Not opening a local file outside the synchronised folders:" << path;
            return false;
        }
        // The cleaned path is opened, not the original URL, so the path that was checked is the
        // one that opens.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    return Utility::openBrowser(url);
}

bool Systray::openLocalFile(const QString &localPath) const
{
    // An empty path returns false without any attempt to open it.
    return !localPath.isEmpty() && openUrlInBrowser(QUrl::fromLocalFile(localPath));
}

void Systray::rebuildTrayMenu()
{
    // The old menu is freed from the event loop once the new one is installed; _pauseAction and
    // _resumeAction are then repointed to the new menu's actions.
    if (_contextMenu) {
        _contextMenu->deleteLater();
    }
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    // With no accounts, the first entry offers the account wizard instead of opening the window.
    if (AccountManager::instance()->accounts().isEmpty()) {
        _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    } else {
        _contextMenu->addAction(tr("Open %1 Desktop").arg(applicationName), this, [this] { showWindow(); });
    }
    _pauseAction = _contextMenu->addAction(tr("Pause sync"), this, &Systray::slotPauseAllFolders);
    _resumeAction = _contextMenu->addAction(tr("Resume sync"), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI()), this, &Systray::shutdown);
    // The pause and resume entries are refreshed each time the menu opens, and the connection goes
    // with this menu.
    connect(_contextMenu, &QMenu::aboutToShow, this, &Systray::updatePauseActions);

    // A local theme instance is used only to read colours and fonts. In the style sheet, %6 is
    // used twice, for the item text colour in the normal and selected states.
    const OstrivaTheme theme;
    _contextMenu->setStyleSheet(QStringLiteral(
        "QMenu {background-color: %1;border: 1px solid %2;padding: 6px;font-family: %3;font-size: %4;font-weight: %5;}"
        "QMenu::item {background-color: transparent;padding: 8px 16px;color: %6;}"
        "QMenu::item:selected {background-color: %7;color: %6;}"
        "QMenu::item:pressed {background-color: %8;color: %9;}")
                                    .arg(theme.trayBackgroundColor(), theme.borderColor(), theme.fontFamily(), theme.fontSize(),
                                        theme.fontWeightNormal(), theme.menuItemFontColor(), theme.menuItemSelectedColor(),
                                        theme.menuItemPressedColor(), theme.menuItemPressedFontColor()));
}

void Systray::updatePauseActions()
{
    // Example: folder A paused and B running gives allPaused false and anyPaused true, so both
    // entries show with the "for all" texts. With no folders, allPaused stays true and anyPaused
    // false, so both entries are hidden.
    const auto folders = FolderMan::instance() ? FolderMan::instance()->map() : Folder::Map();
    bool allPaused = true;
    bool anyPaused = false;
    for (const auto *folder : folders) {
        allPaused = allPaused && folder->syncPaused();
        anyPaused = anyPaused || folder->syncPaused();
    }
    const bool several = folders.size() >= 2;
    if (_pauseAction) {
        _pauseAction->setText(several ? tr("Pause sync for all") : tr("Pause sync"));
        _pauseAction->setVisible(!allPaused);
        _pauseAction->setEnabled(!allPaused);
    }
    if (_resumeAction) {
        _resumeAction->setText(several ? tr("Resume sync for all") : tr("Resume sync"));
        _resumeAction->setVisible(anyPaused);
        _resumeAction->setEnabled(anyPaused);
    }
}

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    // The given engine only parents ours, so both end with the hub that owns it.
    _trayEngine = std::make_unique<QQmlApplicationEngine>(trayEngine);
    // The parent deletes it when it ends first (the hub's engine goes with the hub).
    connect(_trayEngine.get(), &QObject::destroyed, this, [this](QObject *engine) {
        // When a later setTrayEngine replaces an engine, the unique_ptr already holds the new one
        // while the old one is deleted. This check then keeps the new engine from being released.
        if (_trayEngine.get() == engine) {
            (void)_trayEngine.release();
        }
    });
    // The engine keeps a pointer to this member factory, and the never-freed instance keeps the
    // factory alive for as long as the engine exists.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine owns its image providers.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

void Systray::create()
{
    if (_trayEngine) {
        if (AccountManager::instance()->accounts().isEmpty()) {
            // With no accounts yet, the member placeholder model stands in, so the window's
            // activityModel is never unset.
            _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"), &_fakeActivityModel);
        } else {
            // Otherwise the current user's model is installed, and the app list is rebuilt along
            // with it.
            slotCurrentUserChanged();
        }
        QQmlComponent component(_trayEngine.get(), QUrl(mainWindowUrl));
        if (component.isError()) {
            qCWarning(lcSystray) << "Could not load the tray window:" << component.errorString();
        } else {
            // Left null when the document fails to load or its root is not a window; showWindow
            // then does nothing.
            _trayWindow = qobject_cast<QQuickWindow *>(component.create());
        }
    }
    // The window starts closed, and any pending show is dropped.
    hideWindow();
    emit activated(QSystemTrayIcon::Unknown);
    slotUpdateSyncPausedState();
    if (auto *folderMan = FolderMan::instance()) {
        // The unique connection keeps a repeated create from wiring the slot twice.
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
    }
}

void Systray::showWindow(WindowPosition position)
{
    // Already open, or no window was ever loaded: nothing to do.
    if (isOpen() || !_trayWindow) {
        return;
    }
    // Hidden a moment ago (the tray icon clicked twice), the window stays the active one until
    // the window system reports the focus it lost, after a round through the window manager.
    // Shown before that report, the window would be closed by it as if the user had clicked
    // elsewhere. So it is shown once the report is in; a window system that never sends one
    // for a hidden window is not waited for beyond a moment.
    if (!_trayWindow->isVisible() && _trayWindow->isActive()) {
        // The latest request's position wins when several arrive while waiting; only the first
        // starts the wait.
        _pendingShowPosition = position;
        if (!_showPending) {
            _showPending = true;
            // Whichever comes first, the focus change or the timer, calls showPendingWindow, and
            // that call cancels the other.
            connect(_trayWindow, &QWindow::activeChanged, this, &Systray::showPendingWindow, Qt::UniqueConnection);
            _showPendingAnyway.start();
        }
        return;
    }
    cancelPendingShow();
    openWindow(position);
}

void Systray::showPendingWindow()
{
    // The later of the two triggers, or a focus change that arrives after the wait ended, finds
    // nothing pending.
    if (!_showPending) {
        return;
    }
    cancelPendingShow();
    // The window may have been opened or lost in between.
    if (!isOpen() && _trayWindow) {
        openWindow(_pendingShowPosition);
    }
}

void Systray::cancelPendingShow()
{
    _showPending = false;
    _showPendingAnyway.stop();
    if (_trayWindow) {
        disconnect(_trayWindow, &QWindow::activeChanged, this, &Systray::showPendingWindow);
    }
}

void Systray::openWindow(WindowPosition position)
{
    // Only Center is placed at the screen centre; every other position is placed at the tray.
    if (position == WindowPosition::Center) {
        positionWindowAtScreenCenter(_trayWindow);
    } else {
        positionWindowAtTray(_trayWindow);
    }
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();
    setIsOpen(true);
    // The current activity model is fetched again on each opening.
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::hideWindow()
{
    // Hiding also drops a deferred show, so a show that was queued before the hide never fires
    // after it.
    cancelPendingShow();
    if (!isOpen() || !_trayWindow) {
        return;
    }
    _trayWindow->hide();
    setIsOpen(false);
}

void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    // Emitted on every call, even when the value does not change.
    emit isOpenChanged();
}

void Systray::slotCurrentUserChanged()
{
    if (_trayEngine) {
        // The cast makes setContextProperty take its QObject overload.
        _trayEngine->rootContext()->setContextProperty(QStringLiteral("activityModel"),
            static_cast<QObject *>(UserModel::instance()->currentActivityModel()));
    }
    UserAppsModel::instance()->buildAppList();
}

void Systray::slotUpdateSyncPausedState()
{
    const auto folders = FolderMan::instance() ? FolderMan::instance()->map() : Folder::Map();
    // With no folders the loop does nothing and sync counts as paused. The unique connection keeps
    // one link per folder across repeated calls.
    for (auto *folder : folders) {
        connect(folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
        if (!folder->syncPaused()) {
            _syncIsPaused = false;
            emit syncIsPausedChanged();
            return;
        }
    }
    _syncIsPaused = true;
    emit syncIsPausedChanged();
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    // The value is set first; the folders' own pause signals then run slotUpdateSyncPausedState,
    // which works the value out again from the folders.
    _syncIsPaused = syncIsPaused;
    if (syncIsPaused) {
        slotPauseAllFolders();
    } else {
        slotUnpauseAllFolders();
    }
    emit syncIsPausedChanged();
}

void Systray::slotPauseAllFolders()
{
    setPausedOnAllFolders(true);
}

void Systray::slotUnpauseAllFolders()
{
    setPausedOnAllFolders(false);
}

void Systray::setPausedOnAllFolders(bool pause)
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan) {
        return;
    }
    // Only folders whose account state is still in the account manager's list are touched; folders
    // of a removed account are skipped.
    QList<AccountState *> states;
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        states.append(state.data());
    }
    const auto folders = folderMan->map();
    for (auto *folder : folders) {
        if (!states.contains(folder->accountState())) {
            continue;
        }
        folder->setSyncPaused(pause);
        if (pause) {
            // Pausing also stops a running sync, while resuming only clears the flag.
            folder->slotTerminateSync();
        }
    }
}

void Systray::slotSyncFoldersChanged(const Folder::Map &map)
{
    // Emits only when emptiness flips: going from two folders to three emits nothing, going from
    // one to none emits.
    const bool anyFolders = !map.isEmpty();
    if (anyFolders != _anySyncFolders) {
        _anySyncFolders = anyFolders;
        emit anySyncFoldersChanged();
    }
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    QDBusInterface notifications(notificationsService, notificationsPath, notificationsService, QDBusConnection::sessionBus());
    // With no notification service on the session bus, the hook or the tray balloon shows the
    // message for balloonMsecs.
    if (!notifications.isValid()) {
        if (balloonHook()) {
            balloonHook()(title, message, icon, balloonMsecs);
        } else {
            QSystemTrayIcon::showMessage(title, message, icon, balloonMsecs);
        }
        return;
    }
    // The text is escaped only for a service that renders markup; any other service would show the
    // entities literally.
    const QString body = serviceRendersBodyMarkup(notifications) ? escapeBodyMarkup(message) : message;
    const QVariantMap hints{ { QStringLiteral("desktop-entry"), QStringLiteral("com.ostriva.ostriva-fenwyke-next") } };
    auto call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService, QStringLiteral("Notify"));
    // These are the arguments of the freedesktop Notify call: app name, replaces id 0 for a new
    // notification, app icon, summary, body, no actions, hints, and an expiry of -1, which leaves
    // the timeout to the service.
    call.setArguments({ applicationName, quint32(0), QStringLiteral("Vantory"), title, body, QStringList(), hints, qint32(-1) });
    // The call is sent without waiting for a reply, so the notification id it returns is never
    // read.
    QDBusConnection::sessionBus().asyncCall(call);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    Q_UNUSED(webUrl)
    showMessage(title, message, QSystemTrayIcon::Information);
}

void Systray::showTalkMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
    const AccountStatePtr &accountState)
{
    Q_UNUSED(replyTo)
    Q_UNUSED(token)
    Q_UNUSED(accountState)
    showMessage(title, message, QSystemTrayIcon::Information);
}

// Placement

TrayPlacementInput Systray::placementInput() const
{
    // A null screen yields empty rectangles, which the placement code and placeInsideScreen must
    // handle.
    const auto *screen = screenUnderCursor();
    return {
        .trayIconGeometry = geometry(),
        .cursor = QCursor::pos(),
        .screenGeometry = screen ? screen->geometry() : QRect(),
        .availableScreenGeometry = screen ? screen->availableGeometry() : QRect(),
        .currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
    };
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    // The platform window, its size and its screen exist only once it was made. Made, not
    // shown and hidden at once: a window manager that gets round to such a map request late
    // maps the window after the application hid it, and withdraws it again only after the
    // next real showing, which then never comes up.
    if (window) {
        window->create();
    }
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    // The size read here is applied again after setScreen, so the window keeps the size its
    // position was computed for.
    const QSize size = window->size();
    window->setPosition(TrayPlacement::computeWindowPosition(placementInput(), size.width(), size.height()));
    window->setScreen(screenUnderCursor());
    window->resize(size);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    // In normal-window mode, placement is left to the window manager.
    if (!window || useNormalWindow()) {
        return;
    }
    window->setScreen(screenUnderCursor());
    window->setPosition(TrayPlacement::screenCenterPosition(placementInput(), window->width(), window->height()));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    window->setScreen(screenUnderCursor());
    // With no position from the notification placement, the window falls back to the screen
    // centre.
    if (const auto position = TrayPlacement::notificationWindowPosition(placementInput(), window->width(), window->height())) {
        window->setPosition(*position);
    } else {
        positionWindowAtScreenCenter(window);
    }
}

void Systray::placeInsideScreen(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    const auto in = placementInput();
    // An invalid area means no screen was found, and the window is left where it is.
    if (!in.availableScreenGeometry.isValid()) {
        return;
    }
    window->setScreen(screenUnderCursor());
    window->setPosition(TrayPlacement::positionInsideArea(in.availableScreenGeometry, window->size()));
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    destroyWindow(window);
}

QObject *Systray::createQmlWindow(const QString &url, const QVariantMap &initialProperties, bool listErrors) const
{
    // Without an engine there is nothing to create, and callers get null.
    if (!_trayEngine) {
        return nullptr;
    }
    QQmlComponent component(_trayEngine.get(), QUrl(url));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        // Only the file actions dialog asks for the full error list.
        if (listErrors) {
            qCWarning(lcSystray) << component.errors();
        }
        return nullptr;
    }
    // The initial properties are set before the document's bindings complete.
    auto *object = component.createWithInitialProperties(initialProperties);
    if (!object) {
        qCWarning(lcSystray) << component.errorString();
    }
    return object;
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // An activity id rings at most once per run, however often the server repeats the call;
    // it counts as rung only once its window exists, so a call whose window could not open
    // rings when the server repeats it.
    if (!_trayEngine || _callsAlreadyNotified.contains(callNotification.id)) {
        return;
    }
    const auto &talk = callNotification.talkNotificationData;
    // Converted to maps so that QML reads each field by its key.
    const QVariantMap talkNotificationData {
        { QStringLiteral("conversationToken"), talk.conversationToken },
        { QStringLiteral("messageId"), talk.messageId },
        { QStringLiteral("messageSent"), talk.messageSent },
        { QStringLiteral("userAvatar"), talk.userAvatar },
    };
    QVariantList links;
    for (const auto &link : callNotification.links) {
        // The verb as text: QML sees a byte array as an ArrayBuffer, which no text equals.
        links.append(QVariantMap {
            { QStringLiteral("imageSource"), link.imageSource },
            { QStringLiteral("imageSourceHovered"), link.imageSourceHovered },
            { QStringLiteral("label"), link.label },
            { QStringLiteral("link"), link.link },
            { QStringLiteral("primary"), link.primary },
            { QStringLiteral("verb"), QString::fromUtf8(link.verb) },
        });
    }
    const auto *window = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"),
        {
            { QStringLiteral("accountState"), QVariant::fromValue(accountState.data()) },
            { QStringLiteral("talkNotificationData"), talkNotificationData },
            { QStringLiteral("links"), links },
            { QStringLiteral("subject"), callNotification.subject },
            { QStringLiteral("link"), callNotification.link },
        });
    // Only the creation result is checked here; the window is not shown from this function.
    if (!window) {
        return;
    }
    // The id is recorded only after its window exists, as the comment above requires.
    _callsAlreadyNotified.insert(callNotification.id);
    // A guarded pointer: the record must not keep a removed account alive.
    _callDialogRequests.append({ callNotification, accountState.data() });
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    auto *object = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/activities/ResolveConflictsDialog.qml"),
        { { QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts) } });
    if (!object) {
        return;
    }
    // Parented to the application, since no member keeps a pointer to this dialog.
    object->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        showAndActivate(window);
    }
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // At most one such dialog at a time; a second request while one exists is ignored.
    if (_editFileLocallyLoadingDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    _editFileLocallyLoadingDialog = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"),
        { { QStringLiteral("fileName"), fileName } });
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editFileLocallyLoadingDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editFileLocallyLoadingDialog->deleteLater();
    // Cleared at once, so a new dialog can be made before the old one is actually deleted.
    _editFileLocallyLoadingDialog.clear();
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    if (_encryptionTokenDiscoveryDialog) {
        return;
    }
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"));
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_encryptionTokenDiscoveryDialog) {
        return;
    }
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    _encryptionTokenDiscoveryDialog->deleteLater();
    _encryptionTokenDiscoveryDialog.clear();
}

bool Systray::raiseFileDetailsWindows(const QString &localPath)
{
    // An empty list returns false, which tells createFileDetailsDialog to make a new window.
    if (_fileDetailDialogs.isEmpty()) {
        return false;
    }
    // Each entry is either dropped because its window is gone, destroyed because it is hidden,
    // raised because it matches, or dropped from the list while its window stays open.
    for (auto it = _fileDetailDialogs.begin(); it != _fileDetailDialogs.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailDialogs.erase(it);
            continue;
        }
        // The user closed it: it would come back with what it showed then.
        if (!window->isVisible()) {
            destroyDialog(window);
            it = _fileDetailDialogs.erase(it);
            continue;
        }
        // An empty path matches every window, which is how raiseAllFileDetailsWindows raises all
        // of them.
        if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            showAndActivate(window);
            ++it;
            continue;
        }
        // Another file's window stays open; a tray click no longer raises it.
        it = _fileDetailDialogs.erase(it);
    }
    // True only when at least one visible window matched and was raised.
    return !_fileDetailDialogs.isEmpty();
}

bool Systray::raiseAllFileDetailsWindows()
{
    return raiseFileDetailsWindows(QString());
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    // A visible window for the same file is raised instead of making a second one.
    if (raiseFileDetailsWindows(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "as no tray engine was available";
        return;
    }
    auto *folder = responsibleFolder(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    // The folder's account goes to the window, and closeWithAccount below ties the window to that
    // same account.
    auto *object = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"),
        {
            { QStringLiteral("accountState"), QVariant::fromValue(folder->accountState()) },
            { QStringLiteral("localPath"), localPath },
        });
    // Placed by us, not by the window manager: a crowded desktop makes the manager put new
    // windows partly off the screen.
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        // Placed before it is shown, so it first appears inside the screen.
        placeInsideScreen(window);
    }
    if (auto *window = showCreatedWindow(object, "File details dialog window resulted in creation of object that was not a window!")) {
        // Only a window that was actually shown gets account tracking and a place in the list.
        closeWithAccount(window, folder->accountState());
        _fileDetailDialogs.append(window);
    }
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    // Emitted even when no window could be made.
    emit showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    auto *folder = responsibleFolder(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    // No file id or remote path is known from a local path alone, so both are passed empty.
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), QString(), QString());
}

void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
    const QString &fileId, const QString &remoteItemPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    auto *object = createQmlWindow(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"),
        {
            { QStringLiteral("accountState"), QVariant::fromValue(accountState) },
            { QStringLiteral("fileId"), fileId },
            { QStringLiteral("remoteItemPath"), remoteItemPath },
            { QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName() },
            { QStringLiteral("localPath"), localPath },
        },
        true);
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        placeInsideScreen(window);
    }
    if (auto *window = showCreatedWindow(object, "File Actions dialog window resulted in creation of object that was not a window!")) {
        closeWithAccount(window, accountState);
    }
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    // An empty path is ignored without a warning.
    if (localPath.isEmpty()) {
        return;
    }
    auto *folder = responsibleFolder(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    // The tray window shows the sharing page itself; no separate window is made.
    emit showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    // Opens the same separate window as showFileActionsDialog, not a view inside the tray.
    createFileActionsDialog(localPath);
}

} // namespace TWC

#include "moc_systray.cpp"
