#pragma once

#include <QPointer>
#include <QWizardPage>

namespace TWC {

class TallowinWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

// Page 7: the server wants its terms accepted first. It opens the web interface and asks the
// server in a fixed rhythm, and on each activation of the window, until the terms are signed.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    TermsOfServiceWizardPage();

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return false; }
    int nextId() const override;
    [[nodiscard]] TermsOfServiceCheckWidget *checkWidget() const { return _checkWidget; }

signals:
    void styleChanged();

public slots:
    void slotPollNow();

private slots:
    void termsOfServiceChecked();

private:
    TallowinWizard *_wizardFrame = nullptr;
    QPointer<TermsOfServiceChecker> _checker;
    TermsOfServiceCheckWidget *_checkWidget = nullptr;
};

} // namespace TWC
