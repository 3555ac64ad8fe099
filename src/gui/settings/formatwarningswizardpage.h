#pragma once

#include <QWizardPage>

namespace TWC {

// The add-folder wizard's pages that report problems in their message bar share how a list of
// warnings is written. Owned by the wizard.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    using QWizardPage::QWizardPage;

protected:
    // One warning as escaped text, several as an escaped list.
    [[nodiscard]] QString formatWarningList(const QStringList &warnings) const;
};

} // namespace TWC
