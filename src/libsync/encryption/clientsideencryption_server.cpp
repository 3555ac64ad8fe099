// The account's keys and the server's end-to-end-encryption API: the own certificate and
// its check against the server's key, the protected private key and the mnemonic that
// unlocks it, a new key pair with a certificate request, and other users' certificates.
//
// The requests get no parent: each holds its account, and one that ends after everybody
// else let go of the account takes this object down with it, which must not delete the
// request a second time as its child. The handlers are bound to this object and go with it.

#include "encryption/clientsideencryption.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "encryption/bio.h"
#include "encryption/certificatehandle.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"
#include "encryption/pkeyctx.h"
#include "encryption/signpublickeyapijob.h"
#include "encryption/storeprivatekeyapijob.h"
#include "ocs/jsonapijob.h"
#include "utility.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "encryption/clientsideencryption_p.h"

namespace TWC {

namespace {

    // After this many certificates in a row that the server's own key did not sign, the
    // run gives up instead of asking again for ever.
    constexpr int maxInvalidCertificateFetches = 2;

    // Reads the object under "ocs" and then "data". A level that is missing or is not an object
    // yields an empty object, so a caller that reads a field from it gets an empty string instead
    // of an error.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    }

    // The pass phrase: the words without blanks, in lower case.
    QString passphraseOf(const QString &mnemonic)
    {
        // Splits on single spaces and joins without a separator. For example, "Alpha beta  Gamma"
        // becomes "alphabetagamma". Only spaces are removed; tabs or line breaks stay in the pass
        // phrase.
        return mnemonic.split(QLatin1Char(' ')).join(QString()).toLower();
    }

    // Writes the key as PEM into a memory bio. With privateKey set, the private key is written
    // with no cipher and no password; otherwise only its public part is written. Any write failure
    // returns an empty array, and every caller treats that as failure.
    QByteArray pemOf(PKey &key, bool privateKey)
    {
        Bio bio;
        const int result = privateKey
            ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PUBKEY(bio, key);
        if (result != 1) {
            return {};
        }
        return bioContents(bio);
    }

    // Moves the certificate into an OpenSSL handle through its PEM text. Callers test the handle
    // for truth before they use it.
    CertificateHandle x509Of(const QSslCertificate &certificate)
    {
        Bio bio;
        const auto pem = certificate.toPem();
        BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
        return CertificateHandle::fromPem(bio);
    }

    // True only when the PEM parses as a public key, the certificate converts, and that key
    // verifies the certificate's signature. Every other path returns false.
    bool signedByKey(const QSslCertificate &certificate, const QByteArray &publicKeyPem)
    {
        Bio keyBio;
        BIO_write(keyBio, publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
        auto key = PKey::readPublicKey(keyBio);
        if (!key) {
            return false;
        }
        const auto x509 = x509Of(certificate);
        const bool valid = x509 && X509_verify(x509, key) == 1;
        // Clears OpenSSL's per-thread error queue so that a failed check leaves nothing behind for
        // a later, unrelated OpenSSL call to report.
        ERR_clear_error();
        return valid;
    }

} // namespace

// ---- the own certificate ----------------------------------------------------------------------

void ClientSideEncryption::getPublicKeyFromServer()
{
    // With the account gone, no request is sent and no signal is emitted, so nothing is told that
    // this run ended.
    const auto acc = account();
    if (!acc) {
        return;
    }
    qCInfo(lcCse) << "Retrieving public key from server";
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        // Looked up again, because the account may have been released while the request was in
        // flight.
        const auto acc = account();
        if (!acc) {
            return;
        }
        if (retCode == 200) {
            // The answer maps user ids to PEM certificates, and only the entry for the own DAV
            // user is read. A missing entry gives an empty string and a null certificate, which
            // the following validation rejects.
            const auto certificateText = ocsData(doc)
                                             .value(QLatin1String("public-keys"))
                                             .toObject()
                                             .value(acc->davUser())
                                             .toString();
            _encryptionCertificate = makeCertificateRecord(QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));
            qCInfo(lcCse) << "Found Public key, requesting Server Public Key. Public key:"
                          << _encryptionCertificate.sha256Fingerprint();
            fetchAndValidatePublicKeyFromServer();
        } else if (retCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            // A 404 means the account has no certificate yet. A new key pair is made only with the
            // account's consent.
            if (!acc->e2eEncryptionKeysGenerationAllowed()) {
                qCInfo(lcCse) << "User did not allow E2E keys generation.";
                failedToInitialize();
                return;
            }
            generateKeyPair();
        } else {
            qCWarning(lcCse) << "Error while requesting public key: " << retCode;
            failedToInitialize();
        }
    });
    job->start();
}

// Fetches the server's key and checks that it signed the own certificate. On success the count of
// failures resets and the key is kept. Then either the protected private key is fetched and
// unlocked, or the freshly generated key is protected and uploaded.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    qCInfo(lcCse) << "Retrieving public key from server";
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << retCode;
            failedToInitialize();
            return;
        }
        const auto serverPublicKey = ocsData(doc).value(QLatin1String("public-key")).toString().toLatin1();
        if (checkServerPublicKeyValidity(serverPublicKey)) {
            _invalidCertificateFetches = 0;
            setServerPublicKey(serverPublicKey);
            // An empty private key means the certificate came from the server in
            // getPublicKeyFromServer. A non-empty one was set by generateKeyPair and still has to
            // be wrapped and uploaded.
            if (_encryptionCertificate.getPrivateKeyData().isEmpty()) {
                qCInfo(lcCse) << "Public key is valid, fetching the private key from the server";
                getPrivateKeyFromServer();
            } else {
                encryptPrivateKey();
            }
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // With the limit at 2, the first and second mismatches (counter 1 and 2) start over from
        // getPublicKeyFromServer, and the third (counter 3) fails. The counter resets only on a
        // successful check.
        if (++_invalidCertificateFetches > maxInvalidCertificateFetches) {
            // The server keeps answering with the same certificate: asking again is futile.
            failedToInitialize();
            return;
        }
        // The data gathered so far is dropped before the whole run restarts from the own
        // certificate.
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
    job->start();
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    // A null or unparsable own certificate is logged apart from a signature mismatch. Both give
    // false.
    const auto x509 = x509Of(_encryptionCertificate.getCertificate());
    if (!x509) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        ERR_clear_error();
        return false;
    }
    if (!signedByKey(_encryptionCertificate.getCertificate(), serverPublicKeyString)) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

void ClientSideEncryption::setServerPublicKey(const QByteArray &serverPublicKeyPem)
{
    // Kept as the PEM text it was given. isSignedByServer treats an empty value as "no server key
    // known".
    _serverPublicKey = serverPublicKeyPem;
}

bool ClientSideEncryption::isSignedByServer(const QSslCertificate &certificate) const
{
    // False until a validated server key has been stored, and false for a null certificate. The
    // short-circuit skips parsing in both cases.
    return !_serverPublicKey.isEmpty() && !certificate.isNull() && signedByKey(certificate, _serverPublicKey);
}

// ---- the protected private key ----------------------------------------------------------------

void ClientSideEncryption::getPrivateKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    qCInfo(lcCse) << "Retrieving private key from server";
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        if (retCode == 200) {
            // The wrapped key blob, copied into the deferred call so it outlives this answer.
            const auto key = ocsData(doc).value(QLatin1String("private-key")).toString().toLocal8Bit();
            // From the event loop: the passphrase question is a modal loop, which must not run
            // inside the request's answer.
            QTimer::singleShot(0, this, [this, key] { decryptPrivateKey(key); });
        } else if (retCode == 404) {
            // The certificate exists but its protected key does not. The run reports false and
            // clears nothing.
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
            emit initializationFinished(false);
        } else {
            qCWarning(lcCse) << "Error while requesting private key: " << retCode;
            emit initializationFinished(false);
        }
    });
    job->start();
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    // Runs from the event loop through the zero-delay timer in getPrivateKeyFromServer.
    if (!acc->askUserForMnemonic()) {
        // Keys made on another device wait for the mnemonic. Only the certificate the server
        // sent is known here, and it is public: it stays, so that the caller can tell the user
        // that the mnemonic is needed. Nothing secret was read or stored on this path.
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        emit initializationFinished(false);
        return;
    }

    // Missing credentials leave the user name blank in the prompt. The two arguments fill the
    // lowest-numbered markers in order: %2 gets the user name and %3 the account's display name.
    const QString userName = acc->credentials() ? acc->credentials()->user() : QString();
    const QString label = QCoreApplication::translate("TWC::ClientSideEncryption",
        "Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
                              .arg(Utility::escape(userName), Utility::escape(acc->displayName()));

    // Carries the last entry into the next prompt, so a mistyped mnemonic can be corrected instead
    // of typed again.
    QString previousText;
    while (true) {
        const auto typed = _prompts.askMnemonic(label, previousText);
        // An empty result means the user cancelled. That ends the run through failedToInitialize
        // rather than asking again.
        if (!typed) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        previousText = *typed;
        // Set before it is tested. It reaches the keychain only through writeMnemonic, after it
        // has unlocked the key.
        setMnemonic(*typed);

        const auto passphrase = passphraseOf(*typed);
        // One salt, taken from the blob itself, feeds three derivations. The current one is tried
        // first, then the two marked deprecated, so keys wrapped by older clients still open.
        const auto salt = EncryptionHelper::extractPrivateKeySalt(key);
        const auto sha256Key = EncryptionHelper::generatePassword(passphrase, salt);
        const auto sha1Key = EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt);
        const auto oldKey = EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);

        auto privateKey = EncryptionHelper::decryptPrivateKey(sha256Key, key);
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(sha1Key, key);
        }
        if (privateKey.isEmpty()) {
            privateKey = EncryptionHelper::decryptPrivateKey(oldKey, key);
        }
        // Stored even when empty, so a failed attempt does not leave a key from an earlier try in
        // the record.
        _encryptionCertificate.setPrivateKeyData(privateKey);

        // Decrypting to some bytes is not proof enough. checkEncryptionIsWorking must also confirm
        // that the key works with the certificate before anything is written to the keychain.
        if (!privateKey.isEmpty() && checkEncryptionIsWorking(_encryptionCertificate)) {
            writePrivateKey();
            writeCertificate();
            // The empty callback means nothing further waits on the mnemonic's write.
            writeMnemonic({});
            emit canEncryptChanged();
            emit canDecryptChanged();
            emit initializationFinished(false);
            return;
        }
        qCInfo(lcCse) << "The passphrase did not unlock the private key, asking again";
    }
}

// ---- a new key pair ----------------------------------------------------------------------------

void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    // An RSA key generator set to 2048 bits. Each setup step that fails ends the run.
    PKeyCtx ctx(EVP_PKEY_RSA);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    auto localKeyPair = PKey::generate(ctx);
    if (!localKeyPair) {
        qCWarning(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }

    // The unencrypted PEM goes into the record, and encryptPrivateKey later wraps and uploads it.
    const auto privateKeyPem = pemOf(localKeyPair, true);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    _encryptionCertificate.setPrivateKeyData(privateKeyPem);

    // A second export is read back into its own PKey. generateCSR signs the request with that key
    // while the generated pair supplies the public key.
    const auto secondPem = pemOf(localKeyPair, true);
    if (secondPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    qCDebug(lcCse) << "Key correctly generated";
    Bio readBack;
    BIO_write(readBack, secondPem.constData(), static_cast<int>(secondPem.size()));
    auto privateKey = PKey::readPrivateKey(readBack);

    // generateCSR draws a mnemonic only after a successful request. An empty mnemonic here means
    // the request failed before any words were drawn, or the drawing itself failed.
    auto [csrContent, keyPair] = generateCSR(std::move(localKeyPair), std::move(privateKey));
    if (_mnemonic.isEmpty()) {
        // No words could be drawn: a key without its protection must not go anywhere.
        failedToInitialize();
        return;
    }
    // The key travels in a shared pointer so the callback can be copied while it still owns the
    // key. mutable lets the callback move the key out when it runs.
    auto shared = std::make_shared<PKey>(std::move(keyPair));
    writeMnemonic([this, shared, csrContent = csrContent]() mutable {
        writeKeyPair(std::move(*shared), csrContent);
    });
}

// Builds a PKCS#10 request: version field 0, fixed subject fields, and a common name equal to the
// DAV user, which is empty if the account is gone. Every failure returns an empty request together
// with the key pair, so the caller keeps ownership of the key either way.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const auto acc = account();
    const QByteArray commonName = acc ? acc->davUser().toLocal8Bit() : QByteArray();
    const std::pair<const char *, QByteArray> subject[] = {
        {"C", QByteArrayLiteral("DE")},
        {"ST", QByteArrayLiteral("Baden-Wuerttemberg")},
        {"L", QByteArrayLiteral("Stuttgart")},
        {"O", QByteArrayLiteral("Vantory")},
        {"CN", commonName},
    };

    // Custom deleters free the request and the name on every return path.
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    const int versionResult = X509_REQ_set_version(request.get(), 0);
    if (versionResult != 1) {
        const auto error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0 << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        return {QByteArray(), std::move(keyPair)};
    }
    for (const auto &[field, value] : subject) {
        // Location -1 with set 0 appends each field as a new entry at the end, in the order of the
        // table above.
        if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_ASC,
                reinterpret_cast<const unsigned char *>(value.constData()), static_cast<int>(value.size()), -1, 0)
            != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return {QByteArray(), std::move(keyPair)};
        }
    }
    // The subject name is copied into the request, so the local name can still be freed by its own
    // pointer.
    if (X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return {QByteArray(), std::move(keyPair)};
    }
    // Signs with SHA-256 using the read-back private key. A result of zero or less means failure.
    if (X509_REQ_sign(request.get(), privateKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        return {QByteArray(), std::move(keyPair)};
    }
    Bio out;
    if (PEM_write_bio_X509_REQ(out, request.get()) <= 0) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        return {QByteArray(), std::move(keyPair)};
    }
    qCDebug(lcCse) << "CSR generated";
    // Words are drawn only once the request exists, and only if the account has none yet.
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    return {bioContents(out), std::move(keyPair)};
}

// Stores the private key, then the public key, in the keychain under the own entries, and only
// then sends the signing request. Any failure in this chain ends the run, and later steps are
// never reached.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csrContent)
{
    const auto privateKeyPem = pemOf(keyPair, true);
    if (privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    auto shared = std::make_shared<PKey>(std::move(keyPair));
    writeOwnEntry(e2eKeychain::privateKeySuffix, privateKeyPem, QString(), [this, shared, csrContent](bool ok) {
        if (!ok) {
            failedToInitialize();
            return;
        }
        qCInfo(lcCse) << "Private key stored in keychain";
        // The public PEM is derived from the same key only after the private one has been stored.
        const auto publicKeyPem = pemOf(*shared, false);
        if (publicKeyPem.isEmpty()) {
            qCWarning(lcCse) << "Could not read public key from bio.";
            failedToInitialize();
            return;
        }
        writeOwnEntry(e2eKeychain::publicKeySuffix, publicKeyPem, QString(), [this, shared, csrContent](bool ok) {
            if (!ok) {
                failedToInitialize();
                return;
            }
            qCInfo(lcCse) << "Public key stored in keychain";
            sendSignRequestCSR(std::move(*shared), csrContent);
        });
    });
}

// The server answers with a signed certificate. It is accepted only if it matches the generated
// key. The run then goes through fetchAndValidatePublicKeyFromServer, which checks the server's
// signature on it.
void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new SignPublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setCsr(csrContent);
    auto shared = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, this, [this, shared](const QJsonDocument &json, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while sending the certificate signing request:" << retCode;
            failedToInitialize();
            return;
        }
        const auto certificateText = ocsData(json).value(QLatin1String("public-key")).toString();
        _encryptionCertificate = makeCertificateRecord(QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));
        const auto x509 = x509Of(_encryptionCertificate.getCertificate());
        if (!x509 || X509_check_private_key(x509, *shared) != 1) {
            // Pops every queued OpenSSL error and logs it, so none of them is left on the queue.
            while (const auto error = ERR_get_error()) {
                qCWarning(lcCse) << ERR_lib_error_string(error);
            }
            failedToInitialize();
            return;
        }
        qCInfo(lcCse) << "received a valid certificate";
        fetchAndValidatePublicKeyFromServer();
    });
    job->start();
}

// Derives a secret from the mnemonic's pass phrase and a fresh 40-byte salt, wraps the private
// key's PEM with it, and uploads the result. An empty salt gives an empty secret, and an empty
// secret gives an empty wrap, so a failure at any stage ends in the single check that follows.
void ClientSideEncryption::encryptPrivateKey()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    // Normally generateCSR has already drawn the mnemonic. If not, one is drawn here, and the
    // second check catches a failed draw.
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    if (_mnemonic.isEmpty()) {
        failedToInitialize();
        return;
    }
    const auto passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";

    const auto salt = EncryptionHelper::generateRandom(40);
    const auto secretKey = salt.isEmpty() ? QByteArray() : EncryptionHelper::generatePassword(passphrase, salt);
    const auto wrapped = secretKey.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(secretKey, EncryptionHelper::privateKeyToPem(_encryptionCertificate.getPrivateKeyData()), salt);
    if (wrapped.isEmpty()) {
        qCWarning(lcCse) << "Could not protect the private key";
        failedToInitialize();
        return;
    }

    auto job = new StorePrivateKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    job->setPrivateKey(wrapped);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Store private key failed, return code:" << retCode;
            failedToInitialize();
            return;
        }
        // Local copies are written only after the server has accepted the wrapped key.
        writePrivateKey();
        writeCertificate();
        // The only place in this file that reports true. The signals wait until the mnemonic has
        // been written.
        writeMnemonic([this] {
            emit canEncryptChanged();
            emit canDecryptChanged();
            emit initializationFinished(true);
        });
    });
    job->start();
}

// ---- the keys still on the server --------------------------------------------------------------

void ClientSideEncryption::checkServerHasSavedKeys()
{
    // Only a 404 is taken to mean the key is gone from the server, and that ends the run through
    // failedToInitialize.
    const auto keyMissing = [this](int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
            return;
        }
        // No answer or a server error says nothing about the keys: keep them, and try
        // again with the next initialisation.
        qCWarning(lcCse) << "Could not check the keys on the server:" << statusCode;
        emit initializationFinished(false);
    };
    // The public key is checked first and the private key only after it succeeds. Either step's
    // failure goes to keyMissing with its status code.
    checkUserKeyOnServer(QStringLiteral("public-key"),
        [this, keyMissing] {
            checkUserKeyOnServer(QStringLiteral("private-key"),
                [this] {
                    if (_encryptionCertificate.getCertificate().isNull()) {
                        // The key came from the keychain without its certificate: take
                        // the server's, so the account is not left half set up.
                        continueWithCertificateFromServer();
                        return;
                    }
                    fetchServerPublicKey([this] {
                        emit canEncryptChanged();
                        emit canDecryptChanged();
                        emit initializationFinished(false);
                    });
                },
                keyMissing);
        },
        keyMissing);
}

// Fetches the own certificate from the server and adopts it only if it matches the private key
// already held, so a certificate for a different key is never paired with this one.
void ClientSideEncryption::continueWithCertificateFromServer()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &doc, int retCode) {
        const auto acc = account();
        if (!acc || retCode != 200) {
            qCWarning(lcCse) << "Could not fetch the own certificate:" << retCode;
            emit initializationFinished(false);
            return;
        }
        const auto text = ocsData(doc).value(QLatin1String("public-keys")).toObject().value(acc->davUser()).toString();
        const QSslCertificate certificate(text.toLocal8Bit(), QSsl::Pem);
        Bio keyBio;
        const auto keyPem = _encryptionCertificate.getPrivateKeyData();
        BIO_write(keyBio, keyPem.constData(), static_cast<int>(keyPem.size()));
        auto key = PKey::readPrivateKey(keyBio);
        const auto x509 = x509Of(certificate);
        // All three must hold: the stored PEM parses, the certificate converts, and the key
        // belongs to the certificate.
        const bool matches = key && x509 && X509_check_private_key(x509, key) == 1;
        ERR_clear_error();
        if (!matches) {
            qCWarning(lcCse) << "The server's certificate does not belong to the stored key";
            emit initializationFinished(false);
            return;
        }
        // Stored in memory first and then persisted through writeCertificate.
        setCertificate(certificate);
        writeCertificate();
        fetchServerPublicKey([this] {
            emit canEncryptChanged();
            emit canDecryptChanged();
            emit initializationFinished(false);
        });
    });
    job->start();
}

// The server's key is stored only if it signed the own certificate. done runs after every answer,
// whatever its status, but it never runs when the account is already gone.
void ClientSideEncryption::fetchServerPublicKey(std::function<void()> done)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    // Only the server's key tells whether another user's certificate in a folder's metadata
    // is genuine, so a run that found the keys in the keychain needs it as much as a first
    // set-up. Without it the keys still work for the user's own folders: a failure is only
    // logged.
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, done = std::move(done)](const QJsonDocument &doc, int retCode) {
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << retCode;
        } else {
            const auto serverPublicKey = ocsData(doc).value(QLatin1String("public-key")).toString().toLatin1();
            if (checkServerPublicKeyValidity(serverPublicKey)) {
                setServerPublicKey(serverPublicKey);
            } else {
                // A key that did not sign the own certificate cannot vouch for anybody else's.
                qCWarning(lcCse) << "Error invalid server public key";
            }
        }
        done();
    });
    job->start();
}

// Only the status code matters; the body is ignored. The handler captures the callbacks and not
// this object. With no account neither callback runs.
void ClientSideEncryption::checkUserKeyOnServer(const QString &keyType, std::function<void()> onSuccess,
    std::function<void(int statusCode)> onFailure)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + keyType);
    connect(job, &JsonApiJob::jsonReceived, this,
        [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const QJsonDocument &, int retCode) {
            if (retCode == 200) {
                onSuccess();
            } else {
                onFailure(retCode);
            }
        });
    job->start();
}

// ---- other users' certificates -----------------------------------------------------------------

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    const auto acc = account();
    if (!acc) {
        emit certificatesFetchedFromServer({});
        return;
    }
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    // The ids travel as a compact JSON array, percent-encoded into a "users" query. For example,
    // ids u1 and u2 become users=%5B%22u1%22%2C%22u2%22%5D.
    const auto ids = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
    QUrlQuery query;
    query.setQuery(QStringLiteral("users=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(ids))));
    job->addQueryParams(query);
    connect(job, &JsonApiJob::jsonReceived, this, [this, userIds](const QJsonDocument &doc, int retCode) {
        if (retCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            emit certificatesFetchedFromServer({});
            return;
        }
        if (retCode != 200) {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << retCode;
            emit certificatesFetchedFromServer({});
            return;
        }
        QHash<QString, QSslCertificate> candidates;
        const auto keys = ocsData(doc).value(QLatin1String("public-keys")).toObject();
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
            // Only ids that were asked for are kept. Extra entries in the answer are ignored, and
            // ids the answer lacks are simply absent from the result.
            if (userIds.contains(it.key())) {
                candidates.insert(it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem));
            }
        }
        filterUsersCertificates(candidates);
    });
    job->start();
}

// Keeps each certificate that names its user and is signed by the server's key. Each call fetches
// that key afresh rather than using the stored one. Every path emits certificatesFetchedFromServer
// exactly once, and empty input answers at once without a request.
void ClientSideEncryption::filterUsersCertificates(const QHash<QString, QSslCertificate> &candidates)
{
    const auto acc = account();
    if (!acc || candidates.isEmpty()) {
        emit certificatesFetchedFromServer({});
        return;
    }
    // A certificate the server hands out for somebody is only as good as its signature: the
    // server's own key must have signed it, for exactly that user.
    auto job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, candidates](const QJsonDocument &doc, int retCode) {
        QHash<QString, VantorySslCertificate> results;
        if (retCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << retCode;
            emit certificatesFetchedFromServer(results);
            return;
        }
        const auto serverKey = ocsData(doc).value(QLatin1String("public-key")).toString().toLatin1();
        for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
            const auto &certificate = it.value();
            // A null certificate means the PEM did not parse.
            if (certificate.isNull()) {
                continue;
            }
            // The common name must be exactly one entry equal to the user id. For example, a
            // certificate with common name "u2" offered for "u1" is dropped, and so is one with
            // two common names.
            if (certificate.subjectInfo(QSslCertificate::CommonName) != QStringList{it.key()}) {
                qCWarning(lcCse) << "The certificate for" << it.key() << "names somebody else; not used";
                continue;
            }
            // If the server's key does not parse, every candidate fails this check and the result
            // is empty.
            if (!signedByKey(certificate, serverKey)) {
                qCWarning(lcCse) << "The certificate for" << it.key() << "is not signed by the server; not used";
                continue;
            }
            results.insert(it.key(), VantorySslCertificate(certificate));
        }
        emit certificatesFetchedFromServer(results);
    });
    job->start();
}

} // namespace TWC
