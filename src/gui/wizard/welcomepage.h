#pragma once

#include <QWizardPage>

namespace TWC {

// The wizard's first page in its least form: the controller starts on the server address, so
// nothing shows it, and it only leads on to that page.
class WelcomePage : public QWizardPage
{
    Q_OBJECT

public:
    explicit WelcomePage(QWidget *parent = nullptr);

    int nextId() const override;
    void focusLoginButton() { }
};

} // namespace TWC
