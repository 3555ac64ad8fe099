#pragma once

#include "account/account.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

namespace TWC {

namespace Ui {
class SslErrorDialog;
}

// Shows the certificates of a reply's TLS errors that the account does not know yet and asks
// whether to trust them. Lives for one question of the SslDialogErrorHandler.
class SslErrorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when every error concerns a certificate the account approved before; otherwise
    // fills the error view with the unknown certificates and returns false.
    bool collectUnknownCertificates(const QList<QSslError> &errors);
    bool trustConnection();
    QList<QSslCertificate> unknownCertificates() const { return _unknownCerts; }

private:
    QString certificateHtml(const QSslCertificate &cert);

    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    Ui::SslErrorDialog *_ui;
    AccountPtr _account;
};

} // namespace TWC
