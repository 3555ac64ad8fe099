#pragma once

#include "account/account.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace QKeychain {
class Job;
}

namespace TWC {

class AccountState;

// One set-up of an account, and optionally its first folder, from command-line values. It
// registers nothing before the server accepted the credentials and the keychain holds them;
// every outcome ends the program with status 0 or 1 after one log line.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT

public:
    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
        bool isVfsEnabled, QString remoteDirPath, QObject *parent = nullptr);

    // Without a local folder the account is set up alone. A local folder path given as an
    // empty text is refused rather than taken as "no folder".
    void setLocalDirPathGiven(bool given) { _localDirPathGiven = given; }

public slots:
    void handleAccountSetupFromCommandLine();

protected slots:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply);
    void setupLocalSyncFolder(TWC::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    // The reason the local folder cannot be used; empty when it can.
    [[nodiscard]] QString localFolderProblem() const;
    void checkServer();
    void checkCredentialsStored();
    void slotCredentialsReadBack(QKeychain::Job *job);
    void finishSetup();
    void failAfterRegistration(const QString &status);
    void failWithError(const QString &errorText);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _localDirPathGiven = false;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;

    AccountPtr _account;
    QPointer<AccountState> _accountState;
    int _redirectsFollowed = 0;
    bool _finished = false;
};

} // namespace TWC
