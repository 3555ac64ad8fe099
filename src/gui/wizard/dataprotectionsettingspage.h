#pragma once

#include <QWizardPage>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace TWC {

class TallowinWizard;

// Page 5: the two data categories of the usage reports; only the anonymous use can be switched
// off. "Save Settings" writes the choice, "Back" leaves it unwritten.
class DataProtectionSettingsPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit DataProtectionSettingsPage(TallowinWizard *wizard);

    void initializePage() override;
    int nextId() const override { return _nextPage; }

private:
    struct Form
    {
        QVBoxLayout *mainVBox = nullptr;
        QLabel *descriptionLabel = nullptr;
        QCheckBox *necessaryDataCheckBox = nullptr;
        QLabel *necessaryDataLabel = nullptr;
        QCheckBox *anonymousDataCheckBox = nullptr;
        QLabel *anonymousDataLabel = nullptr;
        QHBoxLayout *buttonLayout = nullptr;
        QPushButton *backButton = nullptr;
        QPushButton *saveButton = nullptr;
    } _ui;
    TallowinWizard *_wizard = nullptr;
    int _nextPage = 8;
};

} // namespace TWC
