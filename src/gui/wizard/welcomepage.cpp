#include "wizard/welcomepage.h"

#include "wizard/tallowinwizard.h"

namespace TWC {

WelcomePage::WelcomePage(QWidget *parent)
    : QWizardPage(parent)
{
}

int WelcomePage::nextId() const
{
    return TallowinWizard::PageServerAddress;
}

} // namespace TWC

#include "moc_welcomepage.cpp"
