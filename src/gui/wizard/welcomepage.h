#pragma once

#include <QWizardPage>

#include <memory>

namespace TWC {

class TallowinWizard;

namespace Ui {
class WelcomePage;
}

// Page 0: the product's message in a slide show, a "Log in" button that leads to the server
// address, a sign-up button and a link to the server installation guide (both hidden).
// The set-up starts on the server address page, so this page is built but not shown.
class WelcomePage : public QWizardPage
{
    Q_OBJECT

public:
    explicit WelcomePage(TallowinWizard *wizard);
    ~WelcomePage() override;

    void initializePage() override;
    int nextId() const override;
    void focusLoginButton();

private:
    std::unique_ptr<Ui::WelcomePage> _ui;
    TallowinWizard *_wizard = nullptr;
    int _nextPage;
};

} // namespace TWC
