#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace TWC {

class AccountState;

// The padlock on the account page: its icon and tool tip say whether the connection to the
// server is encrypted, its menu shows the server version, the TLS parameters and the
// certificate chain. The menu is rebuilt every time it opens.
class SslButton : public QToolButton
{
    Q_OBJECT

public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(AccountState *accountState);

public Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *makeCertificateMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
        int pos, const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace TWC
