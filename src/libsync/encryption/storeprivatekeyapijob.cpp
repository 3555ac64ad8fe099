/*
 * Configures the shared form job to POST, with the key given to setPrivateKey sent as its
 * "privateKey" field.
 */
#include "encryption/storeprivatekeyapijob.h"

namespace TWC {

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : E2eFormApiJob(account, path, Verb::Post, "Sending private key ended with", parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    setFormField(QByteArrayLiteral("privateKey"), privateKey);
}

} // namespace TWC

#include "moc_storeprivatekeyapijob.cpp"
