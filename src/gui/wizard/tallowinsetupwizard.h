#pragma once

#include "account/account.h"
#include "creds/determineauthtypejob.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

class QNetworkReply;
class QWidget;

namespace TWC {

class AbstractNetworkJob;
class AccountState;
class TallowinWizard;

// The work behind the account wizard: it checks the typed address, learns the login method,
// verifies the credentials, creates the local and the remote folder and finally hands the
// account and its first folder to the registries. One per process; it owns the wizard window
// and deletes itself when the window closes.
class TallowinSetupWizard : public QObject
{
    Q_OBJECT

public:
    // The receiver's slot (a SLOT() signature) takes the int result: 1 when an account was
    // added, 0 when the user left the wizard.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    static bool bringWizardToFrontIfVisible();
    // The running controller, for the tests and the hub; null when none runs.
    static TallowinSetupWizard *runningSetup();

    // Replaces the time-outs of this setup's server check (for a test of a real time-out); 0:
    // the normal ones.
    void setServerCheckTimeoutOverride(qint64 msec) { _serverCheckTimeoutOverride = msec; }
    // Whether a failed https answer may be retried over plain http: not when the server
    // insists on TLS or the failure is not about the connection.
    static bool httpRetryAdvised(QNetworkReply *reply);

    ~TallowinSetupWizard() override;

    [[nodiscard]] TallowinWizard *wizard() const { return _wizard; }
    [[nodiscard]] QString remoteFolder() const { return _remoteFolder; }
    // The server folder to set up; the branding's default unless a caller names another.
    void setRemoteFolder(const QString &remoteFolder);

signals:
    void tallowinWizardDone(int result);

private slots:
    void slotCheckServer(const QUrl &url, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    void takeAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    void slotConnectToTWUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit TallowinSetupWizard(QObject *parent = nullptr);

    void launchWizard();
    void testTallowinConnect();
    void makeRemoteFolder();
    void concludeSetup(bool success);
    bool startFromScratchWithRetry(const QString &localFolder);
    AccountState *applyAccountChanges();
    // Revokes on the server the app password of the login the wizard is about to drop.
    void revokeDroppedAppPassword();
    // What the network says went wrong when no server answered at the address.
    static QString connectionErrorCause(const AbstractNetworkJob *job, QNetworkReply *reply);
    [[nodiscard]] qint64 serverCheckTimeout() const;

    TallowinWizard *_wizard = nullptr;
    QString _remoteFolder;
    // The bases the authenticated check of this attempt has tried, the first one included.
    QList<QUrl> _authCheckBases;
    qint64 _serverCheckTimeoutOverride = 0;
};

} // namespace TWC
