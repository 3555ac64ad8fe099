/*
 * Configures the shared form job to POST, with the request given to setCsr sent as its "csr"
 * field.
 */
#include "encryption/signpublickeyapijob.h"

namespace TWC {

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : E2eFormApiJob(account, path, Verb::Post, "Sending CSR ended with", parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    setFormField(QByteArrayLiteral("csr"), csr);
}

} // namespace TWC

#include "moc_signpublickeyapijob.cpp"
