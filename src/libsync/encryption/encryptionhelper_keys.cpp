/*
 * Derives keys from pass phrases with PBKDF2, draws random bytes and names, and wraps or unwraps a
 * user's private key with AES-256-GCM through the shared base64 text routines. The three
 * derivations differ only in digest and iteration count and share one routine. The wrapped key's
 * third part carries the salt, which extractPrivateKeySalt reads back so the key can be derived
 * again for decryptPrivateKey. privateKeyToPem re-encodes a private key that OpenSSL can read as
 * unencrypted PKCS#8 PEM.
 */
#include "encryption/encryptionhelper.h"

#include "encryption/bio.h"
#include "encryption/encryptionhelper_p.h"
#include "encryption/pkey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <QUuid>

namespace TWC::EncryptionHelper {

namespace {
    constexpr int derivedKeyLength = 32;
    constexpr int privateKeyIvLength = 12;

    QByteArray derive(const QString &wordlist, const QByteArray &salt, int iterations, const EVP_MD *digest)
    {
        const auto password = wordlist.toLocal8Bit();
        // Keys already stored were derived with the length in characters, not in bytes: for
        // a pass phrase with non-ASCII letters only that many leading bytes count.
        const auto passwordLength = static_cast<int>(qMin(wordlist.size(), password.size()));
        // The result is always 32 bytes, or empty when the derivation fails.
        QByteArray key(derivedKeyLength, '\0');
        if (PKCS5_PBKDF2_HMAC(password.constData(), passwordLength, unsignedData(salt), static_cast<int>(salt.size()),
                iterations, digest, derivedKeyLength, unsignedData(key))
            != 1) {
            qCWarning(lcCse) << "Failed to generate encryption key";
            return {};
        }
        return key;
    }
}

QByteArray generateRandom(int count)
{
    // A count of zero gives an empty array, which looks the same as a failure to the caller.
    QByteArray result(count, '\0');
    if (RAND_bytes(unsignedData(result), count) != 1) {
        qCWarning(lcCse) << "Random byte generation failed!";
        return {};
    }
    return result;
}

QByteArray generateRandomFilename()
{
    // This gives 32 hex characters from the 16 bytes of a random UUID.
    return QUuid::createUuid().toRfc4122().toHex();
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 600000, EVP_sha256());
}

QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 600000, EVP_sha1());
}

// A key derived with one of these three generators differs from the others, so a wrapped key can
// only be unwrapped with the derivation that produced it.
QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return derive(wordlist, salt, 1024, EVP_sha1());
}

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    // The 12-byte IV is drawn inside encryptBase64Text, and the result already holds the cipher
    // text with its tag and the IV.
    const auto encrypted =
        encryptBase64Text(EVP_aes_256_gcm(), key, privateKeyIvLength, privateKey, "Error initializing context with aes_256");
    if (encrypted.isEmpty()) {
        return {};
    }
    // The salt is only carried along, for the derivation of the key when unwrapping.
    return encrypted + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptBase64Text(EVP_aes_256_gcm(), key, data, "Error initialising context with aes 256");
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const auto parts = splitCipherParts(data);
    // For example, "a|b|c" gives three parts and the base64-decoded third as the salt; a text
    // holding only cipher text and IV yields an empty salt.
    if (parts.size() < 3) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    return QByteArray::fromBase64(parts.at(2));
}

QByteArray privateKeyToPem(QByteArray key)
{
    Bio privateKeyBio;
    // The key bytes are fed to a memory buffer for PKey::readPrivateKey, and a null key from it
    // returns empty.
    BIO_write(privateKeyBio, key.constData(), static_cast<int>(key.size()));
    auto pkey = PKey::readPrivateKey(privateKeyBio);
    if (!pkey) {
        return {};
    }
    Bio pemBio;
    // No cipher and no pass phrase are given, so the PKCS#8 output is unencrypted.
    if (PEM_write_bio_PKCS8PrivateKey(pemBio, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bioContents(pemBio);
}

} // namespace TWC::EncryptionHelper
