#pragma once

#include "account/account.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

class AccountState;

// Asks the server whether this device is to forget an account whose credentials were refused,
// and carries such a wipe out: the account's folders and their local data go first (through
// the folder registry when there is one), then the account itself, and the server is told.
// Each account state makes one, without a parent: it must outlive its state until the
// server has been told. The state hands it back with release(); it then ends itself once
// no confirmation is owed or on its way.
class RemoteWipe : public QObject
{
    Q_OBJECT

public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);
    ~RemoteWipe() override;

    // Called by the account state as it goes.
    void release();

signals:
    void authorized(TWC::AccountState *accountState);

public slots:
    void startCheckJobWithAppPassword(QString appPassword);

private slots:
    void slotCheckJob();
    void slotWipeDone(TWC::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    [[nodiscard]] QNetworkReply *post(const QString &endpoint, const QString &appPassword);
    [[nodiscard]] AccountState *accountState() const;
    void deleteAccount(AccountState *accountState);
    void endIfReleased();

    AccountPtr _account;
    QString _appPassword;
    // The credentials' password when the check started: a new one by its answer means the
    // user logged in again meanwhile.
    QString _credentialsPassword;
    bool _folderWipeFirst = false;
    bool _released = false;
    QNetworkAccessManager *_networkManager = nullptr;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

} // namespace TWC
