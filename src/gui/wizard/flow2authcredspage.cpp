/*
 * Hosts a Flow2AuthWidget as the wizard's browser-login step and turns its outcome into
 * credentials. Entering the page gives the pending account new "http" credentials and starts the
 * widget's login on it. A LoggedIn result stores the login name and app password and emits
 * connectToTWUrl with the account's address. createCredentials later builds WebFlowCredentials
 * from those two strings plus the frame's client certificate, key and CA list, while pollNow and
 * styleChanged are only relayed to the widget.
 */
#include "wizard/flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "wizard/flow2authwidget.h"
#include "wizard/tallowinwizard.h"

#include <QVBoxLayout>

namespace TWC {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _loginWidget = new Flow2AuthWidget(this);
    layout->addWidget(_loginWidget);
    connect(_loginWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    // The page's own signals are wired to the widget, so slotPollNow and slotStyleChanged reach it
    // by emitting them.
    connect(this, &Flow2AuthCredsPage::styleChanged, _loginWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _loginWidget, &Flow2AuthWidget::slotPollNow);
}

void Flow2AuthCredsPage::initializePage()
{
    auto *frame = qobject_cast<TallowinWizard *>(wizard());
    // Unlike the other methods, this one does not check the frame: it needs the page to sit in a
    // TallowinWizard that has a pending account.
    frame->pendingAccount()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _loginWidget->beginLogin(frame->pendingAccount().data());
    _loginWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (wizard()) {
        wizard()->show();
    }
    // Passing no account deletes the running flow without starting another. Clearing both strings
    // means createCredentials yields empty ones until the next LoggedIn.
    _loginWidget->restartLogin(nullptr);
    _appPassword.clear();
    _user.clear();
}

int Flow2AuthCredsPage::nextId() const
{
    const auto *frame = qobject_cast<const TallowinWizard *>(wizard());
    // Without a TallowinWizard frame, the page goes on to data protection.
    return frame && frame->termsAcceptanceNeeded() ? TallowinWizard::PageTermsOfService : TallowinWizard::PageDataProtection;
}

AbstractCredentials *Flow2AuthCredsPage::createCredentials() const
{
    const auto *frame = qobject_cast<const TallowinWizard *>(wizard());
    return new WebFlowCredentials(_user, _appPassword, frame ? frame->clientCertificate : QSslCertificate(),
        frame ? frame->clientKey : QSslKey(), frame ? frame->caCertificates : QList<QSslCertificate>());
}

void Flow2AuthCredsPage::markConnected()
{
    if (auto *frame = qobject_cast<TallowinWizard *>(wizard())) {
        frame->raiseWindow();
    }
}

void Flow2AuthCredsPage::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
    const QString &appPassword)
{
    Q_UNUSED(errorString)
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        // NotSupported and Error only bring the wizard window back; the widget shows the message
        // itself, so errorString is not needed here.
        if (wizard()) {
            wizard()->show();
        }
        break;
    case Flow2Auth::LoggedIn: {
        _user = user;
        _appPassword = appPassword;
        const auto *frame = qobject_cast<const TallowinWizard *>(wizard());
        // An empty address is emitted when the page has no TallowinWizard frame.
        emit connectToTWUrl(frame ? frame->pendingAccount()->url().toString() : QString());
        break;
    }
    }
}

void Flow2AuthCredsPage::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    emit styleChanged();
}

} // namespace TWC

#include "moc_flow2authcredspage.cpp"
