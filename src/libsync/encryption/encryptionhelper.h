#pragma once

#include "encryption/clientsideencryption.h"
#include "twcsynclib.h"

#include "result.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QSharedPointer>
#include <QString>

#include <openssl/types.h>

#include <optional>
#include <string>

class QFile;

namespace TWC {

class Account;
class Bio;
class CertificateInformation;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCse)
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)
TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseEncryption)

// The base path of the server's end-to-end-encryption API, relative and ending in "/":
// "v2" for servers that offer version 2.0 or later, else "v1".
TWC_SYNC_EXPORT QString e2eeBaseUrl(const QSharedPointer<Account> &account);

// Every OpenSSL error queued for the calling thread, as text; the queue is emptied.
TWC_SYNC_EXPORT QByteArray openSslErrorText();

// All bytes pending in a memory buffer; they are consumed.
TWC_SYNC_EXPORT QByteArray bioContents(Bio &bio);

TWC_SYNC_EXPORT QDebug operator<<(QDebug out, const std::string &str);

namespace EncryptionHelper {

    // Random material. Empty when the generator fails: callers stop rather than go on
    // with unset bytes.
    TWC_SYNC_EXPORT QByteArray generateRandom(int count);
    TWC_SYNC_EXPORT QByteArray generateRandomFilename();

    // 32-byte keys derived from a pass phrase (PBKDF2); empty when the derivation fails.
    TWC_SYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
    TWC_SYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
    TWC_SYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

    // The stored form of a private key: "cipher text and tag|IV|salt", each in base64.
    TWC_SYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
    TWC_SYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    TWC_SYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);
    TWC_SYNC_EXPORT QByteArray privateKeyToPem(QByteArray key);

    // Short strings with a 16-byte key: "cipher text and tag|IV", each in base64.
    TWC_SYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    TWC_SYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    // With a user's certificate: base64 of the RSA cipher text. The decryption hands back
    // base64 of the decrypted bytes. Both may re-open a hardware token and retry once.
    TWC_SYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &binaryData);
    TWC_SYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &base64Data);

    namespace internals {
        TWC_SYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> encryptStringAsymmetric(
            ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData);
        TWC_SYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(
            ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData);
    }

    // File contents and metadata: AES-128-GCM cipher text followed by the 16-byte tag. The
    // decryptions leave no plain text behind when they fail.
    TWC_SYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
    TWC_SYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);
    TWC_SYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag);
    TWC_SYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output);
    TWC_SYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag);
    TWC_SYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv);

    // A diagnostic: logs the OpenSSL errors queued for the calling thread one by one.
    TWC_SYNC_EXPORT void debugOpenssl();

} // namespace EncryptionHelper

} // namespace TWC
