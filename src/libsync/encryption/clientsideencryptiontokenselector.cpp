#include "encryption/clientsideencryptiontokenselector.h"

namespace TWC {

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

} // namespace TWC

#include "moc_clientsideencryptiontokenselector.cpp"
