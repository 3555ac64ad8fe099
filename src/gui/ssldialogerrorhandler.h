#pragma once

#include "account/abstractsslerrorhandler.h"

namespace TWC {

// The program's answer to certificate errors of an account's replies. This build shows no
// dialog: a connection goes on only when every certificate in error was approved before.
// Owned by the account it is installed on.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace TWC
