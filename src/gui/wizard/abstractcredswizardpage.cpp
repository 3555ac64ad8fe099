/*
 * Chooses the page after any credentials page from whether the wizard still needs the terms of
 * service accepted.
 */
#include "wizard/abstractcredswizardpage.h"

#include "wizard/tallowinwizard.h"

namespace TWC {

int AbstractCredentialsWizardPage::nextId() const
{
    // A page in a wizard that is not a TallowinWizard goes straight to the advanced setup.
    const auto *frame = qobject_cast<const TallowinWizard *>(wizard());
    return frame && frame->termsAcceptanceNeeded() ? TallowinWizard::PageTermsOfService : TallowinWizard::PageAdvancedSetup;
}

} // namespace TWC

#include "moc_abstractcredswizardpage.cpp"
