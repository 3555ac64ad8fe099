#pragma once

#include "account/account.h"
#include "creds/determineauthtypejob.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QWizard>

#include <functional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class DataProtectionPage;
class DataProtectionSettingsPage;
class Flow2AuthCredsPage;
class TallowinAdvancedSetupPage;
class TallowinHttpCredsPage;
class TallowinSetupPage;
class TermsOfServiceWizardPage;
class WebViewPage;
class WelcomePage;

// The account wizard's window. It holds the pages, chooses the buttons each shows, passes the
// pages' requests on to the set-up controller and routes the controller's answers back onto
// the current page. Made and deleted by the controller; it owns its pages.
class TallowinWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId {
        PageWelcome = 0,
        PageServerAddress = 1,
        PagePassword = 2,
        PageBrowserLogin = 3,
        PageDataProtection = 4,
        PageDataProtectionSettings = 5,
        PageWebView = 6,
        PageTermsOfService = 7,
        PageAdvancedSetup = 8,
    };
    enum LogType { LogPlain, LogParagraph };

    explicit TallowinWizard(QWidget *parent = nullptr);

    // The controller ends the dialog with its own result.
    using QWizard::done;

    void setPendingAccount(AccountPtr account) { _pendingAccount = std::move(account); }
    [[nodiscard]] AccountPtr pendingAccount() const { return _pendingAccount; }
    void setServerUrl(const QString &url);
    [[nodiscard]] QString serverUrl() const;
    // A new object that the caller owns; null while no credentials page was chosen.
    [[nodiscard]] AbstractCredentials *takeCredentials() const;

    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList blacklist() const;
    [[nodiscard]] bool virtualFilesChosen() const;
    [[nodiscard]] bool askBeforeBigFolders() const;

    [[nodiscard]] bool termsAcceptanceNeeded() const { return _termsAcceptanceNeeded; }
    void setTermsAcceptanceNeeded(bool needed) { _termsAcceptanceNeeded = needed; }
    [[nodiscard]] bool registrationFlow() const { return _registrationFlow; }
    void setRegistrationFlow(bool registration) { _registrationFlow = registration; }
    [[nodiscard]] bool loginFlowV2Forced() const { return _loginFlowV2Forced; }

    void reportError(const QString &message, bool retryHTTPonly);
    void raiseWindow();
    void centreOnScreen();
    [[nodiscard]] QStringList setupLog() const { return _setupLog; }

    // The same question wherever a folder may switch to virtual files. Without any virtual-file
    // mode the answer is no, without a question.
    static void askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback);

    // The client certificate imported on the server address page.
    QByteArray certificateBundle;
    QByteArray certificatePassword;
    QSslKey clientKey;
    QSslCertificate clientCertificate;
    QList<QSslCertificate> caCertificates;

signals:
    void clearPendingRequests();
    void determineAuthType(const QUrl &url, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToTWUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();
    void wizardClosed();

public slots:
    void setAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &text, TWC::TallowinWizard::LogType type = LogParagraph);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void applyPalette();

    AccountPtr _pendingAccount;
    WelcomePage *_welcomePage = nullptr;
    TallowinSetupPage *_setupPage = nullptr;
    TallowinHttpCredsPage *_passwordPage = nullptr;
    Flow2AuthCredsPage *_browserLoginPage = nullptr;
    TermsOfServiceWizardPage *_termsPage = nullptr;
    TallowinAdvancedSetupPage *_advancedSetupPage = nullptr;
    DataProtectionPage *_dataProtectionPage = nullptr;
    DataProtectionSettingsPage *_dataProtectionSettingsPage = nullptr;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    WebViewPage *_webViewPage = nullptr;
    QStringList _setupLog;
    bool _registrationFlow = false;
    bool _loginFlowV2Forced = false;
    bool _termsAcceptanceNeeded = false;
    bool _applyingPalette = false;
};

} // namespace TWC
