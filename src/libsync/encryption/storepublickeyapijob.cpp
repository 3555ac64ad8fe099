/*
 * Configures the shared form job to PUT, with the certificate given to setPublicKey sent as its
 * "publicKey" field.
 */
#include "encryption/storepublickeyapijob.h"

namespace TWC {

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : E2eFormApiJob(account, path, Verb::Put, "Sending public key ended with", parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    setFormField(QByteArrayLiteral("publicKey"), publicKey);
}

} // namespace TWC

#include "moc_storepublickeyapijob.cpp"
