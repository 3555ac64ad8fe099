#pragma once

// Pieces shared by the encryption helper's source files only.

#include <QByteArray>
#include <QList>

#include <openssl/types.h>

namespace TWC::EncryptionHelper {

// The parts of a cipher text, still in base64: split at "|", or at the "fA==" of the older
// form when the text holds no "|".
QList<QByteArray> splitCipherParts(const QByteArray &data);

// The GCM text form shared by wrapped private keys and encrypted strings: the base64 text of
// the data is encrypted, and "cipher text and tag|IV" comes back, each in base64; empty on
// failure. The key must have the cipher's size; the IV is drawn here. The messages differ by
// cipher only in the initialisation failure.
QByteArray encryptBase64Text(const EVP_CIPHER *cipher, const QByteArray &key, int ivLength, const QByteArray &data, const char *initFailure);
QByteArray decryptBase64Text(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &data, const char *initFailure);

// OpenSSL takes byte arrays through their data pointer viewed as unsigned bytes.
inline unsigned char *unsignedData(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

inline const unsigned char *unsignedData(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

} // namespace TWC::EncryptionHelper
