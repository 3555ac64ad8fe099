/*
 * Runs the address page of the setup wizard. The constructor chooses how the address is entered
 * (free text, a fixed address or a list of servers from the theme) and links the line edit to
 * slots that tidy what the user types. validatePage works in two rounds. The first call checks the
 * address, starts the spinner and emits determineAuthType, then returns false. The controller then
 * reports the login method through acceptAuthType or an error through setErrorString, and nextId
 * turns that method into the next page. The proxy dialog and the certificate dialog feed settings
 * into the same check.
 */
#include "wizard/tallowinsetuppage.h"

#include "config/theme.h"
#include "dialogs/addcertificatedialog.h"
#include "widgets/qprogressindicator.h"
#include "wizard/tallowinwizard.h"
#include "wizard/wizardhelpers.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QSslKey>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

// The page gets no Qt parent here. _wizardFrame is whatever the parent casts to, and it is null
// when the parent is not a TallowinWizard, which is why most frame calls below test it first.
TallowinSetupPage::TallowinSetupPage(QWidget *parent)
    : QWizardPage()
    , _progressIndicator(new QProgressIndicator(this))
    , _wizardFrame(qobject_cast<TallowinWizard *>(parent))
{
    buildForm();
    _ui.serverAddressDescriptionLabel->setText(
        //: %1 will be replaced with the application name
        tr("The link to your %1 web interface when you open it in the browser.").arg(Theme::instance()->appNameGUI()));

    // There are four layouts, chosen from the theme. With no override address, the free line edit
    // shows the theme's hint. With several forced servers, the override text is read as a JSON
    // array of objects with "name" and "url". Each becomes a combo item whose user data holds the
    // url, and the line edit is hidden. With one forced address, the line edit is disabled.
    // Otherwise the address stays editable and only the combo is hidden.
    const QString overrideUrl = Theme::instance()->overrideServerUrl();
    if (overrideUrl.isEmpty()) {
        _ui.comboBox->hide();
        _ui.leUrl->setPlaceholderText(Theme::instance()->wizardUrlHint());
    } else if (Theme::instance()->multipleOverrideServers() && Theme::instance()->forceOverrideServerUrl()) {
        _ui.leUrl->hide();
        const auto servers = QJsonDocument::fromJson(overrideUrl.toUtf8()).array();
        for (const auto &server : servers) {
            const auto object = server.toObject();
            _ui.comboBox->addItem(object.value(QLatin1String("name")).toString(), object.value(QLatin1String("url")).toString());
        }
    } else if (Theme::instance()->forceOverrideServerUrl()) {
        _ui.comboBox->hide();
        _ui.leUrl->setEnabled(false);
    } else {
        _ui.comboBox->hide();
    }

    // The trailing "*" makes the "TWUrl" field mandatory for QWizard. The controller later writes
    // the cleaned address back into this same field.
    registerField(QStringLiteral("TWUrl*"), _ui.leUrl);

    // Keeping the size while hidden stops the form from jumping each time the spinner is shown or
    // hidden.
    auto policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _ui.progressLayout->addWidget(_progressIndicator);
    stopSpinner();

    setupCustomization();
    // This runs the cleanup once on the empty text, so the Next default and the disabled proxy
    // button are set before any typing.
    slotUrlChanged(QString());
    connect(_ui.leUrl, &QLineEdit::textChanged, this, &TallowinSetupPage::slotUrlChanged);
    connect(_ui.leUrl, &QLineEdit::editingFinished, this, &TallowinSetupPage::slotUrlEditFinished);
    // A combo choice has to refresh isComplete too, because it can supply the address when the
    // line edit is empty.
    connect(_ui.comboBox, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);

    // The certificate dialog is created once and reused. After a rejected bundle it is shown again
    // instead of being recreated.
    _certificateDialog = new AddCertificateDialog(this);
    connect(_certificateDialog, &QDialog::accepted, this, &TallowinSetupPage::slotCertificateAccepted);
}

// Builds the widgets by hand and stores each pointer in _ui. Every later method dereferences these
// pointers, so this must run before anything else in the constructor uses _ui.
void TallowinSetupPage::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    _ui.topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _ui.topLabel->setObjectName(QStringLiteral("topLabel"));
    layout->addWidget(_ui.topLabel);

    auto *login = new QWidget(this);
    login->setObjectName(QStringLiteral("login"));
    login->setMinimumHeight(80);
    auto *block = new QVBoxLayout(login);
    block->setSpacing(6);
    _ui.serverAddressLabel = new QLabel(tr("Server address"), login);
    _ui.serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    QFont bold = _ui.serverAddressLabel->font();
    bold.setPointSize(12);
    bold.setBold(true);
    _ui.serverAddressLabel->setFont(bold);
    _ui.comboBox = new QComboBox(login);
    _ui.comboBox->setObjectName(QStringLiteral("comboBox"));
    _ui.leUrl = new QLineEdit(login);
    _ui.leUrl->setObjectName(QStringLiteral("leUrl"));
    _ui.leUrl->setMinimumWidth(200);
    _ui.leUrl->setPlaceholderText(QStringLiteral("https://cloud.example.org"));
    _ui.serverAddressDescriptionLabel = new QLabel(login);
    _ui.serverAddressDescriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _ui.serverAddressDescriptionLabel->setAlignment(Qt::AlignCenter);
    _ui.serverAddressDescriptionLabel->setWordWrap(true);
    _ui.errorLabel = new QLabel(QStringLiteral("Error Label"), login);
    _ui.errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _ui.errorLabel->setTextFormat(Qt::RichText);
    _ui.errorLabel->setOpenExternalLinks(true);
    _ui.progressLayout = new QHBoxLayout;
    _ui.progressLayout->setObjectName(QStringLiteral("progressLayout"));
    block->addWidget(_ui.serverAddressLabel);
    block->addWidget(_ui.comboBox);
    block->addWidget(_ui.leUrl);
    block->addWidget(_ui.serverAddressDescriptionLabel);
    block->addWidget(_ui.errorLabel);
    block->addLayout(_ui.progressLayout);
    layout->addWidget(login);

    _ui.bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _ui.bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    layout->addWidget(_ui.bottomLabel);
}

// Both theme labels start hidden. The top label gets media only when the theme supplies some; the
// bottom label is always passed to applyCustomMedia.
void TallowinSetupPage::setupCustomization()
{
    _ui.topLabel->hide();
    _ui.bottomLabel->hide();
    const auto top = Theme::instance()->customMedia(Theme::tWSetupTop);
    if (!top.isNull()) {
        WizardHelpers::applyCustomMedia(top, _ui.topLabel);
    }
    WizardHelpers::applyCustomMedia(Theme::instance()->customMedia(Theme::tWSetupBottom), _ui.bottomLabel);
}

// A preset address always turns the registration flow off. Setting the text fires textChanged, so
// the preset goes through the same cleanup as typed input.
void TallowinSetupPage::presetServerUrl(const QString &url)
{
    if (_wizardFrame) {
        _wizardFrame->setRegistrationFlow(false);
    }
    _presetUrl = url;
    if (url.isEmpty()) {
        _ui.leUrl->clear();
    } else {
        _ui.leUrl->setText(url);
    }
}

// Records the controller's answer. A following validatePage call then returns true straight away
// instead of probing again.
void TallowinSetupPage::acceptAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
    stopSpinner();
}

// With several forced servers, the combo's stored url is authoritative and the line edit is
// ignored.
QString TallowinSetupPage::chosenServerUrl() const
{
    if (Theme::instance()->multipleOverrideServers() && Theme::instance()->forceOverrideServerUrl()) {
        return _ui.comboBox->currentData(Qt::UserRole).toString();
    }
    return _ui.leUrl->text().simplified();
}

// Any edit makes a known login method stale, so the next validatePage probes again.
void TallowinSetupPage::slotUrlChanged(const QString &url)
{
    if (wizard()) {
        if (auto *nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    }
    _authTypeKnown = false;
    // A changed address is a new attempt; the error of the last one no longer applies.
    _ui.errorLabel->setVisible(false);

    // The endsWith tests look at the original url, while the chops cut the working copy. Setting
    // the shortened text re-enters this slot through textChanged, and that second pass finds
    // nothing left to strip.
    QString cleaned = url;
    const auto indexPhp = QLatin1String("index.php");
    if (url.endsWith(indexPhp)) {
        cleaned.chop(indexPhp.size());
    }
    if (_wizardFrame && _wizardFrame->pendingAccount()) {
        QString davPath = _wizardFrame->pendingAccount()->davPath();
        if (url.endsWith(davPath)) {
            cleaned.chop(davPath.size());
        }
        davPath.chop(1);
        if (url.endsWith(davPath)) {
            cleaned.chop(davPath.size());
        }
    }
    if (cleaned != url) {
        _ui.leUrl->setText(cleaned);
    }

    // The proxy button works only when there is an address, because its dialog is opened with the
    // parsed line-edit text.
    if (wizard()) {
        if (auto *proxyButton = wizard()->button(QWizard::CustomButton3)) {
            proxyButton->setEnabled(!_ui.leUrl->text().isEmpty());
        }
    }
}

void TallowinSetupPage::slotUrlEditFinished()
{
    const QString url = _ui.leUrl->text();
    // Whatever lacks "://" is an address without a scheme, also "host:port", which a parser
    // would read as a scheme named after the host.
    if (!url.isEmpty() && !url.contains(QLatin1String("://"))) {
        _ui.leUrl->setText(QStringLiteral("https://") + url);
    }
}

// Next is disabled while a probe runs (_checking). This stops a second check of the same address
// from starting before the first one answers.
bool TallowinSetupPage::isComplete() const
{
    const bool haveAddress = !_ui.leUrl->text().isEmpty() || !_ui.comboBox->currentData(Qt::UserRole).toString().isEmpty();
    return haveAddress && !_checking;
}

// Two rounds. With no known method, the address is checked and sent to the controller, and false
// keeps the wizard on this page. Once acceptAuthType has run, the next call ends the check and
// lets the wizard move on.
bool TallowinSetupPage::validatePage()
{
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        emit completeChanged();
        return true;
    }
    slotUrlEditFinished();
    const QUrl url = QUrl::fromUserInput(chosenServerUrl());
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty()) {
        setConnectionError(tr("Server address does not seem to be valid"), false);
        return false;
    }
    // Clearing the error also stops the spinner. The spinner is therefore started only after this
    // line.
    setErrorString(QString(), false);
    _checking = true;
    startSpinner();
    emit completeChanged();
    emit determineAuthType(url, _proxySettings);
    return false;
}

// Maps the reported method to a page. An unknown or absent method (NoAuthType) falls back to the
// password page, and so does the Basic default that _authType holds before any answer arrives.
int TallowinSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        return TallowinWizard::PagePassword;
    case DetermineAuthTypeJob::WebViewFlow:
        // Even when the server offers the web view, a frame that forces login flow v2 sends the
        // user to the browser login page.
        return _wizardFrame && _wizardFrame->loginFlowV2Forced() ? TallowinWizard::PageBrowserLogin : TallowinWizard::PageWebView;
    case DetermineAuthTypeJob::LoginFlowV2:
        return TallowinWizard::PageBrowserLogin;
    }
    return TallowinWizard::PagePassword;
}

// Each visit resets the check state, so returning with Back always probes again.
void TallowinSetupPage::initializePage()
{
    applyStyle();
    WizardHelpers::styleErrorLabel(_ui.errorLabel);
    _authTypeKnown = false;
    _checking = false;

    auto *nextButton = wizard() ? qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)) : nullptr;
    if (nextButton) {
        nextButton->setDefault(true);
    }
    _ui.leUrl->setFocus();

    // With an editable override, focus goes to Next so that Enter accepts the preset address. With
    // a single forced address, the page turns itself into a commit page, starts the check at once
    // and hides itself. setConnectionError shows it again if that check fails.
    const bool haveOverride = !Theme::instance()->overrideServerUrl().isEmpty();
    const bool forced = Theme::instance()->forceOverrideServerUrl();
    if (haveOverride && !forced && nextButton) {
        nextButton->setFocus();
    } else if (haveOverride && forced && !Theme::instance()->multipleOverrideServers()) {
        setCommitPage(true);
        if (wizard()) {
            wizard()->setButtonText(QWizard::CommitButton, tr("&Next >"));
        }
        validatePage();
        setVisible(false);
    }

    if (wizard()) {
        if (auto *proxyButton = wizard()->button(QWizard::CustomButton3)) {
            proxyButton->setEnabled(false);
            // initializePage runs on every visit. Dropping the previous connection keeps one click
            // from opening the proxy dialog once for each earlier visit.
            disconnect(_proxyButtonConnection);
            _proxyButtonConnection = connect(proxyButton, &QAbstractButton::clicked, this, &TallowinSetupPage::slotSetProxySettings);
        }
    }
}

// An empty message hides the label. Either way, the check counts as finished, Next is re-enabled
// through completeChanged and the spinner stops. retryHTTPonly has no effect on this page.
void TallowinSetupPage::setErrorString(const QString &message, bool retryHTTPonly)
{
    Q_UNUSED(retryHTTPonly)
    if (message.isEmpty()) {
        _ui.errorLabel->setVisible(false);
    } else {
        _ui.errorLabel->setVisible(true);
        _ui.errorLabel->setText(message);
    }
    _checking = false;
    emit completeChanged();
    stopSpinner();
}

// Undoes the self-hiding of a forced single-address page and brings back the Back button, so the
// user can see the error and act on it.
void TallowinSetupPage::setConnectionError(const QString &message, bool retryHTTPonly)
{
    setVisible(true);
    if (wizard()) {
        wizard()->button(QWizard::BackButton)->setVisible(true);
    }
    setErrorString(message, retryHTTPonly);
}

void TallowinSetupPage::startSpinner()
{
    _ui.progressLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void TallowinSetupPage::stopSpinner()
{
    _ui.progressLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

// The dialog is kept behind a QPointer and reused while it exists, refreshed with the current
// address and settings. Accepted settings go into _proxySettings, which the next determineAuthType
// emission carries to the controller.
void TallowinSetupPage::slotSetProxySettings()
{
    const QUrl url = QUrl::fromUserInput(_ui.leUrl->text());
    if (_proxySettingsDialog) {
        _proxySettingsDialog->setServerUrl(url);
        _proxySettingsDialog->setProxySettings(_proxySettings);
    } else {
        _proxySettingsDialog = new WizardProxySettingsDialog(url, _proxySettings, this);
        connect(_proxySettingsDialog, &WizardProxySettingsDialog::proxySettingsAccepted, this,
            [this](const WizardProxySettingsDialog::WizardProxySettings &settings) { _proxySettings = settings; });
    }
    _proxySettingsDialog->open();
}

// Reads the chosen file as a PKCS#12 bundle, decrypted with the password in the local 8-bit
// encoding. If the file cannot be opened, only a warning is logged.
void TallowinSetupPage::slotCertificateAccepted()
{
    QFile certFile(_certificateDialog->certificatePath());
    if (!certFile.open(QIODevice::ReadOnly)) {
        qCWarning(lcWizard) << "Failed to open certificate file:" << _certificateDialog->certificatePath();
        return;
    }
    const QByteArray bundle = certFile.readAll();
    const QByteArray password = _certificateDialog->certificatePassword().toLocal8Bit();
    QBuffer buffer;
    buffer.setData(bundle);
    buffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    // On success, the key, certificate, CA list and the raw bundle with its password are stored on
    // the frame. The controller's server check reads the certificate fields from there.
    // validatePage then restarts the check so that it uses them.
    if (QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, password)) {
        _wizardFrame->clientKey = key;
        _wizardFrame->clientCertificate = certificate;
        _wizardFrame->caCertificates = caCertificates;
        _wizardFrame->certificateBundle = bundle;
        _wizardFrame->certificatePassword = password;
        _certificateDialog->reinit();
        validatePage();
    } else {
        // A failed import shows the dialog again with the error, so the user can pick another file
        // or password.
        _certificateDialog->showErrorMessage(tr("Could not load certificate. Maybe wrong password?"));
        _certificateDialog->show();
    }
}

void TallowinSetupPage::slotStyleChanged()
{
    applyStyle();
}

// Called on first visit and on style changes. It picks a white spinner on a dark window background
// and a black one otherwise.
void TallowinSetupPage::applyStyle()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    WizardHelpers::applyHintColour(_ui.serverAddressDescriptionLabel);
}

} // namespace TWC

#include "moc_tallowinsetuppage.cpp"
