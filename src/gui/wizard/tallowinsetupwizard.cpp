#include "wizard/tallowinsetupwizard.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "version.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizard, "vantory.gui.wizard", QtInfoMsg)

void TallowinSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    Q_UNUSED(obj)
    Q_UNUSED(amember)
    Q_UNUSED(parent)
    const ConfigFile cfg;
    Theme::instance()->setOverrideServerUrl(cfg.overrideServerUrl());
    Theme::instance()->setVfsEnabled(cfg.isVfsEnabled());
    qCWarning(lcWizard).noquote() << "No account is set up. Set one up from the command line:"
                                  << QStringLiteral(TWC_APPLICATION_EXECUTABLE)
                                  << "--serverurl <url> --userid <user> --apppassword <app password>"
                                     " [--localdirpath <folder>] [--remotedirpath <folder>] [--isvfsenabled 1|0]";
}

bool TallowinSetupWizard::bringWizardToFrontIfVisible()
{
    return false;
}

} // namespace TWC

#include "moc_tallowinsetupwizard.cpp"
