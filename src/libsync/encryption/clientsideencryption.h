#pragma once

#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "twcsynclib.h"

#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>
#include <QVector>

#include <openssl/types.h>

class QWidget;

namespace TWC {

class Account;

// The account's end-to-end encryption keys and certificate. One per account, held by value
// and bound to the account right after the account is created.
class TWC_SYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    // How an asymmetric operation failed: a token error after which the token session is
    // re-opened and the operation may run once more, or anything else.
    enum class EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    ClientSideEncryption();

    void setAccount(const QSharedPointer<Account> &account);

    // The choice of certificate on a hardware token.
    ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    // Keys are usable: the key is on a token, or the mnemonic that protects it is known.
    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;

    // The key of the current certificate lives on a hardware token.
    [[nodiscard]] bool useTokenBasedEncryption() const;
    // RSA padding for key encryption: PKCS#1 v1.5 on a token (1), OAEP otherwise (4).
    [[nodiscard]] int paddingMode() const;

    [[nodiscard]] const CertificateInformation &getCertificateInformation() const;
    [[nodiscard]] QSslCertificate getCertificate() const;
    void setEncryptionCertificate(const CertificateInformation &certificateInfo);

    [[nodiscard]] ENGINE *sslEngine() const;

    // True for the OpenSSL error texts after which a token session must be re-opened.
    [[nodiscard]] bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString) const;

    // Signing and checking folder metadata with detached CMS signatures, and the round trip
    // that proves a key pair before it is used (clientsideencryption_cms.cpp).
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
        const QByteArray &data,
        const QVector<QByteArray> &certificatePems) const;
    [[nodiscard]] bool checkEncryptionIsWorking(const CertificateInformation &currentCertificate);

signals:
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);

private slots:
    void setMnemonic(const QString &mnemonic);

private:
    QWeakPointer<Account> _account;
    QString _mnemonic;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
};

} // namespace TWC
