#pragma once

#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "encryption/vantorysslcertificate.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

#include <openssl/types.h>

class QJsonDocument;
class QWidget;

namespace QKeychain {
class Job;
}

namespace TWC {

class Account;
class PKey;
class TokenSession;

// The account's end-to-end encryption keys: its certificate, the private key that belongs
// to it (PEM bytes in software, or a key on a hardware token), and the mnemonic that
// protects the private key on the server. One per account, owned by it and bound to it
// right after the account is created; lives as long as the account.
//
// Initialisation reads the material from the keychain, else fetches it from the server
// (asking the user for the mnemonic), else makes a new key pair that the server signs.
// Forgetting drops it from memory and the keychain; the copies on the server stay.
class TWC_SYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
            userCertificateNeedsMigrationChanged)
public:
    // How an asymmetric operation failed: a token error after which the token session is
    // re-opened and the operation may run once more, or anything else.
    enum class EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    // What the user is asked while keys are set up. The default shows dialogs; tests answer
    // through their own functions. No answer (nullopt) means the user cancelled.
    struct UserPrompts
    {
        // The label holds user and account names, already HTML-escaped; `previousText` is
        // what the user typed last time (a mnemonic that did not unlock the key).
        std::function<std::optional<QString>(const QString &label, const QString &previousText)> askMnemonic;
        std::function<std::optional<QString>(QWidget *parent)> askTokenPin;
        std::function<void(QWidget *parent)> warnTokenLoginFailed;
    };

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    void setAccount(const QSharedPointer<Account> &account);

    // Replaces the prompts as a whole; a missing function keeps its dialog.
    void setUserPrompts(const UserPrompts &prompts);

    // Keys are set up on this device: the key is on a token (also while the token waits for
    // its PIN or is out for a moment, see useTokenBasedEncryption()), or the mnemonic, the
    // private key and the certificate are all known.
    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;

    // The key of the current certificate lives on a hardware token, whether or not the token
    // session still works (a token pulled and put back has to be opened again), or, with no
    // current certificate, the account registered a certificate on a token that is not open
    // now (its PIN is not known, or it was not found).
    [[nodiscard]] bool useTokenBasedEncryption() const;
    // RSA padding for key encryption: PKCS#1 v1.5 on a token (1), OAEP otherwise (4).
    [[nodiscard]] int paddingMode() const;

    [[nodiscard]] QSslKey getPublicKey() const;
    [[nodiscard]] QByteArray getPrivateKey() const;
    void setPrivateKey(const QByteArray &privateKey);
    [[nodiscard]] QSslCertificate getCertificate() const;
    [[nodiscard]] const CertificateInformation &getCertificateInformation() const;
    [[nodiscard]] CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    [[nodiscard]] CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;
    // The current certificate's, or while the token is not open the registered one's.
    [[nodiscard]] QByteArray certificateSha256Fingerprint() const;
    // One of the account's own certificates: a record of it, or while the token is not open
    // the certificate the account registered.
    [[nodiscard]] bool isOwnCertificate(const QByteArray &fingerprint) const;
    [[nodiscard]] QString getMnemonic() const { return _mnemonic; }
    // Keeps the private key and the mode; emits nothing.
    void setCertificate(const QSslCertificate &certificate);
    void setEncryptionCertificate(const CertificateInformation &certificateInfo);

    // The choice of certificate on a hardware token.
    ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    [[nodiscard]] ENGINE *sslEngine() const;

    // True for the OpenSSL error texts after which a token session must be re-opened.
    [[nodiscard]] static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    // Signing and checking folder metadata with detached CMS signatures, and the round trip
    // that proves a key pair before it is used (clientsideencryption_cms.cpp). Signing with a
    // key on a token whose session has ended opens the token again once, as the other
    // operations with its key do.
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data);
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
        const QByteArray &data,
        const QVector<QByteArray> &certificatePems) const;
    [[nodiscard]] bool checkEncryptionIsWorking(const CertificateInformation &currentCertificate);

    // Whether the server signed `certificate` with the key whose PEM text is given.
    [[nodiscard]] bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;

    // The server's public key (PEM), kept once the own certificate proved to be signed by
    // it; empty before. Other users' certificates are trusted only when it signed them.
    [[nodiscard]] QByteArray serverPublicKey() const { return _serverPublicKey; }
    void setServerPublicKey(const QByteArray &serverPublicKeyPem);
    [[nodiscard]] bool isSignedByServer(const QSslCertificate &certificate) const;

    [[nodiscard]] bool sensitiveDataRemaining() const;

    void generateMnemonic();
    void failedToInitialize();

    // Keeps a PIN that logged in for a day.
    void cacheTokenPin(const QString &pin);

    // The token session was found ended (the token pulled and put back). With the PIN cached,
    // opens the token again in place, as initializeHardwareTokenEncryption(nullptr) does
    // without asking, and answers true: the operation may run once more. Without it, answers
    // false at once: the PIN question is a modal loop that must not run inside the job that
    // needs the token, so it is asked once, later, from the event loop (see
    // hardwareTokenNeedsPin()). Also false inside a set-up or another re-opening: those fail
    // on their own instead. When the token cannot be opened again the token session is let
    // go, but the chosen certificate is kept for the next set-up.
    [[nodiscard]] bool reopenTokenSession();

    // The token was found ended and its PIN is not known: a question for it is on its way or
    // open, or the user cancelled it. Operations with the token's key fail meanwhile; the
    // question is not asked again until the next set-up.
    [[nodiscard]] bool hardwareTokenNeedsPin() const { return _pinQuestion != PinQuestion::None; }
    // How many operations failed for want of the token's PIN; a sync run compares it at its
    // start and end to tell the user why encrypted folders failed. An operation with the key
    // that fails calls noteFailedOperation(), which counts it while the token needs its PIN.
    [[nodiscard]] quint64 missingPinFailures() const { return _missingPinFailures; }
    void noteFailedOperation();
    [[nodiscard]] static QString hardwareTokenNeedsPinMessage();

signals:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    void certificatesFetchedFromServer(const QHash<QString, TWC::VantorySslCertificate> &results);
    void certificateWriteComplete(const QSslCertificate &certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    void initialize(QWidget *settingsDialog);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();
    void forgetSensitiveData();
    // Forgetting for an account that goes away: all four own keychain entries are deleted,
    // whether or not anything was loaded from them.
    void forgetStoredKeys();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    void migrateCertificate();

private slots:
    void generateKeyPair();
    void encryptPrivateKey();
    void publicCertificateFetched(QKeychain::Job *incoming);
    void publicKeyFetched(QKeychain::Job *incoming);
    void publicKeyFetchedForUserId(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void handlePrivateKeyDeleted(QKeychain::Job *incoming);
    void handleCertificateDeleted(QKeychain::Job *incoming);
    void handleMnemonicDeleted(QKeychain::Job *incoming);
    void handlePublicKeyDeleted(QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writePrivateKey();
    void writeCertificate();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);
    void setMnemonic(const QString &mnemonic);

private:
    [[nodiscard]] QSharedPointer<Account> account() const;
    [[nodiscard]] bool tokenCertificateRegistered() const;
    [[nodiscard]] QString ownKeychainKey(const char *suffix) const;
    void readOwnEntry(const char *suffix, void (ClientSideEncryption::*handler)(QKeychain::Job *));
    void writeOwnEntry(const char *suffix, const QByteArray &binary, const QString &text,
        std::function<void(bool ok)> done);
    void deleteOwnEntry(const char *suffix, void (ClientSideEncryption::*handler)(QKeychain::Job *));
    // A keychain that could not be read: the run stops, and nothing stored is touched.
    void keychainReadFailed(QKeychain::Job *job);
    void startOver();
    void forgetKeys(bool withPublicKey);
    // Learns the server's public key on a run that found the keys elsewhere, then `done`.
    void fetchServerPublicKey(std::function<void()> done);
    void continueWithCertificateFromServer();

    void writeMnemonic(std::function<void()> onSuccess);
    void writeKeyPair(PKey keyPair, const QByteArray &csrContent);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    [[nodiscard]] std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    void checkServerHasSavedKeys();
    void checkUserKeyOnServer(const QString &keyType, std::function<void()> onSuccess,
        std::function<void(int statusCode)> onFailure);
    // With the server's public key: another user's certificate counts only when that key
    // signed it and it names the user.
    void filterUsersCertificates(const QHash<QString, QSslCertificate> &candidates);
    // How the token is opened: a set-up (asked for, with the user's choice at stake), a
    // re-opening in place with the cached PIN (never asks), or the re-opening that asks for
    // the PIN from the event loop.
    enum class TokenOpening { SetUp, ReopenWithCachedPin, ReopenAskingPin };
    void openHardwareToken(QWidget *settingsDialog, TokenOpening opening);
    void askTokenPinLater();
    void askTokenPinNow();
    void syncFoldersSoon();
    void sendPublicKey(TokenOpening opening);
    void saveCertificateIdentification();
    [[nodiscard]] CertificateInformation makeCertificateRecord(QSslCertificate &&certificate) const;
    void dropTokenSession();

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QVector<CertificateInformation> _otherCertificates;
    // The opened token, shared with the certificate records found through it.
    std::shared_ptr<TokenSession> _tokenSession;
    // Set while the token is opened (a set-up or a re-opening): no re-opening starts then.
    bool _openingToken = false;
    enum class PinQuestion { None, Pending, Declined };
    PinQuestion _pinQuestion = PinQuestion::None;
    quint64 _missingPinFailures = 0;
    UserPrompts _prompts;
    // How often the server's certificate failed the check against its own key in a row.
    int _invalidCertificateFetches = 0;
    QByteArray _serverPublicKey;
};

} // namespace TWC
