#pragma once

#include "wizard/abstractcredswizardpage.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace TWC {

class QProgressIndicator;
class TallowinWizard;

// Page 2: user name and password, for servers that ask for Basic authentication. A user name
// and password typed into the server address fill the fields and connect at once.
class TallowinHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    explicit TallowinHttpCredsPage(QWidget *parent = nullptr);

    AbstractCredentials *createCredentials() const override;
    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    void markConnected();
    void setErrorString(const QString &message);

signals:
    void connectToTWUrl(const QString &url);

public slots:
    void slotStyleChanged();

private:
    void buildForm();
    void startSpinner();
    void stopSpinner();
    void setupCustomization();
    void applyStyle();

    struct Form
    {
        QLabel *topLabel = nullptr;
        QLabel *tokenLabel = nullptr;
        QLabel *usernameLabel = nullptr;
        QLineEdit *leUsername = nullptr;
        QLabel *passwordLabel = nullptr;
        QLineEdit *lePassword = nullptr;
        QLabel *errorLabel = nullptr;
        QHBoxLayout *resultLayout = nullptr;
        QLabel *bottomLabel = nullptr;
    } _ui;

    bool _connected = false;
    QProgressIndicator *_progressIndicator = nullptr;
    TallowinWizard *_wizardFrame = nullptr;
};

} // namespace TWC
