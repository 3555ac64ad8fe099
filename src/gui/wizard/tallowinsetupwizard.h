#pragma once

#include <QObject>

class QWidget;

namespace TWC {

// Sets an account up interactively. Until the wizard's pages exist it tells the user, through
// the log, how to set an account up from the command line instead.
class TallowinSetupWizard : public QObject
{
    Q_OBJECT

public:
    // The receiver's slot takes an int (a QDialog result); it is not called while no wizard
    // can run.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    // Raises a running wizard; false while none runs, which is always so until it has pages.
    static bool bringWizardToFrontIfVisible();
};

} // namespace TWC
