#pragma once

#include <QWizardPage>

namespace TWC {

class AbstractCredentials;

// The base of the wizard's credentials pages: each makes the credentials of its login method,
// and each leads to the terms of service while the server still wants them accepted.
class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    using QWizardPage::QWizardPage;

    // A new object that the caller owns.
    virtual AbstractCredentials *createCredentials() const = 0;
    int nextId() const override;
};

} // namespace TWC
