/*
 * Builds the settings window: a vertical tool bar of checkable, mutually exclusive actions on the
 * left and a stack of pages on the right, each inside its own scroll area. Each action is mapped
 * to its page in _actionGroupWidgets, and triggering it through the action group switches the
 * stack. Account actions are also indexed by account in _actionForAccount, so that avatar and name
 * changes can find their entry. The account list is mirrored from AccountManager: accounts already
 * present are added in the constructor, and later ones arrive through its added and removed
 * signals. Icons are redrawn from the palette on every style, palette or theme change, and the
 * window geometry is restored on construction and saved on accept or reject.
 */
#include "settings/settingsdialog.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/userinfo.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "network/avatarjob.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "theme/ostrivatheme.h"
#include "tray/iconutils.h"
#include "tray/systray.h"
#include "tray/tallowingui.h"
#include "tray/usermodel.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace TWC {

// A page stack as large as the page it shows, so that the content scroll area scrolls a page
// that does not fit instead of sizing every page like the largest.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    // Reports only the shown page's hint. A plain QStackedWidget reports the largest of all its
    // pages, so a short page would get a tall, mostly empty scroll area.
    [[nodiscard]] QSize sizeHint() const override
    {
        const auto *page = currentWidget();
        // With no page in the stack, this falls back to the base frame's own hint.
        return page ? page->sizeHint() : QFrame::sizeHint();
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const auto *page = currentWidget();
        return page ? page->minimumSizeHint() : QWidget::minimumSizeHint();
    }
    // Lets a page whose text wraps get its true height at the scroll area's width. A page without
    // height-for-width answers with its hinted height at any width.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const auto *page = currentWidget();
        if (!page) {
            return QWidget::heightForWidth(width);
        }
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
    // The scroll area asks for heightForWidth only when this returns true, so this must follow the
    // same current page as heightForWidth.
    [[nodiscard]] bool hasHeightForWidth() const override
    {
        const auto *page = currentWidget();
        return page ? page->hasHeightForWidth() : QWidget::hasHeightForWidth();
    }
};

namespace {
    // Pixel sizes used for layout: the fixed height of each navigation button, the gap under
    // "General", and the slack added to the tallest page and to the theme's dialog width for the
    // window's minimum size.
    constexpr int toolButtonHeight = 94;
    constexpr int spacerHeight = 16;
    constexpr int extraPageHeight = 100;
    constexpr int extraWidth = 50;
    constexpr float goldenRatio = 1.618f;
}

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

// Returning null for any container other than a tool bar makes Qt show the action as a plain entry
// there, for instance in the tool bar's overflow menu.
QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar) {
        return nullptr;
    }
    auto *button = new QToolButton(parent);
    // The object name carries the action's text, e.g. "settingsdialog_toolbutton_General", so each
    // button can be found by name.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // A fixed height keeps every entry the same height whatever its text. The minimum-expanding
    // horizontal policy lets the buttons fill the bar's width.
    button->setFixedHeight(toolButtonHeight);
    return button;
}

SettingsDialog::SettingsDialog(tallowinGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    // The tool bar and stack must exist before any action or page is added below.
    buildWindowLayout();

    // An action added to the dialog itself, so Ctrl+W works whichever child has focus.
    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &SettingsDialog::close);
    addAction(closeAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    // Exclusive, so checking one entry unchecks the previous one. Every entry's trigger is routed
    // to slotSwitchPage.
    _actionGroup = new QActionGroup(this);
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    // The "General" entry comes first in the bar, and showFirstPage relies on that. The spacer and
    // separator that follow set it apart from the account entries.
    const OstrivaTheme theme;
    auto *generalAction = createThemedAction(theme.settingsIcon(QStringLiteral("qtwidget")), tr("General"));
    _actionGroup->addAction(generalAction);
    _toolBar->addAction(generalAction);
    auto *spacer = new QWidget(this);
    spacer->setFixedHeight(spacerHeight);
    _toolBar->addWidget(spacer);
    _toolBar->addSeparator();

    auto *generalSettings = new GeneralSettings;
    _stack->addWidget(generalSettings);
    _stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    // The General page keeps its update-channel list in step with the accounts and their
    // capabilities.
    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);
    connect(AccountManager::instance(), &AccountManager::accountAdded, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(AccountManager::instance(), &AccountManager::capabilitiesChanged, generalSettings, &GeneralSettings::loadUpdateChannelsList);

    _actionGroupWidgets.insert(generalAction, generalSettings);

    // Each existing account's action is triggered as it is added, so the last account's page is
    // current until showFirstPage runs.
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &account : accounts) {
        accountAdded(account.data());
    }

    // Deferred to the event loop so that a setInitialAccount call made right after construction is
    // honoured before a page is chosen.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    // Both F12 and Ctrl+L toggle the log browser. Without a GUI hub the shortcuts exist but do
    // nothing.
    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(Qt::Key_F12));
    addAction(showLogWindow);
    auto *showLogWindow2 = new QAction(this);
    showLogWindow2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(showLogWindow2);
    if (_gui) {
        connect(showLogWindow, &QAction::triggered, _gui, &tallowinGui::slotToggleLogBrowser);
        connect(showLogWindow2, &QAction::triggered, _gui, &tallowinGui::slotToggleLogBrowser);
        connect(this, &SettingsDialog::onActivate, _gui, &tallowinGui::slotSettingsDialogActivated);
    }

    // Must run after every action exists, because it recolours the icons of every action in the
    // group.
    applyStyle();

    // Drops the context-help button and adds minimize and maximize, making the dialog an ordinary
    // top-level window.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint | Qt::Window);

    ConfigFile().restoreGeometry(this);

    // The minimum height comes from the tallest page's hint plus extraPageHeight. For example, a
    // tallest page of 600 gives a minimum of 700.
    int tallest = generalSettings->sizeHint().height();
    for (int i = 0; i < _stack->count(); ++i) {
        tallest = qMax(tallest, _stack->widget(i)->sizeHint().height());
    }
    const int minHeight = tallest + extraPageHeight;
    const int minWidth = theme.settingsDialogWidth() + extraWidth;
    // Applied after the restored geometry, so a saved window smaller than the new minimum grows to
    // it. The setMinimumSize below also replaces the 950×500 minimum set in buildWindowLayout.
    resize(qMax(width(), minWidth), qMax(height(), minHeight));
    setMinimumSize(minWidth, minHeight);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::buildWindowLayout()
{
    setWindowTitle(tr("Settings"));
    // Initial size and minimum. The constructor later replaces both from the page sizes and the
    // restored geometry.
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    // Icons are 32 pixels. iconSize() and every icon rendered in this file follow this value.
    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    // The tool bar sits in a styled container whose trailing stretch keeps the entries packed at
    // the top when the bar is shorter than the window.
    auto *navigation = new QWidget;
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground, true);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(_toolBar);
    navigationLayout->addStretch(1);

    auto *navigationScroll = new QScrollArea;
    navigationScroll->setObjectName(QStringLiteral("settings_navigation_scroll"));
    navigationScroll->setWidget(navigation);

    // The stack reports only its current page's size, so the content scroll area scrolls only the
    // pages that do not fit.
    _stack = new CurrentPageSizeStackedWidget;
    _stack->setObjectName(QStringLiteral("settings_content"));
    auto *contentScroll = new QScrollArea;
    contentScroll->setObjectName(QStringLiteral("settings_content_scroll"));
    contentScroll->setWidget(_stack);

    // Both scroll areas resize their widget to the viewport width and never scroll sideways.
    // Vertical scroll bars appear only when content overflows.
    for (auto *scroll : { navigationScroll, contentScroll }) {
        scroll->setWidgetResizable(true);
        scroll->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->viewport()->setAutoFillBackground(false);
    }
    layout->addWidget(navigationScroll, 0);
    layout->addWidget(contentScroll, 1);
}

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

int SettingsDialog::iconSize() const
{
    const int h = _toolBar->iconSize().height();
    // Falls back to 32 pixels if the tool bar reports an empty icon size.
    return h >= 1 ? h : 32;
}

// Renders the SVG at icon size, filled with the theme's button-icon colour, for the non-account
// entries.
QIcon SettingsDialog::tintedIcon(const QString &path) const
{
    QSize size(iconSize(), iconSize());
    const auto image = Ui::IconUtils::drawSvgWithCustomFillColor(path, QColor(OstrivaTheme().buttonIconColor()), nullptr, size);
    return QIcon(QPixmap::fromImage(image));
}

// A disc in the palette's text colour with the SVG glyph drawn in the window colour, centred at
// 55% of the size. At size 32 the glyph is round(17.6) = 18 pixels, offset (32 − 18) / 2 = 7.
QIcon SettingsDialog::avatarPlaceholderIcon(const QString &path) const
{
    const int size = iconSize();
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::WindowText));
        painter.drawEllipse(image.rect());
        const int inner = qRound(0.55 * size);
        QSize innerSize(inner, inner);
        const auto glyph = Ui::IconUtils::drawSvgWithCustomFillColor(path, palette().color(QPalette::Window), nullptr, innerSize);
        const int offset = (size - inner) / 2;
        painter.drawImage(QRect(offset, offset, inner, inner), glyph);
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    // Adds a second pixmap from the colour-aware icon to the same Normal/Off slot.
    icon.addPixmap(Theme::createColorAwareIcon(path, palette(), QSize(size, size)).pixmap(QSize(size, size), QIcon::Normal, QIcon::On),
        QIcon::Normal, QIcon::Off);
    return icon;
}

QImage SettingsDialog::addAvatarRing(const QImage &image) const
{
    if (image.isNull()) {
        return image;
    }
    // The output is 6 pixels wider than the input, and the input is drawn at (3,3). This leaves a
    // 3-pixel ring in the text colour around the avatar, e.g. 32 → 38. The output is square, sized
    // from the width alone.
    const int side = image.width() + 6;
    QImage ringed(side, side, QImage::Format_ARGB32);
    ringed.fill(Qt::transparent);
    QPainter painter(&ringed);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    painter.drawEllipse(ringed.rect());
    painter.drawImage(QPoint(3, 3), image);
    return ringed;
}

QAction *SettingsDialog::createToolBarAction(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    // The icon path is kept as a property so that applyStyle can redraw the icon in new colours.
    // Actions without a path keep their icon.
    if (!iconPath.isEmpty()) {
        action->setProperty("iconPath", iconPath);
    }
    return action;
}

QAction *SettingsDialog::createThemedAction(const QString &iconPath, const QString &text)
{
    return createToolBarAction(tintedIcon(iconPath), text, iconPath);
}

QString SettingsDialog::settingsAccountLabel(const Account &account, int width)
{
    QString user = account.prettyName();
    const QUrl url = account.url();
    QString host = url.host();
    const int port = url.port();
    // QUrl::port() is −1 when no port is given, so that case adds nothing. For example, port 8443
    // gives "host:8443", while 443 gives plain "host".
    if (port > 0 && port != 80 && port != 443) {
        host += QLatin1Char(':') + QString::number(port);
    }
    // Elision uses the metrics of a default-constructed QFont, not the tool bar's font.
    if (width > 0) {
        const QFontMetrics fm { QFont() };
        user = fm.elidedText(user, Qt::ElideMiddle, width);
        host = fm.elidedText(host, Qt::ElideMiddle, width);
    }
    return user + QLatin1Char('\n') + host;
}

// 1.618 times the tool bar's hinted height. A hint of 300 gives 485 pixels.
int SettingsDialog::accountLabelWidth() const
{
    return static_cast<int>(goldenRatio * static_cast<float>(_toolBar->sizeHint().height()));
}

// Entries are labelled with the display name and a two-line user/host label when the theme allows
// several accounts, otherwise just "Account".
void SettingsDialog::accountAdded(AccountState *state)
{
    const bool multiAccount = Theme::instance()->multiAccount();
    auto *account = state->account().data();
    const QString text = multiAccount ? account->displayName() : tr("Account");
    const QString iconPath = OstrivaTheme().avatarIcon(QStringLiteral("qtwidget"));
    auto *action = createToolBarAction(avatarPlaceholderIcon(iconPath), text, iconPath);
    if (multiAccount) {
        action->setToolTip(account->displayName());
        action->setIconText(settingsAccountLabel(*account, accountLabelWidth()));
    }
    _toolBar->addAction(action);

    auto *page = new AccountSettings(state, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // Pages are found by pointer, not by index, so inserting at the front does not affect
    // switching.
    _stack->insertWidget(0, page);

    _actionGroup->addAction(action);
    _actionGroupWidgets.insert(action, page);
    _actionForAccount.insert(account, action);
    // The account must already be in _actionForAccount, or applyAccountAvatar finds no action. A
    // null avatar leaves the placeholder icon.
    applyAccountAvatar(account);
    // Makes the new account's page current at once, both at startup and when an account is added
    // while the window is open.
    action->trigger();

    if (_gui) {
        connect(page, &AccountSettings::folderChanged, _gui, &tallowinGui::slotComputeOverallSyncStatus);
        connect(page, &AccountSettings::openFolderAlias, _gui, &tallowinGui::slotFolderOpenAction);
    }
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    // These connections are made before the user-info fetch starts, so an avatar or name change
    // emitted during it reaches this dialog.
    connect(account, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // A one-shot fetcher that deletes itself once the last info has arrived.
    auto *userInfo = new UserInfo(state, false, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();
}

// Finds the first entry whose page belongs to this account state. Pages of other kinds fail the
// cast and are skipped.
void SettingsDialog::accountRemoved(AccountState *state)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        auto *page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountState() != state) {
            continue;
        }
        _toolBar->removeAction(it.key());
        // If the removed page is showing, switches away first so the stack never shows a page
        // about to be deleted.
        if (_stack->currentWidget() == page) {
            showFirstPage();
        }
        // Deferred deletion, since this runs from a signal and the action or page may still be in
        // use further up the call stack.
        it.key()->deleteLater();
        page->deleteLater();
        // The erase invalidates the iterator, so the loop must stop right after it.
        _actionGroupWidgets.erase(it);
        break;
    }
    if (state && state->account()) {
        _actionForAccount.remove(state->account().data());
    }
    // With no accounts left, the window is hidden rather than closed.
    if (AccountManager::instance()->accounts().isEmpty()) {
        hide();
    }
}

// The entry keeps its placeholder when the account has no action here or no avatar image yet.
void SettingsDialog::applyAccountAvatar(Account *account)
{
    auto *action = _actionForAccount.value(account);
    if (!action) {
        return;
    }
    const QImage avatar = account->avatar();
    if (avatar.isNull()) {
        return;
    }
    const auto circle = AvatarJob::makeCircularAvatar(avatar);
    // The ringed avatar is the main pixmap. The circular one without ring is added to the
    // Normal/Off slot.
    QIcon icon(QPixmap::fromImage(addAvatarRing(circle)));
    icon.addPixmap(QPixmap::fromImage(circle), QIcon::Normal, QIcon::Off);
    action->setIcon(icon);
}

// The account is taken from sender(), so this does nothing when called directly rather than from
// an account's signal.
void SettingsDialog::slotAccountAvatarChanged()
{
    if (auto *account = qobject_cast<Account *>(sender())) {
        applyAccountAvatar(account);
    }
}

// Updates both the entry's text and its two-line icon text. Only accounts with an entry are
// handled.
void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    auto *action = account ? _actionForAccount.value(account) : nullptr;
    if (!action) {
        return;
    }
    action->setText(account->displayName());
    action->setIconText(settingsAccountLabel(*account, accountLabelWidth()));
}

void SettingsDialog::showFirstPage()
{
    _firstPageShown = true;
    // A pending initial account is consumed once. Later calls fall through to the first tool bar
    // action, which is "General".
    if (_initialAccount) {
        auto *account = _initialAccount;
        _initialAccount = nullptr;
        showAccount(account);
        return;
    }
    const auto actions = _toolBar->actions();
    if (!actions.isEmpty()) {
        actions.first()->trigger();
    }
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    // Laid out and polished by now, and not yet on the screen: a size set here is the one the
    // window manager places.
    if (!event->spontaneous()) {
        // Spontaneous show events come from the window system, such as restoring from minimized.
        // Only a show requested by the program resizes. Before the first page is chosen, the
        // General page is measured, because showFirstPage selects it unless an initial account is
        // set.
        growToShowPage(_firstPageShown ? _stack->currentWidget() : findChild<GeneralSettings *>());
    }
    QDialog::showEvent(event);
}

// The viewport is the stack's parent, since the content scroll area reparents its widget into its
// viewport.
void SettingsDialog::growToShowPage(QWidget *page)
{
    // The window is made from the pages' size hints, a guess for pages whose text wraps: the
    // General page may need more height at the window's width, and its end would show cut off
    // at the window's edge until scrolled. The page the window opens on gets the height it
    // needs, as far as the screen allows; the window never shrinks here.
    auto *viewport = _stack->parentWidget();
    if (!page || !viewport) {
        return;
    }
    // Pages with height-for-width are measured at the viewport's current width, others by their
    // hinted height.
    const int needed = page->hasHeightForWidth() ? page->heightForWidth(viewport->width()) : page->sizeHint().height();
    const int missing = needed - viewport->height();
    if (missing <= 0) {
        return;
    }
    // For example, a page needing 900 in a 700-high viewport misses 200, so a 750-high window asks
    // for 950. On a screen 1000 high that is capped at 1000 − 64 = 936.
    int height = this->height() + missing;
    if (const auto *shownOn = screen()) {
        // Room for a title bar, which the window does not know before it is shown.
        constexpr int titleBarAllowance = 64;
        height = qMin(height, shownOn->availableGeometry().height() - titleBarAllowance);
    }
    // The cap can fall below the current height. The window is only ever grown here.
    if (height > this->height()) {
        resize(width(), height);
    }
}

// Selects the account's page by triggering its entry. Unknown or null accounts are ignored.
void SettingsDialog::showAccount(AccountState *account)
{
    if (!account || !account->account()) {
        return;
    }
    if (auto *action = _actionForAccount.value(account->account().data())) {
        action->trigger();
    }
}

// Only read by showFirstPage. Setting it after the first page is shown has no effect until
// showFirstPage runs again.
void SettingsDialog::setInitialAccount(AccountState *account)
{
    _initialAccount = account;
}

// Does not switch pages here. It makes the account's user current in the user model and opens the
// tray window to show that user.
void SettingsDialog::showIssuesList(AccountState *account)
{
    auto *users = UserModel::instance();
    users->setCurrentUserId(users->findUserIdForAccount(account));
    if (auto *tray = Systray::instance()) {
        tray->showWindow(Systray::WindowPosition::Default);
    }
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    _stack->setCurrentWidget(_actionGroupWidgets.value(action));
    // The stack's size hint changed with the page. Both the stack and its viewport must tell their
    // layouts, or the scroll area keeps the old page's height.
    _stack->updateGeometry();
    if (auto *parent = _stack->parentWidget()) {
        parent->updateGeometry();
    }
}

// Redraws the tool bar, window and icon colours from the current theme.
void SettingsDialog::applyStyle()
{
    // Setting a style sheet sends the widget a StyleChange event, which changeEvent answers by
    // calling this method again. The flag stops that recursion.
    if (_updatingStyle) {
        return;
    }
    _updatingStyle = true;
    const OstrivaTheme theme;
    const QString fontStyle = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.menuItemFontColor());
    _toolBar->setStyleSheet(
        QStringLiteral(
            "QToolBar { background: %1; border: none; } QToolBar QToolButton { background: %1; border: none; margin: 2px 0px 7px 12px; "
            "padding: 10px 4px 4px 4px; border-radius: %5; %8; } QToolBar QToolButton:checked { background: %7; color: %4; }QToolBar "
            "QToolButton:hover { background: %3; }QToolBar QToolButton:pressed { background: %6; color: %4; }QToolBar::separator { "
            "width: 100%; height: 1px; background: %2; margin-left: 12px; } QToolBarExtension#qt_toolbar_ext_button {margin: 0 0 7px 0; "
            "padding: 0;}QMenu { background: %1; color: %4; }QMenu::item::checked { background: %7; color: %4; }QMenu::item::selected { "
            "background: %3; color: %4; }QMenu::item::pressed { background: %6; color: %4; }QToolTip { color: %4; background-color: %1; "
            "border: 1px solid %2; }")
            .arg(theme.dialogBackgroundColor(), theme.secondaryButtonBorderColor(), theme.toolButtonHoveredColor(), theme.fontColor(),
                theme.toolButtonBorderRadius(), theme.toolButtonPressedColor(), theme.menuItemSelectedColor(), fontStyle));
    setStyleSheet(QStringLiteral("#Settings { background: %1; } #settings_navigation { background: %1; border: none; } "
                                 "#settings_navigation_scroll { background: %1; border: none; border-right: 1px solid %2; }")
                      .arg(theme.dialogBackgroundColor(), theme.borderColor()));

    // Each path-carrying action is redrawn: account entries get a new placeholder disc and others
    // a new tint. The real avatars are then laid over the placeholders. The button's icon is also
    // set directly.
    const auto accountActions = _actionForAccount.values();
    for (auto *action : _actionGroup->actions()) {
        const QString path = action->property("iconPath").toString();
        if (path.isEmpty()) {
            continue;
        }
        const QIcon icon = accountActions.contains(action) ? avatarPlaceholderIcon(path) : tintedIcon(path);
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action))) {
            button->setIcon(icon);
        }
    }
    for (auto *account : _actionForAccount.keys()) {
        applyAccountAvatar(account);
    }
    _updatingStyle = false;
}

// Style, palette and theme changes restyle this window and tell the pages through styleChanged. An
// activation change is reported only when the window becomes active.
void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        applyStyle();
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow()) {
            emit onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

// Geometry is saved on both outcomes. Closing a visible dialog goes through reject(), so Ctrl+W
// saves it too.
void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace TWC

#include "moc_settingsdialog.cpp"
