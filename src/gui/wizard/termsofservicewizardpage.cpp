#include "wizard/termsofservicewizardpage.h"

#include "accounts/termsofservicechecker.h"
#include "wizard/tallowinwizard.h"
#include "wizard/termsofservicecheckwidget.h"

#include <QVBoxLayout>

namespace TWC {

TermsOfServiceWizardPage::TermsOfServiceWizardPage()
    : QWizardPage()
{
    auto *layout = new QVBoxLayout(this);
    _checkWidget = new TermsOfServiceCheckWidget(this);
    layout->addWidget(_checkWidget);
    connect(this, &TermsOfServiceWizardPage::styleChanged, _checkWidget, &TermsOfServiceCheckWidget::slotStyleChanged);
    connect(_checkWidget, &TermsOfServiceCheckWidget::pollNow, this, &TermsOfServiceWizardPage::slotPollNow);
}

void TermsOfServiceWizardPage::initializePage()
{
    _wizardFrame = qobject_cast<TallowinWizard *>(wizard());
    _checker = new TermsOfServiceChecker(_wizardFrame->pendingAccount(), this);
    connect(_checker, &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);
    _checkWidget->setTermsUrl(_wizardFrame->pendingAccount()->url());
    _checkWidget->slotStyleChanged();
    _checkWidget->start();
    connect(_wizardFrame, &TallowinWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow, Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    if (_wizardFrame) {
        disconnect(_wizardFrame, &TallowinWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    }
    if (_checker) {
        _checker->deleteLater();
    }
    _checker = nullptr;
}

int TermsOfServiceWizardPage::nextId() const
{
    return TallowinWizard::PageAdvancedSetup;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    if (_checker) {
        _checker->start();
    }
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    if (!_checker || sender() != _checker) {
        return; // the answer of a checker dropped by going back
    }
    // A failed request says nothing about the terms: taking it for consent would lead to the
    // folder page of a server that still refuses every request. It waits for the next check.
    if (_checker->needToSign() || _checker->requestFailed()) {
        _checkWidget->termsStillUnsigned();
        return;
    }
    _wizardFrame->successfulStep();
}

} // namespace TWC

#include "moc_termsofservicewizardpage.cpp"
