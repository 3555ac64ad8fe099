#pragma once

#include "account/account.h"

#include <QObject>
#include <QString>

namespace TWC {

class AccountState;

// Whether the server ordered this device to forget a refused account. This build asks the
// server nothing yet: a refused account always goes on to ask for new credentials, and no
// wipe is ever authorized.
class RemoteWipe : public QObject
{
    Q_OBJECT

public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

signals:
    void authorized(TWC::AccountState *accountState);

public slots:
    void startCheckJobWithAppPassword(QString appPassword);

private slots:
    void slotWipeDone(TWC::AccountState *accountState, bool dataWiped);

private:
    [[nodiscard]] AccountState *accountState() const;

    AccountPtr _account;
};

} // namespace TWC
