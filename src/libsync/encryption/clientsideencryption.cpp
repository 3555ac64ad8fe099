#include "encryption/clientsideencryption.h"

#include "account/account.h"
#include "encryption/encryptionhelper.h"

#include <openssl/engine.h>

namespace TWC {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    if (useTokenBasedEncryption()) {
        return _encryptionCertificate.canEncrypt();
    }
    return true;
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? 1 : 4;
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _encryptionCertificate;
}

QSslCertificate ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

void ClientSideEncryption::setEncryptionCertificate(const CertificateInformation &certificateInfo)
{
    _encryptionCertificate = certificateInfo;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    // OpenSSL 3 keeps engines only as a deprecated interface, and the token's key is served
    // through one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ENGINE_get_default_RSA();
#pragma GCC diagnostic pop
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString) const
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic) {
        return;
    }
    _mnemonic = mnemonic;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

} // namespace TWC

#include "moc_clientsideencryption.cpp"
