#pragma once

#include <QWizardPage>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace TWC {

class TallowinWizard;

// Page 4: asks for consent to anonymous usage reports ("sendData"). Entering it withdraws any
// earlier consent until the user agrees again; "Settings" leads to the detailed choice.
class DataProtectionPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit DataProtectionPage(TallowinWizard *wizard);

    void initializePage() override;
    int nextId() const override { return _nextPage; }

private:
    struct Form
    {
        QVBoxLayout *mainVBox = nullptr;
        QLabel *logoLabel = nullptr;
        QLabel *descriptionLabel = nullptr;
        QHBoxLayout *buttonLayout = nullptr;
        QPushButton *settingsButton = nullptr;
        QPushButton *agreeButton = nullptr;
    } _ui;
    TallowinWizard *_wizard = nullptr;
    int _nextPage = 8;
};

} // namespace TWC
