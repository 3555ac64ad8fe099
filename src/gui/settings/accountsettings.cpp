/*
 * Builds and drives one account's settings page. The constructor wires the folder list view to its
 * FolderStatusModel and delegate, the network panel, the shortcuts and the selective-sync buttons,
 * then calls slotAccountStateChanged once so the header matches the state before any signal
 * arrives. Quota updates and account state changes both end in slotAccountStateChanged. It
 * rebuilds the header text, refreshes the folder rows and expands or collapses the tree depending
 * on whether the account is connected. showConnectionLabel draws the header either plain or as a
 * red error box, and customizeStyle reapplies theme colours without removing an error box's
 * styling.
 */
#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "encryption/clientsideencryption.h"
#include "filesystembase.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/mousecursorchanger.h"
#include "settings/networksettings.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "tray/systray.h"
#include "utility.h"
#include "vfs.h"
#include "widgets/tooltipupdater.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSettings, "vantory.gui.account.settings", QtInfoMsg)

namespace {
    // Reads the font family, size, weight and colour from a fresh theme object on every call, so
    // the result always reflects the current theme.
    QString themeFontStyleSheet()
    {
        const OstrivaTheme theme;
        return theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    }

    // Takes the text by value: replaceLinkColorString edits it in place, and the caller's string
    // stays unchanged.
    QString recoloured(QString text, const QColor &color)
    {
        Theme::replaceLinkColorString(text, color);
        return text;
    }

    // Connection errors carry texts of the server's answers; the header is rich text that
    // opens links.
    QStringList escapedLines(const QStringList &lines)
    {
        QStringList escaped;
        escaped.reserve(lines.size());
        for (const auto &line : lines) {
            escaped << Utility::escape(line);
        }
        return escaped;
    }
}

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::AccountSettings)
    // Made without a parent: the model lists the account's folders before the page owns it.
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    // Must run before any _ui member is touched; every widget used below is created here.
    _ui->setupUi(this);

    if (_accountState) {
        _model->setAccountState(_accountState);
    }
    // From here the page owns the model and deletes it; the delegate is likewise parented to the
    // page.
    _model->setParent(this);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);

    // The panels paint no background of their own, so the page palette set in customizeStyle shows
    // through.
    for (auto *contents : { _ui->syncFoldersPanelContents, _ui->fileProviderPanelContents, _ui->connectionSettingsPanelContents }) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }
    // Theme changes reach the delegate only through this forwarding; see slotStyleChanged.
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    auto *list = _ui->_folderList;
    list->header()->hide();
    for (QWidget *w : { static_cast<QWidget *>(list), list->viewport() }) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_StyledBackground, false);
    }
    list->setItemDelegate(delegate);
    list->setModel(_model);
    // With AdjustToContents the list sizes itself to its rows; the geometry updates connected
    // below, on insert, remove and reset, keep that size current.
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setMinimumWidth(300);
    new ToolTipUpdater(list);

    _ui->fileProviderPanel->hide();

    auto *connectionLayout = new QVBoxLayout;
    // Without an account state the network panel gets a null AccountPtr.
    auto *networkSettings = new NetworkSettings(_accountState ? _accountState->account() : AccountPtr(), _ui->connectionSettingsPanelContents);
    if (networkSettings->layout()) {
        networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    }
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    connectionLayout->addWidget(networkSettings, 1);
    _ui->connectionSettingsPanelContents->setLayout(connectionLayout);
    _ui->connectionSettingsPanel->hide();

    auto *cursorChanger = new MouseCursorChanger(this);
    cursorChanger->folderList = list;
    cursorChanger->model = _model;
    // Mouse tracking and hover are needed so the cursor changer gets move events without a pressed
    // button.
    list->setMouseTracking(true);
    list->setAttribute(Qt::WA_Hover, true);
    list->installEventFilter(cursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(), &AccountManager::removeAccountFolders);
    connect(list, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(list, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(list, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(list, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, list, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    // Sets the selective-sync notice once for the initial rows; later inserts trigger it through
    // the connection below.
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_model, &QAbstractItemModel::rowsInserted, list, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::rowsRemoved, list, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, list, &QWidget::updateGeometry);

    // F6 schedules the current folder; Ctrl+F6 schedules it with forced remote discovery. Adding
    // the actions to the page makes the shortcuts work while its window is active.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // Selective-sync and big-folder controls start hidden.
    slotHideSelectiveSyncWidget();
    _ui->bigFolderUi->hide();
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    // Apply and Cancel each have two receivers; Qt calls them in connection order, so the widget
    // hides before the model applies or resets.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Encryption is set up only for an account that is connected now; otherwise a fixed notice is
    // shown.
    if (_accountState && _accountState->isConnected()) {
        setupE2eEncryption();
    } else {
        _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    _ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->encryptionMessageLabel->setOpenExternalLinks(true);
    _ui->encryptionMessageButtonsLayout->addStretch();
    // An empty icon clears any icon on the encryption message.
    setEncryptionMessageIcon({});

    // A placeholder only: slotAccountStateChanged below replaces it, and customizeStyle recolours
    // whatever text is there by then.
    _ui->connectLabel->setText(tr("No account configured."));

    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    }
    // Runs even without an account state, which shows the "no connection configured" header.
    slotAccountStateChanged();
    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    // Runs after the header is set, so the links in it get the theme's link colour.
    customizeStyle();

    // Connected only when an account state exists and its account has an encryption object.
    if (auto *e2e = _accountState ? _accountState->account()->e2e() : nullptr) {
        // The tray is reached only when a token search starts: a page alone makes no tray.
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, this,
            [] { Systray::instance()->createEncryptionTokenDiscoveryDialog(); });
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, this,
            [] { Systray::instance()->destroyEncryptionTokenDiscoveryDialog(); });
    }
}

AccountSettings::~AccountSettings()
{
    // Only _ui is deleted by hand; the model and the delegate go with the page as its children.
    delete _ui;
}

QSize AccountSettings::sizeHint() const
{
    // Width is fixed at 720 pixels; the height comes from the layout.
    return { 720, QWidget::sizeHint().height() };
}

FolderStatusView *AccountSettings::folderList() const
{
    return _ui->_folderList;
}

QString AccountSettings::currentFolderAlias() const
{
    const auto index = _ui->_folderList->currentIndex();
    // Empty when no row is current.
    return index.isValid() ? _model->data(index, FolderStatusModel::AliasRole).toString() : QString();
}

Folder *AccountSettings::currentFolder() const
{
    const auto alias = currentFolderAlias();
    // Null when no row is current or FolderMan knows no folder by that alias.
    return alias.isEmpty() ? nullptr : FolderMan::instance()->folder(alias);
}

bool AccountSettings::isRegistered(const Folder *folder)
{
    const auto *folderMan = FolderMan::instance();
    // Compares pointers, so a different folder registered under the same alias counts as not
    // registered; a null folder or missing FolderMan gives false.
    return folder && folderMan && folderMan->folder(folder->alias()) == folder;
}

void AccountSettings::slotOpenTW()
{
    // An invalid URL, such as a default-constructed one, opens nothing.
    if (_serverUrl.isValid()) {
        QDesktopServices::openUrl(_serverUrl);
    }
}

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    // Positive total: used of total, e.g. used 1 GB and total 10 GB gives "1 GB of 10 GB in use".
    // Total 0 or -1 clears the text. Any other negative total shows only the used amount. The
    // header is then rebuilt so it carries the new text.
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText.clear();
    } else {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    slotAccountStateChanged();
}

void AccountSettings::slotAccountStateChanged()
{
    // A missing account state counts as Disconnected, so the else branch only runs when
    // _accountState is non-null.
    const auto state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        _ui->sslButton->updateAccountState(_accountState);
        _ui->sslButton->hide();
        const auto account = _accountState->account();
        // The header shows and links the address without its password: the label's text is
        // logged, and a link target is as visible as its text.
        QUrl safeUrl(account->url());
        safeUrl.setPassword(QString());
        // Refreshes every folder in FolderMan's map, not only the current one.
        for (auto *folder : FolderMan::instance()->map()) {
            _model->slotUpdateFolderState(folder);
        }
        // The escaped address is both link target and link text, so markup in the URL cannot reach
        // the label.
        const QString safe = Utility::escape(safeUrl.toString());
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>").arg(safe, safe);
        QString serverWithUser = server;
        // The DAV display name wins; the credentials' user is the fallback. Without credentials
        // the header names only the server.
        if (const auto *creds = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty()) {
                user = creds->user();
            }
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        QStringList errors;
        QString message;
        // The Disconnected case cannot occur here, but it keeps the switch complete over the
        // states.
        switch (state) {
        case AccountState::SignedOut:
            message = tr("Signed out from %1.").arg(serverWithUser);
            break;
        case AccountState::Connected:
            // An unsupported server version becomes an error line, so even a connected header
            // turns into the error box.
            if (account->serverVersionUnsupported()) {
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(Utility::escape(account->serverVersion()));
            }
            message = _quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                           : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText);
            break;
        case AccountState::ServiceUnavailable:
            message = tr("Server %1 is temporarily unavailable.").arg(server);
            break;
        case AccountState::RedirectDetected:
            message = tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server);
            break;
        case AccountState::MaintenanceMode:
            message = tr("Server %1 is currently in maintenance mode.").arg(server);
            break;
        case AccountState::NetworkError:
            message = tr("Unable to connect to %1.").arg(appName);
            // Assignment replaces any earlier lines; each connection error is escaped because the
            // header is rich text.
            errors = escapedLines(_accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            message = tr("Server configuration error: %1 at %2.").arg(appName, server);
            errors = escapedLines(_accountState->connectionErrors());
            break;
        case AccountState::AskingCredentials:
            message = tr("Connecting to %1 …").arg(serverWithUser);
            break;
        case AccountState::NeedToSignTermsOfService:
            message = tr("You need to accept the terms of service at %1.").arg(server);
            break;
        case AccountState::Disconnected:
            break;
        }
        showConnectionLabel(message, errors);
    }

    auto *list = _ui->_folderList;
    // Rows can be expanded only while connected; otherwise every expanded top-level row is
    // collapsed.
    list->setItemsExpandable(state == AccountState::Connected);
    if (state != AccountState::Connected) {
        for (int i = 0; i < _model->rowCount(); ++i) {
            const auto index = _model->index(i, 0);
            if (list->isExpanded(index)) {
                list->setExpanded(index, false);
            }
        }
    } else if (_model->isDirty()) {
        doExpand();
    }
    refreshSelectiveSyncStatus();
    if (state == AccountState::Connected) {
        checkClientSideEncryptionState();
    }
}

// errors is taken by value so prepending the message leaves the caller's list alone.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const OstrivaTheme theme;
    if (errors.isEmpty()) {
        // Plain header: links in the theme's link colour, text in the theme's font colour, tooltip
        // cleared.
        _ui->connectLabel->setText(recoloured(message, QColor(theme.linkColor())));
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme.fontColor()));
    } else {
        // The message becomes the first line, e.g. "Unable to connect to App." then each error,
        // joined with <br> and logged at debug level.
        errors.prepend(message);
        const QString text = errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        // The error box's background-color is what customizeStyle checks to keep this style.
        _ui->connectLabel->setText(recoloured(text, QColor(QStringLiteral("#c1c8e6"))));
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; border-color: #aaaaaa;border-radius:5px;"));
    }
    // The status row is hidden only when the message is empty, whatever the errors hold.
    _ui->accountStatus->setVisible(!message.isEmpty());
}

void AccountSettings::showConnectionLabel(const QString &message)
{
    showConnectionLabel(message, {});
}

void AccountSettings::slotToggleSignInState()
{
    // Requires a non-null account state. Rejected certificates are reset before signing in again.
    if (_accountState->isSignedOut()) {
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOut();
    }
}

void AccountSettings::customizeStyle()
{
    const OstrivaTheme theme;
    setAutoFillBackground(true);
    // The button colour is near-black and the window colour is the theme's dialog background;
    // auto-fill makes the page paint that background.
    setPalette(QPalette(QColor(0x00, 0x00, 0x0a), QColor(theme.dialogBackgroundColor())));

    _ui->connectLabel->setText(recoloured(_ui->connectLabel->text(), QColor(theme.linkColor())));
    const QString fontColorSheet = QStringLiteral("color: %1;").arg(theme.fontColor());
    // Only a plain header gets the font colour; an error box keeps its own stylesheet.
    if (!_ui->connectLabel->styleSheet().contains(QLatin1String("background-color"))) {
        _ui->connectLabel->setStyleSheet(fontColorSheet);
    }
    for (auto *label : { _ui->syncFoldersPanelTitle, _ui->fileProviderPanelTitle, _ui->connectionSettingsPanelTitle,
             _ui->encryptionMessageLabel, _ui->selectiveSyncLabel }) {
        label->setStyleSheet(fontColorSheet);
    }
    _ui->_folderList->setStyleSheet(QStringLiteral("background: %1; %2;").arg(theme.dialogBackgroundColor(), themeFontStyleSheet()));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    // Restyles the page first, then tells the delegate through styleChanged.
    emit styleChanged();
}

bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        // User info is active only while the page is visible: isVisible is true on Show and false
        // on Hide.
        _userInfo.setActive(isVisible());
    }
    // When the model has at most two rows, the first row is expanded on every show.
    if (e->type() == QEvent::Show && _model->rowCount() <= 2) {
        _ui->_folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(e);
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    // Links have the form "path?folder=alias". For example, "Photos/2020/?folder=main" gives path
    // "Photos/2020" after the trailing slash is chopped, and alias "main". A link without
    // "?folder=" is ignored.
    const auto parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2) {
        return;
    }
    QString myFolder = parts.at(0);
    const QString alias = parts.at(1);
    if (myFolder.endsWith(QLatin1Char('/'))) {
        myFolder.chop(1);
    }
    auto *folder = FolderMan::instance()->folder(alias);
    auto *list = _ui->_folderList;
    // The folder's root row is expanded before its subfolder row is looked up.
    const auto folderIndex = _model->indexForFolderPath(folder, QString());
    if (!list->isExpanded(folderIndex)) {
        list->setExpanded(folderIndex, true);
    }
    const auto index = _model->indexForFolderPath(folder, myFolder);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << myFolder;
        return;
    }
    // Every collapsed ancestor is opened so the target row can be shown.
    for (auto ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!list->isExpanded(ancestor)) {
            list->setExpanded(ancestor, true);
        }
    }
    // Single selection makes the linked row the only selected one before it is made current and
    // scrolled into view.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setCurrentIndex(index);
    list->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void AccountSettings::doExpand()
{
    // Expands each top-level row that is still collapsed; rows already open are left alone.
    for (int i = 0; i < _model->rowCount(); ++i) {
        const auto index = _model->index(i, 0);
        if (!_ui->_folderList->isExpanded(index)) {
            _ui->_folderList->setExpanded(index, true);
        }
    }
}

} // namespace TWC

#include "moc_accountsettings.cpp"
