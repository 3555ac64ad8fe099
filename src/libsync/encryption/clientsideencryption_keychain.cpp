// The account's key material in the platform keychain: the read chain that starts every
// initialisation in software, the writes, and the deletions of forgetting.

#include "encryption/clientsideencryption.h"

#include "account/account.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainseam.h"
#include "encryption/encryptionhelper.h"

#include <qt6keychain/keychain.h>

#include "encryption/clientsideencryption_p.h"

namespace TWC {

namespace {

    // Failed is kept apart from Missing so that a keychain that cannot answer never leads to
    // deleting or replacing stored keys.
    enum class ReadOutcome { Found, Missing, Failed };

    // Empty data counts as a missing entry; an error other than "not found" means the
    // keychain could not tell, which is not the same as the entry being absent.
    ReadOutcome outcomeOf(QKeychain::ReadPasswordJob *job, bool text)
    {
        // `text` picks the payload to test: the mnemonic is read as text, the certificate, public
        // key and private key as binary.
        switch (job->error()) {
        case QKeychain::NoError:
            return (text ? job->textData().isEmpty() : job->binaryData().isEmpty()) ? ReadOutcome::Missing
                                                                                      : ReadOutcome::Found;
        case QKeychain::EntryNotFound:
            return ReadOutcome::Missing;
        default:
            return ReadOutcome::Failed;
        }
    }

    // An entry that is already absent counts as deleted, so forgetting twice, or forgetting
    // entries never written, still completes.
    bool deletionDone(QKeychain::Job *job)
    {
        return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    }

    QString sharingKey(const QSharedPointer<Account> &account, const QString &userId)
    {
        // The user id takes the place that the account id has in ownKeychainKey(), and both
        // suffixes are appended to it, so these entries never collide with the account's own
        // certificate entry.
        return AbstractCredentials::keychainKey(account->url().toString(),
            userId + QLatin1String(e2eKeychain::certificateSuffix) + QLatin1String(e2eKeychain::sharingSuffix), userId);
    }

    // Whether a certificate names the user it is kept for.
    bool namesUser(const QSslCertificate &certificate, const QString &userId)
    {
        // The common name must be exactly one value equal to the user id; a missing, different or
        // multi-valued name fails.
        return !certificate.isNull() && certificate.subjectInfo(QSslCertificate::CommonName) == QStringList{userId};
    }

} // namespace

QString ClientSideEncryption::ownKeychainKey(const char *suffix) const
{
    const auto acc = account();
    if (!acc) {
        return {};
    }
    // Without credentials the user part is empty and the key rests on the suffix, the URL and the
    // account id.
    const QString user = acc->credentials() ? acc->credentials()->user() : QString();
    return AbstractCredentials::keychainKey(acc->url().toString(), user + QLatin1String(suffix), acc->id());
}

void ClientSideEncryption::readOwnEntry(const char *suffix, void (ClientSideEncryption::*handler)(QKeychain::Job *))
{
    // Insecure fallback is off, so without a working keychain the job fails instead of storing the
    // entry elsewhere.
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(ownKeychainKey(suffix));
    job->setProperty("account", QVariant::fromValue(account()));
    connect(job, &QKeychain::Job::finished, this, handler);
    KeychainSeam::start(job);
}

void ClientSideEncryption::writeOwnEntry(const char *suffix, const QByteArray &binary, const QString &text,
    std::function<void(bool ok)> done)
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(ownKeychainKey(suffix));
    // A null text selects binary data; callers pass QString() for binary entries, and
    // writeMnemonic() never passes null, so the mnemonic is always stored as text.
    if (text.isNull()) {
        job->setBinaryData(binary);
    } else {
        job->setTextData(text);
    }
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finished) {
        if (finished->error() != QKeychain::NoError) {
            qCWarning(lcCse) << "Could not write to the keychain:" << finished->errorString();
        }
        // `done` runs once per job, with false for any keychain error.
        done(finished->error() == QKeychain::NoError);
    });
    KeychainSeam::start(job);
}

void ClientSideEncryption::deleteOwnEntry(const char *suffix, void (ClientSideEncryption::*handler)(QKeychain::Job *))
{
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(ownKeychainKey(suffix));
    connect(job, &QKeychain::Job::finished, this, handler);
    KeychainSeam::start(job);
}

void ClientSideEncryption::keychainReadFailed(QKeychain::Job *job)
{
    // A locked or unreachable keychain proves nothing about the entries: deleting them now
    // (and later writing new ones) could destroy the only copy of a working key. The run
    // ends; what was read so far is dropped from memory only.
    qCWarning(lcCse) << "The keychain could not be read, end-to-end encryption stays off for now:" << job->errorString();
    // The mnemonic is read last and set only on success, so the certificate record, with any
    // private key set on it, is everything this run could have loaded.
    _encryptionCertificate.clear();
    emit canEncryptChanged();
    emit canDecryptChanged();
    // The argument is isNewMnemonicGenerated: no new mnemonic was made.
    emit initializationFinished(false);
}

void ClientSideEncryption::startOver()
{
    // Forgetting first keeps material half-read from the keychain from mixing with what the server
    // returns.
    forgetSensitiveData();
    getPublicKeyFromServer();
}

// ---- the read chain --------------------------------------------------------------------------

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    // Read chain: certificate (or, when missing, the public key), then private key, then mnemonic,
    // then checkServerHasSavedKeys(). A failed read at any step ends the run through
    // keychainReadFailed().
    readOwnEntry(e2eKeychain::certificateSuffix, &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    readOwnEntry(e2eKeychain::publicKeySuffix, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    switch (outcomeOf(job, false)) {
    case ReadOutcome::Failed:
        keychainReadFailed(job);
        return;
    case ReadOutcome::Missing:
        fetchPublicKeyFromKeyChain();
        return;
    case ReadOutcome::Found:
        break;
    }
    _encryptionCertificate = makeCertificateRecord(QSslCertificate(job->binaryData(), QSsl::Pem));
    // An entry whose PEM does not parse counts as missing and falls back to the public-key entry.
    if (_encryptionCertificate.getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    readOwnEntry(e2eKeychain::privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    switch (outcomeOf(job, false)) {
    case ReadOutcome::Failed:
        keychainReadFailed(job);
        return;
    case ReadOutcome::Missing:
        // Neither certificate nor public key is stored: the keys are fetched from the server
        // instead.
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Found:
        break;
    }
    // Parsed only to see whether the entry holds an RSA public key in PEM; an unparsable one is
    // handled like a missing one.
    const QSslKey publicKey(job->binaryData(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    if (publicKey.isNull()) {
        getPublicKeyFromServer();
        return;
    }
    readOwnEntry(e2eKeychain::privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    switch (outcomeOf(job, false)) {
    case ReadOutcome::Failed:
        keychainReadFailed(job);
        return;
    case ReadOutcome::Missing:
        // A certificate without its private key is of no use: everything is forgotten and the keys
        // come from the server.
        startOver();
        return;
    case ReadOutcome::Found:
        break;
    }
    // The stored bytes are set as they are; they are not parsed at this step.
    _encryptionCertificate.setPrivateKeyData(job->binaryData());
    qCInfo(lcCse) << "Private key fetched from keychain";
    readOwnEntry(e2eKeychain::mnemonicSuffix, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    switch (outcomeOf(job, true)) {
    case ReadOutcome::Failed:
        keychainReadFailed(job);
        return;
    case ReadOutcome::Missing:
        startOver();
        return;
    case ReadOutcome::Found:
        break;
    }
    setMnemonic(job->textData());
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    // All entries were found; the server is now asked whether it holds the keys too.
    checkServerHasSavedKeys();
}

// ---- other users' certificates ---------------------------------------------------------------

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto acc = account();
    if (!acc) {
        // Without an account a null certificate is emitted, so a caller waiting on the signal
        // still gets an answer.
        emit certificateFetchedFromKeychain(QSslCertificate());
        return;
    }
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(sharingKey(acc, userId));
    job->setProperty("account", QVariant::fromValue(acc));
    // The user id travels on the job, since the handler gets only the job back.
    job->setProperty("userId", userId);
    connect(job, &QKeychain::Job::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    KeychainSeam::start(job);
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    // Any outcome but Found, a keychain failure included, yields a null certificate.
    const auto data = outcomeOf(job, false) == ReadOutcome::Found ? job->binaryData() : QByteArray();
    QSslCertificate certificate(data, QSsl::Pem);
    const auto userId = job->property("userId").toString();
    // A stored certificate that names another user is handled as if none were stored.
    if (!certificate.isNull() && !namesUser(certificate, userId)) {
        qCWarning(lcCse) << "The stored certificate of" << userId << "names somebody else; not used";
        certificate = QSslCertificate();
    }
    emit certificateFetchedFromKeychain(certificate);
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const auto acc = account();
    // Nothing is stored without an account or for a certificate that does not name the user, but
    // certificateWriteComplete is still emitted so the caller goes on.
    if (!acc || !namesUser(certificate, userId)) {
        qCWarning(lcCse) << "Not storing a certificate that does not name" << userId;
        emit certificateWriteComplete(certificate);
        return;
    }
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(sharingKey(acc, userId));
    job->setBinaryData(certificate.toPem());
    connect(job, &QKeychain::Job::finished, this, [this, certificate](QKeychain::Job *finished) {
        if (finished->error() == QKeychain::NoError) {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
        // Emitted whether or not the write succeeded; only success is logged.
        emit certificateWriteComplete(certificate);
    });
    KeychainSeam::start(job);
}

// ---- writes of the own entries ---------------------------------------------------------------

void ClientSideEncryption::writePrivateKey()
{
    // A failed write is only logged; the key stays in memory.
    writeOwnEntry(e2eKeychain::privateKeySuffix, _encryptionCertificate.getPrivateKeyData(), QString(), [](bool ok) {
        if (ok) {
            qCInfo(lcCse) << "Private key stored in keychain";
        }
    });
}

void ClientSideEncryption::writeCertificate()
{
    writeOwnEntry(e2eKeychain::certificateSuffix, _encryptionCertificate.getCertificate().toPem(), QString(), [](bool ok) {
        if (ok) {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
    });
}

void ClientSideEncryption::writeMnemonic(std::function<void()> onSuccess)
{
    // A null mnemonic is written as an empty string, which keeps writeOwnEntry() on its text path.
    writeOwnEntry(e2eKeychain::mnemonicSuffix, {}, _mnemonic.isNull() ? QStringLiteral("") : _mnemonic,
        [this, onSuccess = std::move(onSuccess)](bool ok) {
            if (!ok) {
                // A failed mnemonic write ends the set-up through failedToInitialize(), and
                // onSuccess is not run.
                failedToInitialize();
                return;
            }
            if (onSuccess) {
                onSuccess();
            }
        });
}

// ---- deletions -------------------------------------------------------------------------------

void ClientSideEncryption::handlePrivateKeyDeleted(QKeychain::Job *incoming)
{
    // On failure neither privateKeyDeleted nor the completeness check runs, so forgetting does not
    // report itself done.
    if (!deletionDone(incoming)) {
        qCWarning(lcCse) << "Private key could not be deleted:" << incoming->errorString();
        return;
    }
    // Forgetting cleared the record already; a set-up since then made the one held now.
    qCDebug(lcCse) << "Private key successfully deleted from keychain.";
    emit privateKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(QKeychain::Job *incoming)
{
    if (!deletionDone(incoming)) {
        qCWarning(lcCse) << "Certificate could not be deleted:" << incoming->errorString();
        return;
    }
    // Forgetting cleared the record already; a set-up since then made the one held now.
    qCDebug(lcCse) << "Certificate successfully deleted from keychain.";
    emit certificateDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(QKeychain::Job *incoming)
{
    if (!deletionDone(incoming)) {
        qCWarning(lcCse) << "Mnemonic could not be deleted:" << incoming->errorString();
        return;
    }
    qCDebug(lcCse) << "Mnemonic successfully deleted from keychain. Clearing.";
    // The in-memory mnemonic is cleared only once its keychain entry is gone.
    setMnemonic(QString());
    emit mnemonicDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handlePublicKeyDeleted(QKeychain::Job *incoming)
{
    if (!deletionDone(incoming)) {
        qCWarning(lcCse) << "Public key could not be deleted:" << incoming->errorString();
        return;
    }
    // Unlike the other three deletions, this one does not call checkAllSensitiveDataDeleted().
    emit publicKeyDeleted();
}

} // namespace TWC
