/*
 * The account wizard's window, whose pages are registered under fixed ids and whose page signals
 * (auth type lookup, credential connect, folder creation) are passed on as its own signals. Other
 * code drives it between steps. setAuthType picks which credentials page follows and advances,
 * successfulStep marks the current page done and moves on or finishes, and reportError routes a
 * message to the page on screen. takeCredentials builds credentials from whichever page
 * setAuthType chose. Each page change rebuilds the button row, and palette, style and activation
 * changes are forwarded to the pages.
 */
#include "wizard/tallowinwizard.h"

#include "tray/tallowingui.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "theme/ostrivatheme.h"
#include "vfs.h"
#include "wizard/dataprotectionpage.h"
#include "wizard/dataprotectionsettingspage.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/tallowinadvancedsetuppage.h"
#include "wizard/tallowinhttpcredspage.h"
#include "wizard/tallowinsetuppage.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/webviewpage.h"
#include "wizard/welcomepage.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace TWC {

// Info is the default level, so the qCDebug lines of this file stay hidden unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcWizard, "vantory.gui.wizard", QtInfoMsg)

TallowinWizard::TallowinWizard(QWidget *parent)
    : QWizard(parent)
    , _welcomePage(new WelcomePage(this))
    , _setupPage(new TallowinSetupPage(this))
    , _passwordPage(new TallowinHttpCredsPage(this))
    , _browserLoginPage(new Flow2AuthCredsPage)
    , _termsPage(new TermsOfServiceWizardPage)
    , _advancedSetupPage(new TallowinAdvancedSetupPage(this))
    , _dataProtectionPage(new DataProtectionPage(this))
    , _dataProtectionSettingsPage(new DataProtectionSettingsPage(this))
    , _webViewPage(new WebViewPage(this))
    , _loginFlowV2Forced(ConfigFile().forceLoginV2())
{
    setObjectName(QStringLiteral("tallowinWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(PageWelcome, _welcomePage);
    setPage(PageServerAddress, _setupPage);
    setPage(PagePassword, _passwordPage);
    // This page and the terms page are created without a parent; QWizard::setPage takes ownership
    // and reparents them into the wizard.
    setPage(PageBrowserLogin, _browserLoginPage);
    setPage(PageTermsOfService, _termsPage);
    setPage(PageDataProtection, _dataProtectionPage);
    setPage(PageDataProtectionSettings, _dataProtectionSettingsPage);
    setPage(PageAdvancedSetup, _advancedSetupPage);
    // When login flow v2 is forced from the config, the web view page is never registered, so
    // PageWebView cannot be reached and setAuthType sends WebViewFlow to the browser login page
    // instead.
    if (!_loginFlowV2Forced) {
        setPage(PageWebView, _webViewPage);
    } else {
        // Not registered, so not adopted: the frame keeps it for its life.
        _webViewPage->setParent(this);
        _webViewPage->hide();
    }

    // Closing the dialog reports basicSetupFinished; successfulStep cuts this link before emitting
    // the signal itself, so a later close does not report a second time.
    connect(this, &QDialog::finished, this, &TallowinWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &TallowinWizard::slotCurrentPageChanged);
    connect(_setupPage, &TallowinSetupPage::determineAuthType, this, &TallowinWizard::determineAuthType);
    connect(_passwordPage, &TallowinHttpCredsPage::connectToTWUrl, this, &TallowinWizard::connectToTWUrl);
    connect(_browserLoginPage, &Flow2AuthCredsPage::connectToTWUrl, this, &TallowinWizard::connectToTWUrl);
    if (!_loginFlowV2Forced) {
        // Only the registered web view page may connect, so its signal is wired only when the page
        // is in use.
        connect(_webViewPage, &WebViewPage::connectToTWUrl, this, &TallowinWizard::connectToTWUrl);
    }
    connect(_advancedSetupPage, &TallowinAdvancedSetupPage::createLocalAndRemoteFolders, this,
        &TallowinWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &TallowinWizard::slotCustomButtonClicked);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    //: Proxy Settings button text in new account wizard
    setButtonText(QWizard::CustomButton3, tr("Proxy Settings"));
    //: Next button text in new account wizard
    setButtonText(QWizard::NextButton, tr("Next"));
    //: Next button text in new account wizard
    setButtonText(QWizard::BackButton, tr("Back"));
    // The welcome page hides Next; keeping its space stops the rest of the button row from
    // shifting.
    if (auto *nextButton = button(QWizard::NextButton)) {
        auto policy = nextButton->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        nextButton->setSizePolicy(policy);
    }

    connect(this, &TallowinWizard::styleChanged, _setupPage, &TallowinSetupPage::slotStyleChanged);
    connect(this, &TallowinWizard::styleChanged, _advancedSetupPage, &TallowinAdvancedSetupPage::slotStyleChanged);
    connect(this, &TallowinWizard::styleChanged, _browserLoginPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &TallowinWizard::styleChanged, _termsPage, &TermsOfServiceWizardPage::styleChanged);
    applyPalette();
    // Reactivating the window, for example after returning from a browser login, makes the browser
    // login page poll at once instead of waiting.
    connect(this, &TallowinWizard::onActivate, _browserLoginPage, &Flow2AuthCredsPage::slotPollNow);

    adjustWizardSize();
    centreOnScreen();
    setFocusPolicy(Qt::StrongFocus);
}

void TallowinWizard::setServerUrl(const QString &url)
{
    _setupPage->presetServerUrl(url);
}

QString TallowinWizard::serverUrl() const
{
    return field(QStringLiteral("TWUrl")).toString().simplified();
}

AbstractCredentials *TallowinWizard::takeCredentials() const
{
    // Null until setAuthType has chosen a credentials page.
    return _credentialsPage ? _credentialsPage->createCredentials() : nullptr;
}

QString TallowinWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList TallowinWizard::blacklist() const
{
    return _advancedSetupPage->blacklist();
}

bool TallowinWizard::virtualFilesChosen() const
{
    return _advancedSetupPage->virtualFilesChosen();
}

bool TallowinWizard::askBeforeBigFolders() const
{
    return _advancedSetupPage->askBeforeBigFolders();
}

void TallowinWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->assignRemoteFolder(remoteFolder);
}

void TallowinWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    // Login flow v2 goes to the browser page; the web view flow goes to the browser page when v2
    // is forced and to the web view page otherwise; Basic and NoAuthType go to the password page.
    _setupPage->acceptAuthType(type);
    switch (type) {
    case DetermineAuthTypeJob::LoginFlowV2:
        _credentialsPage = _browserLoginPage;
        break;
    case DetermineAuthTypeJob::WebViewFlow:
        // The cast gives both branches of the conditional one pointer type.
        _credentialsPage = _loginFlowV2Forced ? static_cast<AbstractCredentialsWizardPage *>(_browserLoginPage) : _webViewPage;
        break;
    case DetermineAuthTypeJob::Basic:
    case DetermineAuthTypeJob::NoAuthType:
        _credentialsPage = _passwordPage;
        break;
    }
    next();
}

void TallowinWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;
    // Makes Next the default button, so Enter confirms the page.
    const auto nextDefault = [this] {
        if (auto *nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    };
    switch (id) {
    case PageWelcome:
        // Next is the only button in the row and is hidden, so navigation from the welcome page is
        // left to the page itself.
        setButtonLayout({ QWizard::NextButton });
        button(QWizard::NextButton)->setHidden(true);
        _welcomePage->focusLoginButton();
        break;
    case PageBrowserLogin:
    case PageWebView:
    case PageTermsOfService:
        // Back stays in the row but is hidden, leaving the row empty; these pages are moved on by
        // successfulStep, not by the user.
        setButtonLayout({ QWizard::BackButton, QWizard::Stretch });
        button(QWizard::BackButton)->setHidden(true);
        break;
    case PageAdvancedSetup:
        // Cancel on the left, and skip folders plus Finish on the right.
        setButtonLayout({ QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton });
        nextDefault();
        break;
    case PageDataProtection:
    case PageDataProtectionSettings:
        // The button layout of the previous page is kept and only Back and Next are hidden.
        button(QWizard::BackButton)->setHidden(true);
        button(QWizard::NextButton)->setHidden(true);
        break;
    default:
        setButtonLayout({ QWizard::BackButton, QWizard::Stretch, QWizard::NextButton });
        nextDefault();
        break;
    }
    // Done on every entry, Back included: outstanding requests are dropped and the address is
    // reset to the theme's override before the page reinitialises.
    if (id == PageServerAddress) {
        emit clearPendingRequests();
        _setupPage->presetServerUrl(Theme::instance()->overrideServerUrl());
        _setupPage->initializePage();
        button(QWizard::BackButton)->setHidden(true);
    }
}

// Called after an asynchronous check succeeds; the page on screen is marked done, the window
// raised, and then the wizard finishes or advances.
void TallowinWizard::successfulStep()
{
    switch (currentId()) {
    case PageServerAddress:
        // Success on the address page is reported through setAuthType, not this method.
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case PagePassword:
        _passwordPage->markConnected();
        break;
    case PageBrowserLogin:
        _browserLoginPage->markConnected();
        break;
    case PageWebView:
        if (!_loginFlowV2Forced) {
            _webViewPage->setConnected();
        }
        break;
    case PageAdvancedSetup:
        _advancedSetupPage->foldersCreated();
        break;
    default:
        break;
    }
    tallowinGui::raiseDialog(this);
    // nextId() of -1 means the current page is the last, so setup is reported as accepted instead
    // of advancing.
    if (nextId() == -1) {
        disconnect(this, &QDialog::finished, this, &TallowinWizard::basicSetupFinished);
        emit basicSetupFinished(QDialog::Accepted);
    } else {
        next();
    }
}

// Only the address, password and advanced setup pages show errors; on any other page the message
// is dropped. retryHTTPonly reaches only the address page.
void TallowinWizard::reportError(const QString &message, bool retryHTTPonly)
{
    switch (currentId()) {
    case PageServerAddress:
        _setupPage->setConnectionError(message, retryHTTPonly);
        break;
    case PagePassword:
        _passwordPage->setErrorString(message);
        break;
    case PageAdvancedSetup:
        _advancedSetupPage->setErrorString(message);
        break;
    default:
        break;
    }
}

void TallowinWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1) {
        emit skipFolderConfiguration();
    } else if (which == QWizard::CustomButton2) {
        // Cancel starts the wizard over at the first page instead of closing it.
        restart();
        _termsAcceptanceNeeded = false;
    }
}

void TallowinWizard::appendToConfigurationLog(const QString &text, LogType type)
{
    // The type is ignored; every entry is stored alike.
    Q_UNUSED(type)
    _setupLog << text;
    qCDebug(lcWizard) << "Setup-Log: " << text;
}

void TallowinWizard::raiseWindow()
{
    tallowinGui::raiseDialog(this);
}

void TallowinWizard::adjustWizardSize()
{
    // The window cannot be resized.
    setFixedSize(626, 460);
}

void TallowinWizard::centreOnScreen()
{
    // The screen holding the window's top-left corner, or else the primary screen; with no screen
    // at all the position is left unchanged.
    auto *screen = QGuiApplication::screenAt(pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    const QPoint centre = screen->geometry().center();
    // A 1920x1080 screen at 0,0 has centre (959,539), so a 626x460 window moves to (646,309).
    move(centre.x() - width() / 2, centre.y() - height() / 2);
}

void TallowinWizard::applyPalette()
{
    auto palette = this->palette();
    // Base, the window's background role and Mid all take the dialog background, so fields and
    // frames blend into it.
    const QColor background(OstrivaTheme().dialogBackgroundColor());
    palette.setColor(QPalette::Base, background);
    palette.setColor(backgroundRole(), background);
    palette.setColor(QPalette::Mid, background);
    setPalette(palette);
}

void TallowinWizard::closeEvent(QCloseEvent *event)
{
    // Listeners hear of the close before QWizard handles it.
    emit wizardClosed();
    QWizard::closeEvent(event);
}

void TallowinWizard::hideEvent(QHideEvent *event)
{
    QWizard::hideEvent(event);
}

void TallowinWizard::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Setting our own palette sends a palette change too; only outside changes matter.
        if (!_applyingPalette) {
            _applyingPalette = true;
            applyPalette();
            _applyingPalette = false;
            // Emitted only for outside changes, so the pages restyle once per theme or style
            // switch.
            emit styleChanged();
        }
        break;
    case QEvent::ActivationChange:
        // Only gaining activation counts, not losing it.
        if (isActiveWindow()) {
            emit onActivate();
        }
        break;
    default:
        break;
    }
    QWizard::changeEvent(event);
}

bool TallowinWizard::focusNextPrevChild(bool next)
{
    // QWizard hides its whole contents for a moment, with updates off, whenever it updates its
    // buttons, which it does on every key typed into a mandatory field. Qt then moves the focus
    // away from the hidden field, and with this window's strong focus policy the window itself
    // takes it: the field would end its editing and the user's next keys would go nowhere. The
    // focus stays where the user types.
    if (!updatesEnabled()) {
        return true;
    }
    return QWizard::focusNextPrevChild(next);
}

void TallowinWizard::askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback)
{
    // The Windows cloud-files mode is accepted without asking and Off is refused; every other mode
    // asks the user.
    const auto mode = bestAvailableVfsMode();
    if (mode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (mode == Vfs::Off) {
        callback(false);
        return;
    }
    // The box is opened non-modally, so the callback runs later from its finished signal, not
    // before this method returns.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
        tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. "
           "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
           "The contents can be downloaded by running these files or by using their context menu.\n\n"
           "The virtual files mode is mutually exclusive with selective sync. "
           "Currently unselected folders will be translated to online-only folders "
           "and your selective sync settings will be reset.\n\n"
           "Switching to this mode will abort any currently running synchronization.\n\n"
           "This is a new, experimental mode. If you decide to use it, please report any "
           "issues that come up.")
            .arg(QStringLiteral(".OstrivaDoduvozIred_virtual")),
        QMessageBox::NoButton, receiver, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto *acceptButton = box->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    box->addButton(tr("Stay safe"), QMessageBox::RejectRole);
    // With receiver as the context, the lambda is dropped if receiver is destroyed first; the box
    // is its child and goes with it, so the callback is then never called. Closing with Escape or
    // the Stay safe button yields false.
    connect(box, &QMessageBox::finished, receiver, [callback, box, acceptButton] {
        callback(box->clickedButton() == acceptButton);
        // Deferred deletion, because this runs inside the box's own signal.
        box->deleteLater();
    });
    box->open();
}

} // namespace TWC

#include "moc_tallowinwizard.cpp"
