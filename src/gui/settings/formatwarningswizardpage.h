#pragma once

#include <QWizardPage>

namespace TWC {

// The add-folder wizard's pages that report problems in their message bar share how a list of
// warnings is written, and follow the palette alike. Owned by the wizard.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    using QWizardPage::QWizardPage;

protected:
    // One warning as escaped text, several as an escaped list.
    [[nodiscard]] QString formatWarningList(const QStringList &warnings) const;

    void changeEvent(QEvent *event) override;
    // Restyles the page after a palette, style or theme change.
    virtual void changeStyle() { }
    // The dialog's background on this page alone, not inherited by its children.
    void applyPageBackground();
};

} // namespace TWC
