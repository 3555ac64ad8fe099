#pragma once

#include "account/abstractsslerrorhandler.h"

namespace TWC {

// The program's answer to certificate errors of an account's replies: certificates the
// account approved before pass silently, a host under strict transport security is refused,
// anything else is put to the user in an SslErrorDialog. Owned by the account it is installed
// on.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace TWC
