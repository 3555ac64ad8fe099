// The default RSA engine is the one OpenSSL 3 still exposes through its engine interface;
// asking for it is deprecated, and this must come before the first OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "encryption/clientsideencryption.h"

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "encryption/encryptionhelper.h"
#include "encryption/wordlist.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSslConfiguration>
#include <QWidget>

#include <libp11.h>

#include <openssl/engine.h>

#include "encryption/clientsideencryption_p.h"

namespace TWC {

namespace {

    QString translated(const char *text)
    {
        return QCoreApplication::translate("TWC::ClientSideEncryption", text);
    }

    std::optional<QString> askMnemonicWithDialog(const QString &label, const QString &previousText)
    {
        QInputDialog dialog;
        dialog.setWindowTitle(translated("Enter E2E passphrase"));
        dialog.setLabelText(label);
        dialog.setTextEchoMode(QLineEdit::Normal);
        dialog.setModal(true);
        if (!previousText.isEmpty()) {
            dialog.setTextValue(previousText);
        }
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.textValue();
    }

    std::optional<QString> askTokenPinWithDialog(QWidget *parent)
    {
        bool ok = false;
        //: Keep it shorter than the label "Enter Certificate USB Token PIN:".
        const auto pin = QInputDialog::getText(parent, translated("Input PIN code"),
            translated("Enter Certificate USB Token PIN:"), QLineEdit::Password, QString(), &ok,
            Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint, Qt::ImhNone);
        if (!ok) {
            return std::nullopt;
        }
        return pin;
    }

    void warnTokenLoginFailedWithDialog(QWidget *parent)
    {
        QMessageBox::warning(parent, translated("Invalid PIN. Login failed"),
            translated("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try "
                       "again!"),
            QMessageBox::Ok);
    }

} // namespace

ClientSideEncryption::ClientSideEncryption()
{
    qRegisterMetaType<QHash<QString, TWC::VantorySslCertificate>>("QHash<QString,TWC::VantorySslCertificate>");
    setUserPrompts({});
}

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const QSharedPointer<Account> &account)
{
    _account = account;
}

QSharedPointer<Account> ClientSideEncryption::account() const
{
    return _account.toStrongRef();
}

void ClientSideEncryption::setUserPrompts(const UserPrompts &prompts)
{
    _prompts = prompts;
    if (!_prompts.askMnemonic) {
        _prompts.askMnemonic = askMnemonicWithDialog;
    }
    if (!_prompts.askTokenPin) {
        _prompts.askTokenPin = askTokenPinWithDialog;
    }
    if (!_prompts.warnTokenLoginFailed) {
        _prompts.warnTokenLoginFailed = warnTokenLoginFailedWithDialog;
    }
}

// ---- state ----------------------------------------------------------------------------------

bool ClientSideEncryption::isInitialized() const
{
    // With the key on a token the account stays set up while the key is out of reach for now:
    // its encrypted folders wait for the token (their runs fail and say why) instead of being
    // taken for folders this device cannot sync, which would take them out of the sync.
    if (useTokenBasedEncryption()) {
        return true;
    }
    // A mnemonic alone is not enough: encrypting needs the certificate and decrypting the
    // key, so the account counts as set up only with all three.
    return !_mnemonic.isEmpty() && !_encryptionCertificate.getPrivateKeyData().isEmpty()
        && !_encryptionCertificate.getCertificate().isNull();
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

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    // Not a lookup on the token: after a token reset the lookup fails until the token is
    // opened again, and meanwhile the account still uses its token (and its padding).
    return _encryptionCertificate.hasHardwareKey() || tokenCertificateRegistered();
}

bool ClientSideEncryption::tokenCertificateRegistered() const
{
    // The fingerprint the account keeps is saved only once a set-up registered the chosen
    // certificate, and goes when the keys are forgotten. Without a record of its own (the
    // token waits for its PIN, or was not found at the last opening), the account still uses
    // that certificate's key on the token.
    if (!_encryptionCertificate.getCertificate().isNull()) {
        return false;
    }
    const auto acc = account();
    return acc && acc->enforceUseHardwareTokenEncryption() && !acc->encryptionCertificateFingerprint().isEmpty();
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getSslPublicKey();
}

QByteArray ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.getPrivateKeyData();
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

QSslCertificate ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _encryptionCertificate;
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    for (const auto &certificate : _otherCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint) {
            return certificate;
        }
    }
    return {};
}

CertificateInformation ClientSideEncryption::getTokenCertificateByFingerprint(const QByteArray &fingerprint) const
{
    return getCertificateInformationByFingerprint(fingerprint);
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    if (tokenCertificateRegistered()) {
        return account()->encryptionCertificateFingerprint();
    }
    return _encryptionCertificate.sha256Fingerprint();
}

bool ClientSideEncryption::isOwnCertificate(const QByteArray &fingerprint) const
{
    if (!getCertificateInformationByFingerprint(fingerprint).getCertificate().isNull()) {
        return true;
    }
    return !fingerprint.isEmpty() && tokenCertificateRegistered() && account()->encryptionCertificateFingerprint() == fingerprint;
}

CertificateInformation ClientSideEncryption::makeCertificateRecord(QSslCertificate &&certificate) const
{
    const auto type = useTokenBasedEncryption() ? CertificateInformation::CertificateType::HardwareCertificate
                                                : CertificateInformation::CertificateType::SoftwareVantoryCertificate;
    return CertificateInformation(type, _encryptionCertificate.getPrivateKeyData(), std::move(certificate));
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    _encryptionCertificate = makeCertificateRecord(QSslCertificate(certificate));
}

void ClientSideEncryption::setEncryptionCertificate(const CertificateInformation &certificateInfo)
{
    // Equal records compare only the certificates: a new key with the same certificate
    // must still be taken.
    if (_encryptionCertificate == certificateInfo
        && _encryptionCertificate.getPrivateKeyData() == certificateInfo.getPrivateKeyData()
        && _encryptionCertificate.getPkcs11PrivateKey() == certificateInfo.getPkcs11PrivateKey()) {
        return;
    }
    const bool neededMigration = userCertificateNeedsMigration();
    _encryptionCertificate = certificateInfo;
    emit canEncryptChanged();
    emit canDecryptChanged();
    if (neededMigration != userCertificateNeedsMigration()) {
        emit userCertificateNeedsMigrationChanged();
    }
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    return ENGINE_get_default_RSA();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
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

void ClientSideEncryption::generateMnemonic()
{
    const auto words = WordList::getRandomWords(12);
    if (words.size() != 12) {
        // Never protect a key with a pass phrase made of unset random bytes.
        qCWarning(lcCse) << "Could not draw the words of a new mnemonic";
        return;
    }
    setMnemonic(words.join(QLatin1Char(' ')));
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !_encryptionCertificate.getPrivateKeyData().isEmpty() || !_encryptionCertificate.getCertificate().isNull()
        || !_mnemonic.isEmpty() || _usbTokenInformation.isSetup() || _encryptionCertificate.sensitiveDataRemaining();
}

// ---- initialisation -------------------------------------------------------------------------

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    auto acc = account();
    if (!acc || !acc->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        emit initializationFinished(false);
        return;
    }
    _invalidCertificateFetches = 0;

    if (acc->enforceUseHardwareTokenEncryption()) {
        addExtraRootCertificates();
        if (_usbTokenInformation.isSetup()) {
            // Not held across the set-up: the account may be removed while its PIN is asked.
            acc.reset();
            initializeHardwareTokenEncryption(settingsDialog);
        } else if (acc->e2eEncryptionKeysGenerationAllowed() && acc->askUserForMnemonic()) {
            emit startingDiscoveryEncryptionUsbToken();
            auto watcher = new QFutureWatcher<void>(this);
            // The settings page may be closed before the search ends: then the questions
            // that follow get no parent.
            const QPointer<QWidget> settingsPage(settingsDialog);
            connect(watcher, &QFutureWatcher<void>::finished, this, [this, settingsPage, watcher] {
                // The account, with this object and the watcher, may be removed while the
                // set-up asks for the PIN.
                const QPointer<ClientSideEncryption> self(this);
                completeHardwareTokenInitialization(settingsPage.data());
                if (!self) {
                    return;
                }
                watcher->deleteLater();
                emit finishedDiscoveryEncryptionUsbToken();
            });
            watcher->setFuture(_usbTokenInformation.searchForCertificates(acc));
        } else {
            emit initializationFinished(false);
        }
        return;
    }

    fetchCertificateFromKeyChain();
}

void ClientSideEncryption::failedToInitialize()
{
    forgetSensitiveData();
    emit initializationFinished(false);
}

// ---- forgetting ------------------------------------------------------------------------------

void ClientSideEncryption::forgetSensitiveData()
{
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    forgetKeys(false);
}

void ClientSideEncryption::forgetStoredKeys()
{
    // The account goes: what it left in the keychain must go with it, also when this
    // process never read it into memory.
    forgetKeys(true);
}

void ClientSideEncryption::forgetKeys(bool withPublicKey)
{
    const auto acc = account();
    if (!acc || !acc->credentials()) {
        return;
    }

    deleteOwnEntry(e2eKeychain::privateKeySuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
    deleteOwnEntry(e2eKeychain::certificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
    deleteOwnEntry(e2eKeychain::mnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);
    if (withPublicKey) {
        deleteOwnEntry(e2eKeychain::publicKeySuffix, &ClientSideEncryption::handlePublicKeyDeleted);
    }

    _usbTokenInformation.setSha256Fingerprint({});
    acc->setEncryptionCertificateFingerprint({});
    // A PIN question planned or declined was for the certificate forgotten now: the next
    // set-up asks for the one chosen then.
    _pinQuestion = PinQuestion::None;
    dropTokenSession();
    emit canDecryptChanged();
    emit canEncryptChanged();
    emit userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::dropTokenSession()
{
    // A record copied elsewhere keeps the session it points into until it goes itself.
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    _tokenSession.reset();
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        emit sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:" << (_encryptionCertificate.getPrivateKeyData().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:" << (_encryptionCertificate.getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

void ClientSideEncryption::addExtraRootCertificates()
{
    qCInfo(lcCse) << "existing CA certificates";
    const auto certificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &certificate : certificates) {
        qCInfo(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
    }
}

} // namespace TWC

#include "moc_clientsideencryption.cpp"
