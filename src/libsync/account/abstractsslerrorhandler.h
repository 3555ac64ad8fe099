#pragma once

#include "twcsynclib.h"

#include <QList>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace TWC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// The client program decides about certificate errors through this interface (typically a
// dialog). It fills `certs` with the certificates to trust from now on and answers whether
// the request may go on. It may run a nested event loop before it answers.
class TWC_SYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler() = default;
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account)
        = 0;
};

} // namespace TWC
