#pragma once

#include "creds/flow2auth.h"
#include "wizard/abstractcredswizardpage.h"

namespace TWC {

class Flow2AuthWidget;

// Page 3: the browser login. It keeps the login name and app password the flow delivers and
// makes web-flow credentials of them; only the frame advances it.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    Flow2AuthCredsPage();

    AbstractCredentials *createCredentials() const override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return false; }
    int nextId() const override;
    void markConnected();
    [[nodiscard]] Flow2AuthWidget *loginWidget() const { return _loginWidget; }

signals:
    void connectToTWUrl(const QString &url);
    void pollNow();
    void styleChanged();

public slots:
    void slotFlow2AuthResult(TWC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

private:
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_loginWidget = nullptr;
};

} // namespace TWC
