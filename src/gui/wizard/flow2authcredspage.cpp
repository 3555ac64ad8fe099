#include "wizard/flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "wizard/tallowinwizard.h"

#include <QVBoxLayout>

namespace TWC {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void Flow2AuthCredsPage::initializePage()
{
    auto *frame = qobject_cast<TallowinWizard *>(wizard());
    frame->pendingAccount()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (wizard()) {
        wizard()->show();
    }
    _appPassword.clear();
    _user.clear();
}

int Flow2AuthCredsPage::nextId() const
{
    const auto *frame = qobject_cast<const TallowinWizard *>(wizard());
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
