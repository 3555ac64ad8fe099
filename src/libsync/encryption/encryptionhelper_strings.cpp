/*
 * Encrypts and decrypts short strings in two ways. The symmetric way uses AES-128-GCM and produces
 * base64(ciphertext+tag)|base64(iv). The asymmetric way uses the RSA key of a
 * CertificateInformation and produces base64. The public asymmetric functions wrap the internals
 * ones in a loop of at most two attempts. When the key sits on a hardware token whose session has
 * ended, or the internals report RetryOnError, the token is opened again through the
 * ClientSideEncryption engine and the call is repeated once with a fresh certificate record. A
 * FatalError ends the operation at once, and the engine is held through a QPointer because it may
 * be gone after reopening.
 */
#include "encryption/encryptionhelper.h"

#include "encryption/certificateinformation.h"
#include "encryption/cipherctx.h"
#include "encryption/encryptionhelper_p.h"
#include "encryption/pkey.h"
#include "encryption/pkeyctx.h"

#include <QPointer>

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace TWC::EncryptionHelper {

namespace {
    // Length in bytes of the GCM authentication tag, which is appended after the ciphertext on
    // encryption and split off again on decryption.
    constexpr int gcmTagLength = 16;
    // IV size for symmetric string encryption: each call draws a fresh random IV of this size and
    // sends it along in the output text.
    constexpr int stringIvLength = 16;
    constexpr int pkcs1Padding = RSA_PKCS1_PADDING;

    using AsymmetricResult = Result<QByteArray, ClientSideEncryption::EncryptionErrorType>;
    // The internals return FatalError when trying again cannot help, and RetryOnError when the
    // token reported a reset; the public wrappers then reopen the token and try once more.
    constexpr auto fatalError = ClientSideEncryption::EncryptionErrorType::FatalError;
    constexpr auto retryOnError = ClientSideEncryption::EncryptionErrorType::RetryOnError;

    // OAEP for every padding but PKCS#1 v1.5, with SHA-256 for the digest and for MGF1.
    bool setPadding(EVP_PKEY_CTX *ctx, int paddingMode, const QLoggingCategory &category())
    {
        // The padding mode has to be set before the OAEP digests, because OpenSSL accepts those
        // digest settings only once the context is in OAEP mode.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx, paddingMode) <= 0) {
            qCInfo(category) << "Error setting the encryption padding." << openSslErrorText();
            return false;
        }
        // PKCS#1 v1.5 takes no digest settings, so setup is complete here.
        if (paddingMode == pkcs1Padding) {
            return true;
        }
        if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting OAEP SHA 256" << openSslErrorText();
            return false;
        }
        if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting MGF1 padding" << openSslErrorText();
            return false;
        }
        return true;
    }

    // Debug output only: it says whether the account uses a hardware token and gives the SHA-256
    // fingerprint of the chosen certificate, never any key material.
    void logCertificateSource(const QLoggingCategory &category(), ClientSideEncryption &encryptionEngine,
        const CertificateInformation &selectedCertificate)
    {
        if (encryptionEngine.useTokenBasedEncryption()) {
            qCDebug(category) << "use certificate on hardware token" << selectedCertificate.sha256Fingerprint();
        } else {
            qCDebug(category) << "use certificate on software storage" << selectedCertificate.sha256Fingerprint();
        }
    }

    // The key of `certificate` is on the account's token, which cannot reach it now: the
    // record points into a session that has ended, or there is no record at all because the
    // token is not open (its PIN is not known yet, or it was not found at the last opening).
    bool tokenKeyOutOfReach(const ClientSideEncryption &engine, const CertificateInformation &certificate)
    {
        // Both callers reach here only after no key could be taken from the record, so a record
        // bound to a hardware key means that key's session is gone.
        if (certificate.hasHardwareKey()) {
            return true;
        }
        // A record without a certificate stands for the account's own one; it is out of reach when
        // the account works with a token but its own record holds no hardware key yet.
        return certificate.getCertificate().isNull() && engine.useTokenBasedEncryption()
            && !engine.getCertificateInformation().hasHardwareKey();
    }

    // The record of the same certificate once the account's token session is working again:
    // the session `certificate` points into has ended (the token was pulled and put back).
    // The token is opened again unless the account did so already since the record was
    // taken. Nothing when it cannot be opened again now: its PIN is not known (it is asked
    // later, never inside the operation), or the token is gone.
    std::optional<CertificateInformation> reopenedRecord(const QLoggingCategory &category(),
        const QPointer<ClientSideEncryption> &engine, const CertificateInformation &certificate)
    {
        // The engine was destroyed after the operation began, so there is nothing left to reopen.
        if (!engine) {
            return std::nullopt;
        }
        // The account's record still has no session, or points at the same ended session as
        // `certificate`, so nobody has reopened the token yet and it is done here. A different
        // session pointer means the account already reopened it, and only the record is refreshed.
        const auto *current = engine->getCertificateInformation().tokenSession();
        if (!current || current == certificate.tokenSession()) {
            // The QPointer is checked again right after reopening, since the engine may no longer
            // exist once reopenTokenSession returns.
            if (!engine->reopenTokenSession() || !engine) {
                qCWarning(category) << "the hardware token could not be opened again now";
                return std::nullopt;
            }
        }
        // Without a record the operation was for the account's own certificate.
        auto record = certificate.getCertificate().isNull()
            ? engine->getCertificateInformation()
            : engine->getCertificateInformationByFingerprint(certificate.sha256Fingerprint());
        // A refreshed record without a hardware key means the token is still unusable, for example
        // because it is not plugged in or does not hold this certificate.
        if (!record.hasHardwareKey()) {
            qCWarning(category) << "the hardware token could not be opened again; is it plugged in?";
            return std::nullopt;
        }
        return record;
    }
}

// Base64-encodes `data`, encrypts it under a fresh random IV of `ivLength` bytes and returns
// base64(ciphertext + 16-byte tag), then '|', then base64(iv); any failure returns an empty array.
// Example: 10 bytes of data become 16 base64 characters and so 16 bytes of GCM ciphertext. With
// the tag that is 32 bytes, or 44 base64 characters, plus '|' and 24 characters of IV, 69 in all.
QByteArray encryptBase64Text(const EVP_CIPHER *cipher, const QByteArray &key, int ivLength, const QByteArray &data, const char *initFailure)
{
    // A key of the wrong size would be read past its end, or leave part of the key unset.
    if (key.size() != EVP_CIPHER_get_key_length(cipher)) {
        qCInfo(lcCse) << "Error initialising key and iv" << "- the key has" << key.size() << "bytes";
        return {};
    }
    const auto iv = generateRandom(ivLength);
    if (iv.size() != ivLength) {
        return {};
    }

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher" << openSslErrorText();
        return {};
    }
    // The cipher is chosen first without key or IV so the GCM IV length can be changed; the second
    // init call below then loads key and IV.
    if (!EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << initFailure << openSslErrorText();
        return {};
    }
    // GCM works as a stream, so no block padding is wanted and the output is as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting iv length" << openSslErrorText();
        return {};
    }
    if (!EVP_EncryptInit_ex(ctx, nullptr, nullptr, unsignedData(key), unsignedData(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv" << openSslErrorText();
        return {};
    }

    // What gets encrypted is the base64 of the data, which is why decryptBase64Text base64-decodes
    // after decrypting.
    const auto plainText = data.toBase64();
    // The buffer is larger than the input to leave room, and it is trimmed to the bytes actually
    // written once finalising is done.
    QByteArray cipherText(plainText.size() + gcmTagLength, '\0');
    int length = 0;
    if (!EVP_EncryptUpdate(ctx, unsignedData(cipherText), &length, unsignedData(plainText), static_cast<int>(plainText.size()))) {
        qCInfo(lcCse) << "Error encrypting" << openSslErrorText();
        return {};
    }
    int finalLength = 0;
    // Final output goes right after what the update wrote; this step also computes the tag.
    if (1 != EVP_EncryptFinal_ex(ctx, unsignedData(cipherText) + length, &finalLength)) {
        qCInfo(lcCse) << "Error finalizing encryption" << openSslErrorText();
        return {};
    }
    cipherText.resize(length + finalLength);

    QByteArray tag(gcmTagLength, '\0');
    // The tag is only available after EncryptFinal_ex and is appended to the ciphertext before
    // encoding.
    if (1 != EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, gcmTagLength, unsignedData(tag))) {
        qCInfo(lcCse) << "Error getting the e2EeTag" << openSslErrorText();
        return {};
    }
    return QByteArray(cipherText + tag).toBase64() + '|' + iv.toBase64();
}

// Reverses encryptBase64Text: splits the text, cuts the trailing 16-byte tag off the ciphertext,
// decrypts, checks the tag and base64-decodes. A wrong key, altered text and malformed input all
// give an empty array, the same value that empty original data gives.
QByteArray decryptBase64Text(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &data, const char *initFailure)
{
    // Neither the key nor the text is logged: the text may be a wrapped private key and the
    // key unlocks it.
    qCInfo(lcCse) << "decryptStringSymmetric key:" << key.size() << "bytes, data:" << data.size() << "bytes";

    // The first part is read as base64 ciphertext with tag and the second as base64 IV, in the
    // order encryptBase64Text writes them; any further parts are ignored.
    const auto parts = splitCipherParts(data);
    if (parts.size() < 2) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    const auto cipherTextAndTag = QByteArray::fromBase64(parts.at(0));
    const auto iv = QByteArray::fromBase64(parts.at(1));
    qCInfo(lcCse) << "decryptStringSymmetric cipherTXT:" << cipherTextAndTag.size() << "bytes, IV:" << iv.size() << "bytes";

    if (key.size() != EVP_CIPHER_get_key_length(cipher)) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }
    // Fewer than 16 bytes cannot hold a tag; exactly 16 bytes is a tag with an empty ciphertext.
    if (cipherTextAndTag.size() < gcmTagLength) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    const auto cipherText = cipherTextAndTag.left(cipherTextAndTag.size() - gcmTagLength);
    // The last 16 bytes are the tag, and everything before them is ciphertext.
    auto tag = cipherTextAndTag.right(gcmTagLength);

    CipherCtx ctx;
    if (!ctx) {
        qCInfo(lcCse) << "Error creating cipher";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
        qCInfo(lcCse) << initFailure;
        return {};
    }
    // An empty IV is refused before its length reaches the cipher.
    if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
        qCInfo(lcCse) << "Error setting IV size";
        return {};
    }
    if (!EVP_DecryptInit_ex(ctx, nullptr, nullptr, unsignedData(key), unsignedData(iv))) {
        qCInfo(lcCse) << "Error initialising key and iv";
        return {};
    }

    // Decrypting GCM gives as many bytes as it takes in, so this buffer always has room to spare.
    QByteArray plainText(cipherText.size() + gcmTagLength, '\0');
    int length = 0;
    if (!EVP_DecryptUpdate(ctx, unsignedData(plainText), &length, unsignedData(cipherText), static_cast<int>(cipherText.size()))) {
        qCInfo(lcCse) << "Could not decrypt";
        return {};
    }
    // The expected tag must be set before the final call, which is the step that compares it.
    if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), unsignedData(tag))) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    int finalLength = 0;
    // Any change to key, IV, ciphertext or tag makes this fail, and the plaintext already written
    // is thrown away.
    if (1 != EVP_DecryptFinal_ex(ctx, unsignedData(plainText) + length, &finalLength)) {
        qCInfo(lcCse) << "Tag did not match!";
        return {};
    }
    plainText.resize(length + finalLength);
    // Undoes the base64 step applied before encryption.
    return QByteArray::fromBase64(plainText);
}

// AES-128-GCM with a 16-byte IV; the key must be exactly 16 bytes or the result is empty.
QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return encryptBase64Text(EVP_aes_128_gcm(), key, stringIvLength, data, "Error initializing context with aes_128");
}

// Same cipher as encryptStringSymmetric, and the IV length is read from the text itself.
QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return decryptBase64Text(EVP_aes_128_gcm(), key, data, "Error initialising context with aes 128");
}

// Encrypts raw bytes with the certificate's public key and returns them base64-encoded, or nothing
// on failure.
std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode,
    ClientSideEncryption &encryptionEngine,
    const QByteArray &binaryData)
{
    // With end-to-end encryption not set up nothing is tried, and the engine records the failed
    // operation.
    if (!encryptionEngine.isInitialized()) {
        encryptionEngine.noteFailedOperation();
        qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
        return {};
    }
    logCertificateSource(lcCseEncryption, encryptionEngine, selectedCertificate);

    // A copy: callers pass the account's own record, which opening the token again replaces,
    // and which goes with the account.
    auto certificate = selectedCertificate;
    // Held weakly so that losing the engine while the token is reopened is noticed before it is
    // used again.
    const QPointer<ClientSideEncryption> engine(&encryptionEngine);
    std::optional<QByteArray> encrypted;
    // At most two attempts. Example: the token is closed, so attempt 0 finds no public key and
    // skips ahead. Attempt 1 then reopens the token, takes the fresh record and encrypts. A
    // RetryOnError on attempt 0 leads to attempt 1 the same way, while a second RetryOnError ends
    // the loop with nothing.
    for (int attempt = 0; attempt < 2 && !encrypted; ++attempt) {
        if (attempt > 0) {
            auto reopened = reopenedRecord(lcCseEncryption, engine, certificate);
            if (!reopened) {
                qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
                return {};
            }
            certificate = std::move(*reopened);
        }
        auto publicKey = certificate.getEvpPublicKey();
        // Only on the first attempt is a missing key blamed on the token; otherwise the call goes
        // ahead with the key as it is.
        if (!publicKey && attempt == 0 && tokenKeyOutOfReach(*engine, certificate)) {
            qCInfo(lcCseEncryption) << "the hardware token is not open: retry encryption once it is";
            continue;
        }
        // The engine can be dereferenced here: on attempt 0 it is the caller's reference, and on
        // attempt 1 reopenedRecord has just checked it.
        const auto result = internals::encryptStringAsymmetric(*engine, publicKey, paddingMode, binaryData);
        if (result) {
            encrypted = *result;
        } else if (result.error() == fatalError) {
            qCWarning(lcCseEncryption) << "encrypt failed";
            return {};
        } else {
            qCInfo(lcCseEncryption) << "retry encryption after error";
        }
    }
    if (!encrypted) {
        qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
    }
    return encrypted;
}

// Decrypts base64 input with the certificate's private key and returns the plaintext
// base64-encoded, since the internals encode their output.
std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
    int paddingMode,
    ClientSideEncryption &encryptionEngine,
    const QByteArray &base64Data)
{
    if (!encryptionEngine.isInitialized()) {
        encryptionEngine.noteFailedOperation();
        qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
        return {};
    }
    logCertificateSource(lcCseDecryption, encryptionEngine, selectedCertificate);

    // A copy, as above.
    auto certificate = selectedCertificate;
    const QPointer<ClientSideEncryption> engine(&encryptionEngine);
    QByteArray decrypted;
    // An empty result counts as not yet decrypted, so it also leads to the second attempt.
    for (int attempt = 0; attempt < 2 && decrypted.isEmpty(); ++attempt) {
        if (attempt > 0) {
            auto reopened = reopenedRecord(lcCseDecryption, engine, certificate);
            if (!reopened) {
                qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
                return {};
            }
            certificate = std::move(*reopened);
        }
        auto privateKey = certificate.getEvpPrivateKey();
        // With no key and the token not to blame, another attempt cannot help, so the call stops
        // at once.
        if (!privateKey) {
            if (attempt == 0 && tokenKeyOutOfReach(*engine, certificate)) {
                // The key is not found once the token session has ended: the same as the
                // token reporting the reset itself.
                qCInfo(lcCseDecryption) << "the key is not on the token any more: retry decryption after error";
                continue;
            }
            qCWarning(lcCseDecryption) << "invalid private key handle";
            return {};
        }
        // The base64 input is decoded here, because the internals work on raw ciphertext.
        const auto result = internals::decryptStringAsymmetric(*engine, privateKey, paddingMode, QByteArray::fromBase64(base64Data));
        if (result) {
            decrypted = *result;
        } else if (result.error() == fatalError) {
            qCWarning(lcCseDecryption) << "decrypt failed";
            return {};
        } else {
            qCInfo(lcCseDecryption) << "retry decryption after error";
        }
    }
    if (decrypted.isEmpty()) {
        qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
        return {};
    }
    return decrypted;
}

namespace internals {

    // Makes one attempt with the given public key: builds a context through the engine's OpenSSL
    // engine, sets the padding, asks for the output size, encrypts and returns base64. Errors in
    // setup are always FatalError; only the two encrypt calls may turn into RetryOnError.
    Result<QByteArray, ClientSideEncryption::EncryptionErrorType> encryptStringAsymmetric(
        ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData)
    {
        auto ctx = PKeyCtx::forKey(publicKey, encryptionEngine.sslEngine());
        if (!ctx) {
            qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << static_cast<const void *>(publicKey)
                                    << static_cast<const void *>(encryptionEngine.sslEngine());
            return fatalError;
        }
        if (EVP_PKEY_encrypt_init(ctx) != 1) {
            qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << openSslErrorText();
            return fatalError;
        }
        if (!setPadding(ctx, paddingMode, lcCseEncryption)) {
            return fatalError;
        }

        // The token is opened again by the caller, before its second attempt: opening it here
        // as well would ask twice for a PIN that is not cached.
        const auto tokenResetOrFatal = [](const char *message) -> AsymmetricResult {
            const auto errorText = openSslErrorText();
            // A token reset is not logged as critical, because the caller reopens the token and
            // tries again.
            if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                return retryOnError;
            }
            qCCritical(lcCseEncryption) << message << errorText;
            return fatalError;
        };

        size_t outLength = 0;
        // A call with a null output buffer only reports how large the buffer must be.
        if (EVP_PKEY_encrypt(ctx, nullptr, &outLength, unsignedData(binaryData), static_cast<size_t>(binaryData.size())) != 1) {
            return tokenResetOrFatal("Error retrieving the size of the encrypted data");
        }
        QByteArray out(static_cast<qsizetype>(outLength), '\0');
        if (EVP_PKEY_encrypt(ctx, unsignedData(out), &outLength, unsignedData(binaryData), static_cast<size_t>(binaryData.size())) != 1) {
            return tokenResetOrFatal("Could not encrypt key.");
        }
        // The second call sets outLength to the bytes actually written, which can be fewer than
        // the size reported first.
        out.resize(static_cast<qsizetype>(outLength));
        return out.toBase64();
    }

    // Counterpart of the encryption above, working on raw ciphertext. Unlike encryption, a failed
    // size query here is always fatal; only the decryption itself may end in RetryOnError.
    Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(
        ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData)
    {
        auto ctx = PKeyCtx::forKey(privateKey, encryptionEngine.sslEngine());
        if (!ctx) {
            qCInfo(lcCseDecryption) << "Could not create the PKEY context." << openSslErrorText();
            return fatalError;
        }
        if (EVP_PKEY_decrypt_init(ctx) <= 0) {
            qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << openSslErrorText();
            return fatalError;
        }
        if (!setPadding(ctx, paddingMode, lcCseDecryption)) {
            return fatalError;
        }

        size_t outLength = 0;
        if (EVP_PKEY_decrypt(ctx, nullptr, &outLength, unsignedData(binaryData), static_cast<size_t>(binaryData.size())) <= 0) {
            qCInfo(lcCseDecryption) << "Could not determine the buffer length" << openSslErrorText();
            return fatalError;
        }
        QByteArray out(static_cast<qsizetype>(outLength), '\0');
        if (EVP_PKEY_decrypt(ctx, unsignedData(out), &outLength, unsignedData(binaryData), static_cast<size_t>(binaryData.size())) <= 0) {
            const auto errorText = openSslErrorText();
            // Only this step looks for a token reset, so a token removed during the size query
            // ends as FatalError.
            if (encryptionEngine.checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                return retryOnError;
            }
            qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
            return fatalError;
        }
        out.resize(static_cast<qsizetype>(outLength));
        // Encoded as base64 so the plaintext travels as text; the public wrapper passes it on
        // unchanged.
        return out.toBase64();
    }

} // namespace internals

} // namespace TWC::EncryptionHelper
