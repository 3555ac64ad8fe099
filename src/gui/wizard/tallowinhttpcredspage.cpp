/*
 * Collects a user name and password and turns them into HTTP credentials for the wizard's pending
 * account. The constructor builds the form, registers both fields and adapts the user label to the
 * theme. initializePage pre-fills the fields, either from existing HttpCredentials or from the
 * user info in the URL, and can start connecting at once. validatePage works in two steps. The
 * first Next emits connectToTWUrl and stays on the page. markConnected then sets a flag, so the
 * next validatePage lets the wizard move on. setErrorString ends a failed attempt, and
 * createCredentials builds the credentials object from the fields.
 */
#include "wizard/tallowinhttpcredspage.h"

#include "config/theme.h"
#include "creds/httpcredentialsgui.h"
#include "widgets/qprogressindicator.h"
#include "wizard/tallowinwizard.h"
#include "wizard/wizardhelpers.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace TWC {

TallowinHttpCredsPage::TallowinHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage()
    , _progressIndicator(new QProgressIndicator(this))
{
    buildForm();
    if (parent) {
        // qobject_cast gives null for any other parent. Every use of _wizardFrame below is
        // guarded, either directly or through the account check in initializePage.
        _wizardFrame = qobject_cast<TallowinWizard *>(parent);
    }
    // The trailing * makes QWizard treat each field as mandatory.
    registerField(QStringLiteral("TWUser*"), _ui.leUsername);
    registerField(QStringLiteral("TWPasswd*"), _ui.lePassword);

    // Type 1 shows "&Email" and type 2 shows the theme's custom label. Any other value keeps
    // "&Username" from buildForm.
    switch (Theme::instance()->userIDType()) {
    case 1:
        _ui.usernameLabel->setText(tr("&Email"));
        break;
    case 2:
        _ui.usernameLabel->setText(Theme::instance()->customUserID());
        break;
    default:
        break;
    }
    _ui.leUsername->setPlaceholderText(Theme::instance()->userIDHint());

    setTitle(WizardHelpers::pageTitleFormat().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(WizardHelpers::pageSubtitleFormat().arg(tr("Enter user credentials")));

    // The spinner sits in the result row and starts hidden.
    _ui.resultLayout->addWidget(_progressIndicator);
    stopSpinner();
    setupCustomization();
}

void TallowinHttpCredsPage::buildForm()
{
    // Rows: 0 is the top media across three columns, 1 the token hint, 2 the form between two side
    // spacers, 3 a stretching spacer, 4 the spinner row and 5 the bottom media.
    auto *grid = new QGridLayout(this);
    _ui.topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _ui.topLabel->setObjectName(QStringLiteral("topLabel"));
    _ui.topLabel->setTextFormat(Qt::RichText);
    _ui.topLabel->setAlignment(Qt::AlignCenter);
    _ui.topLabel->setWordWrap(true);
    grid->addWidget(_ui.topLabel, 0, 0, 1, 3);

    _ui.tokenLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _ui.tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    _ui.tokenLabel->setTextFormat(Qt::RichText);
    _ui.tokenLabel->setWordWrap(true);
    _ui.tokenLabel->setOpenExternalLinks(true);
    grid->addWidget(_ui.tokenLabel, 1, 1);

    grid->addItem(new QSpacerItem(48, 20), 2, 0);
    auto *form = new QFormLayout;
    _ui.usernameLabel = new QLabel(tr("&Username"), this);
    _ui.usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    _ui.leUsername = new QLineEdit(this);
    _ui.leUsername->setObjectName(QStringLiteral("leUsername"));
    // The buddy makes the & mnemonic move focus to the field, for example Alt+U to the user name.
    _ui.usernameLabel->setBuddy(_ui.leUsername);
    _ui.passwordLabel = new QLabel(tr("&Password"), this);
    _ui.passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    _ui.lePassword = new QLineEdit(this);
    _ui.lePassword->setObjectName(QStringLiteral("lePassword"));
    _ui.lePassword->setEchoMode(QLineEdit::Password);
    _ui.passwordLabel->setBuddy(_ui.lePassword);
    _ui.errorLabel = new QLabel(QStringLiteral("Error Label"), this);
    _ui.errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _ui.errorLabel->setTextFormat(Qt::RichText);
    form->addRow(_ui.usernameLabel, _ui.leUsername);
    form->addRow(_ui.passwordLabel, _ui.lePassword);
    form->addRow(_ui.errorLabel);
    grid->addLayout(form, 2, 1);
    grid->addItem(new QSpacerItem(48, 20), 2, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    _ui.resultLayout = new QHBoxLayout;
    _ui.resultLayout->setObjectName(QStringLiteral("resultLayout"));
    grid->addLayout(_ui.resultLayout, 4, 1);

    _ui.bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _ui.bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _ui.bottomLabel->setTextFormat(Qt::RichText);
    grid->addWidget(_ui.bottomLabel, 5, 0, 1, 3);
}

void TallowinHttpCredsPage::setupCustomization()
{
    // Both labels start hidden. The top media is applied only when the theme supplies one, while
    // the bottom media is always handed to applyCustomMedia.
    _ui.topLabel->hide();
    _ui.bottomLabel->hide();
    const auto top = Theme::instance()->customMedia(Theme::tWSetupTop);
    if (!top.isNull()) {
        WizardHelpers::applyCustomMedia(top, _ui.topLabel);
    }
    WizardHelpers::applyCustomMedia(Theme::instance()->customMedia(Theme::tWSetupBottom), _ui.bottomLabel);
}

void TallowinHttpCredsPage::initializePage()
{
    WizardHelpers::styleErrorLabel(_ui.errorLabel);
    // Without a wizard or a pending account, nothing is pre-filled, the token hint is left
    // unchanged and focus is not set.
    const AccountPtr account = _wizardFrame ? _wizardFrame->pendingAccount() : AccountPtr();
    if (!account) {
        return;
    }
    // Existing HttpCredentials only give back the user name; the password field is left as it was.
    if (auto *httpCreds = qobject_cast<HttpCredentials *>(account->credentials())) {
        const QString user = httpCreds->fetchUser();
        if (!user.isEmpty()) {
            _ui.leUsername->setText(user);
        }
    } else {
        QUrl url = account->url();
        if (url.userName().isEmpty()) {
            url = QUrl(_wizardFrame->serverUrl());
        }
        _ui.leUsername->setText(url.userName(QUrl::FullyDecoded));
        _ui.lePassword->setText(url.password(QUrl::FullyDecoded));
        // A user name taken from the URL starts connecting without waiting for Next, with the same
        // steps as validatePage.
        if (!_ui.leUsername->text().isEmpty()) {
            _ui.errorLabel->setVisible(false);
            startSpinner();
            emit completeChanged();
            emit connectToTWUrl(_wizardFrame->serverUrl());
        }
    }
    // The hint label is shown only when there is hint text.
    const QString hint = HttpCredentialsGui::requestAppPasswordText(account.data());
    _ui.tokenLabel->setText(hint);
    _ui.tokenLabel->setVisible(!hint.isEmpty());
    _ui.leUsername->setFocus();
}

// Runs when the user goes back, so the fields are empty when the page is shown again.
void TallowinHttpCredsPage::cleanupPage()
{
    _ui.leUsername->clear();
    _ui.lePassword->clear();
}

bool TallowinHttpCredsPage::validatePage()
{
    if (_ui.leUsername->text().isEmpty()) {
        return false;
    }
    // The flag is reset before returning true, so a later visit starts a new connection.
    if (_connected) {
        _connected = false;
        emit completeChanged();
        stopSpinner();
        return true;
    }
    _ui.errorLabel->setVisible(false);
    startSpinner();
    // The pending account's cookie jar is cleared before each new attempt.
    if (_wizardFrame && _wizardFrame->pendingAccount()) {
        _wizardFrame->pendingAccount()->clearCookieJar();
    }
    emit completeChanged();
    emit connectToTWUrl(_wizardFrame ? _wizardFrame->serverUrl() : QString());
    // The wizard stays on this page until markConnected, after which another Next returns true
    // above.
    return false;
}

AbstractCredentials *TallowinHttpCredsPage::createCredentials() const
{
    // Builds a new object on each call, from the current field contents. The certificate bundle
    // and its password are empty when there is no wizard.
    return new HttpCredentialsGui(_ui.leUsername->text(), _ui.lePassword->text(),
        _wizardFrame ? _wizardFrame->certificateBundle : QByteArray(),
        _wizardFrame ? _wizardFrame->certificatePassword : QByteArray());
}

void TallowinHttpCredsPage::markConnected()
{
    // Does not advance the wizard itself; the next validatePage does.
    _connected = true;
    stopSpinner();
}

void TallowinHttpCredsPage::setErrorString(const QString &message)
{
    // An empty message hides the label. In either case the spinner stops, ending the attempt.
    if (message.isEmpty()) {
        _ui.errorLabel->setVisible(false);
    } else {
        _ui.errorLabel->setVisible(true);
        _ui.errorLabel->setText(message);
    }
    emit completeChanged();
    stopSpinner();
}

void TallowinHttpCredsPage::startSpinner()
{
    _ui.resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void TallowinHttpCredsPage::stopSpinner()
{
    _ui.resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

void TallowinHttpCredsPage::slotStyleChanged()
{
    applyStyle();
}

void TallowinHttpCredsPage::applyStyle()
{
    // The spinner uses the palette's text colour, and slotStyleChanged applies it again when the
    // style changes.
    _progressIndicator->setColor(QApplication::palette().color(QPalette::Text));
}

} // namespace TWC

#include "moc_tallowinhttpcredspage.cpp"
