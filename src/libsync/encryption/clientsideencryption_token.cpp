// The account's key on a PKCS#11 hardware token: the token is opened with the user's PIN,
// the chosen certificate is tested and registered on the server, and the session is kept.

#include "encryption/clientsideencryption.h"

#include "account/account.h"
#include "encryption/bio.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"
#include "encryption/storepublickeyapijob.h"
#include "encryption/tokensession.h"

#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

#include <utility>

#include <libp11.h>
#include <openssl/pem.h>

#include "encryption/clientsideencryption_p.h"

namespace TWC {

namespace {

    // A PIN that logged in is kept this long, so that re-opening the token after a device
    // error does not ask again.
    constexpr int pinCacheMs = 24 * 60 * 60 * 1000;

    struct Candidate
    {
        PKCS11_SLOT *slot = nullptr;
        PKCS11_CERT *tokenCertificate = nullptr;
        QSslCertificate certificate;
    };

    // The certificates on the initialised tokens of the session's slots; they are public
    // objects, listed without logging in anywhere. False when a token's certificates could
    // not be listed.
    bool collectCandidates(TokenSession &session, QVector<Candidate> &candidates)
    {
        bool collected = true;
        session.forEachToken(lcCse, [&candidates, &collected](PKCS11_SLOT *slot) {
            PKCS11_CERT *certificates = nullptr;
            unsigned int certificateCount = 0;
            if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
                qCWarning(lcCse) << "PKCS11_enumerate_certs failed";
                collected = false;
                return false;
            }
            for (unsigned int i = 0; i < certificateCount; ++i) {
                Bio bio;
                if (PEM_write_bio_X509(bio, certificates[i].x509) <= 0) {
                    qCWarning(lcCse) << "PEM_write_bio_X509 failed";
                    collected = false;
                    return false;
                }
                QSslCertificate certificate(bioContents(bio), QSsl::Pem);
                if (certificate.isSelfSigned()) {
                    qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                    continue;
                }
                candidates.append({slot, &certificates[i], certificate});
            }
            return true;
        });
        return collected;
    }

} // namespace

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    _cachedPin = pin;
    QTimer::singleShot(pinCacheMs, this, [this] { _cachedPin.clear(); });
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
    } else {
        emit initializationFinished(false);
    }
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    if (_openingToken) {
        // Asked for while the token is opened already (a connection check during its PIN
        // question): one opening at a time. The running one decides, and its end is the end
        // this caller waits for; answering here would end whoever waits for the running one.
        qCInfo(lcCse) << "the hardware token is being opened already";
        return;
    }
    // A set-up asked for anew (a connection check, the user in the settings) may ask for a
    // PIN whose question the user cancelled before.
    if (_pinQuestion == PinQuestion::Declined) {
        _pinQuestion = PinQuestion::None;
    }
    openHardwareToken(settingsDialog, TokenOpening::SetUp);
}

void ClientSideEncryption::openHardwareToken(QWidget *settingsDialog, TokenOpening opening)
{
    // The PIN question and the warning run modal loops, during which the account, and this
    // object with it, may be removed: no reference to the account is held across them, as it
    // would keep a removed account alive to log in and register its key; each of them is
    // followed by a check that this object is still there.
    QString driverPath;
    if (const auto acc = account()) {
        driverPath = acc->encryptionHardwareTokenDriverPath();
    } else {
        return;
    }
    const QPointer<ClientSideEncryption> self(this);

    // The settings page that asked for this may be closed meanwhile as well: then the next
    // question gets no parent.
    const QPointer<QWidget> parent(settingsDialog);

    // Operations on the key check the new session while it opens: one that fails then must
    // not open the token again from inside this opening.
    _openingToken = true;
    const auto openingDone = qScopeGuard([self] {
        if (self) {
            self->_openingToken = false;
        }
    });

    auto session = std::make_shared<TokenSession>();
    dropTokenSession();

    // Every way out that keeps nothing drops the records first: a record holds the session.
    const auto fail = [this, opening] {
        _encryptionCertificate.clear();
        _otherCertificates.clear();
        if (opening != TokenOpening::SetUp) {
            // The token may be out for a moment only: the user's choice of certificate stays
            // for the next set-up, which finds the token again once it is back.
            qCWarning(lcCse) << "The hardware token could not be opened again; its chosen certificate is kept";
            if (opening != TokenOpening::ReopenWithCachedPin) {
                // Not from inside an operation: whoever hears this may end what runs it.
                emit initializationFinished(false);
            }
            return;
        }
        failedToInitialize();
    };

    if (!session->load(driverPath)) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << driverPath;
        fail();
        return;
    }
    if (!session->listSlots()) {
        qCWarning(lcCse) << "no slots available";
        fail();
        return;
    }

    QVector<Candidate> candidates;
    bool collected = collectCandidates(*session, candidates);
    if (!collected && session->reusedSlots()) {
        // A list kept from an earlier user of the driver has lost its sessions to a token
        // pulled and put back that nobody noticed yet: its certificates cannot be listed.
        qCInfo(lcCse) << "the kept slot list of the token driver has ended sessions: listing the slots anew";
        candidates.clear();
        collected = session->listSlotsAfterReset() && collectCandidates(*session, candidates);
    }
    if (!collected) {
        fail();
        return;
    }
    const bool reusedSlots = session->reusedSlots();

    // The choice comes before any login: the PIN is for the token that holds the chosen
    // certificate, never for the others.
    const auto chosenFingerprint = _usbTokenInformation.sha256Fingerprint();
    if (chosenFingerprint.isEmpty() && opening != TokenOpening::SetUp) {
        // Opening again is for the certificate the user chose, whose choice went meanwhile:
        // no other key is taken in its place, nor its PIN asked.
        qCWarning(lcCse) << "no certificate is chosen any more: the hardware token is not opened again";
        fail();
        return;
    }
    const Candidate *chosen = nullptr;
    for (const auto &candidate : std::as_const(candidates)) {
        const auto fingerprint = candidate.certificate.digest(QCryptographicHash::Sha256).toBase64();
        if (!chosenFingerprint.isEmpty() && fingerprint != chosenFingerprint) {
            qCDebug(lcCse) << "skipping certificate from" << "with fingerprint" << fingerprint << "different from"
                           << chosenFingerprint;
            continue;
        }
        chosen = &candidate;
        break;
    }
    if (!chosen) {
        fail();
        return;
    }
    PKCS11_SLOT *slot = chosen->slot;

    // Listing the certificates above opened a read-only session on this slot, which libp11
    // keeps in the slot's pool. Opening "a session" on a slot whose mode is already set only
    // empties that pool without closing the sessions in it (libp11 0.4.12): on a slot list
    // kept from an earlier user of the context, that would lose sessions in the module with
    // every set-up, so only a new list opens its session here.
    if (!reusedSlots && PKCS11_open_session(slot, 0) != 0) {
        qCWarning(lcCse) << "PKCS11_open_session failed";
        fail();
        return;
    }
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed";
        fail();
        return;
    }
    while (true) {
        QString pin = _cachedPin;
        bool typedNow = false;
        if (pin.isEmpty() && opening == TokenOpening::ReopenWithCachedPin) {
            qCWarning(lcCse) << "the hardware token needs its PIN, which is no longer known";
            fail();
            return;
        }
        if (pin.isEmpty()) {
            const auto typed = _prompts.askTokenPin(parent.data());
            if (!self) {
                // Removed while asked: nothing of it is left to touch. The slots and the
                // context go with this function's locals, through the context's registry.
                return;
            }
            if (!typed || typed->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                // Not asked again by the operations that fail now, nor by a question planned
                // before or during this one; the next set-up asks.
                _pinQuestion = PinQuestion::Declined;
                _encryptionCertificate.clear();
                _otherCertificates.clear();
                emit initializationFinished(false);
                return;
            }
            pin = *typed;
            typedNow = true;
        }
        if (PKCS11_login(slot, 0, pin.toLatin1().constData()) != 0) {
            _cachedPin.clear();
            if (opening == TokenOpening::ReopenWithCachedPin) {
                // No warning here: it is a modal loop, and this runs inside an operation.
                qCWarning(lcCse) << "the cached PIN of the hardware token was refused";
                fail();
                return;
            }
            _prompts.warnTokenLoginFailed(parent.data());
            if (!self) {
                return;
            }
            continue;
        }
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed";
            _cachedPin.clear();
            fail();
            return;
        }
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            _cachedPin.clear();
            fail();
            return;
        }
        if (typedNow) {
            cacheTokenPin(pin);
        }
        break;
    }

    // The certificates of the opened token, with their keys.
    CertificateInformation chosenRecord;
    for (const auto &candidate : std::as_const(candidates)) {
        if (candidate.slot != slot) {
            continue;
        }
        const auto key = PKCS11_find_key(candidate.tokenCertificate);
        if (!key) {
            if (&candidate == chosen) {
                qCWarning(lcCse) << "PKCS11_find_key failed";
                fail();
                return;
            }
            continue;
        }
        qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                       << candidate.certificate.digest(QCryptographicHash::Sha256).toBase64();
        CertificateInformation record(candidate.tokenCertificate, QSslCertificate(candidate.certificate), session);
        if (record.isSelfSigned()) {
            qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
            continue;
        }
        const auto errors = record.verify();
        for (const auto &error : errors) {
            qCInfo(lcCse) << "certificate validation error" << error;
        }
        if (&candidate == chosen) {
            chosenRecord = record;
        }
        _otherCertificates.append(record);
    }

    TokenSession::notifyOpened();
    setEncryptionCertificate(chosenRecord);
    if (_encryptionCertificate.canEncrypt() && !checkEncryptionIsWorking(_encryptionCertificate)) {
        qCWarning(lcCse) << "encryption is not properly setup";
        // Most likely the token ended the new session already: its slot list is not handed
        // to the next set-up.
        session->noteReset();
        fail();
        return;
    }
    _tokenSession = std::move(session);
    if (std::exchange(_pinQuestion, PinQuestion::None) != PinQuestion::None) {
        syncFoldersSoon();
    }
    sendPublicKey(opening);
}

bool ClientSideEncryption::reopenTokenSession()
{
    if (_openingToken) {
        // Inside a set-up or a re-opening, whose own check of the key fails instead: opening
        // again from here would go on without end on a token that keeps failing.
        qCWarning(lcCse) << "the hardware token is being opened: it is not opened again from inside";
        noteFailedOperation();
        return false;
    }
    if (_cachedPin.isEmpty()) {
        qCWarning(lcCse) << "the hardware token needs its PIN to be opened again; it is asked once the current work is done";
        askTokenPinLater();
        noteFailedOperation();
        return false;
    }
    // The slot lists made until now hold the ended sessions: none of them is used again.
    if (_tokenSession) {
        _tokenSession->noteReset();
    }
    const QPointer<ClientSideEncryption> self(this);
    openHardwareToken(nullptr, TokenOpening::ReopenWithCachedPin);
    if (!self) {
        return false;
    }
    if (_tokenSession && _encryptionCertificate.hasHardwareKey()) {
        return true;
    }
    if (_cachedPin.isEmpty()) {
        // The cached PIN was refused (changed on the token meanwhile).
        askTokenPinLater();
        noteFailedOperation();
    }
    return false;
}

void ClientSideEncryption::noteFailedOperation()
{
    if (hardwareTokenNeedsPin()) {
        ++_missingPinFailures;
    }
}

QString ClientSideEncryption::hardwareTokenNeedsPinMessage()
{
    return tr("The hardware token with the end-to-end encryption key needs its PIN: encrypted folders are synced once it is entered.");
}

void ClientSideEncryption::askTokenPinLater()
{
    if (_pinQuestion != PinQuestion::None) {
        // On its way or open already, or cancelled: one question for all the operations.
        return;
    }
    _pinQuestion = PinQuestion::Pending;
    // From the event loop: the question is a modal loop, and the caller is an operation in
    // the middle of a job whose owner may delete it meanwhile.
    QTimer::singleShot(0, this, &ClientSideEncryption::askTokenPinNow);
}

void ClientSideEncryption::syncFoldersSoon()
{
    // The runs that failed for want of the PIN go again, as the user who just typed it
    // expects. From the event loop: the folders' engines may be inside an operation now.
    QTimer::singleShot(0, this, [this] {
        if (const auto acc = account()) {
            emit acc->wantsFoldersSynced();
        }
    });
}

void ClientSideEncryption::askTokenPinNow()
{
    if (_pinQuestion != PinQuestion::Pending) {
        return;
    }
    if (_openingToken) {
        // A set-up is on and asks for the PIN itself; how it ends stands for this question
        // too (answered, cancelled, or the choice forgotten).
        return;
    }
    if (!_usbTokenInformation.isSetup()) {
        _pinQuestion = PinQuestion::None;
        return;
    }
    if (_tokenSession && _encryptionCertificate.hasHardwareKey() && _encryptionCertificate.getEvpPrivateKey()) {
        // Opened again meanwhile, without asking.
        _pinQuestion = PinQuestion::None;
        syncFoldersSoon();
        return;
    }
    if (_tokenSession) {
        _tokenSession->noteReset();
    }
    const QPointer<ClientSideEncryption> self(this);
    openHardwareToken(nullptr, TokenOpening::ReopenAskingPin);
    if (self && _pinQuestion == PinQuestion::Pending) {
        // Failed for another reason than the PIN (the token is gone): the next set-up finds it.
        _pinQuestion = PinQuestion::None;
    }
}

void ClientSideEncryption::sendPublicKey(TokenOpening opening)
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    auto job = new StorePublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setPublicKey(_encryptionCertificate.getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this, opening](const QJsonDocument &, int retCode) {
        if (retCode == 200 || retCode == 409) {
            saveCertificateIdentification();
            emit initializationFinished(false);
            return;
        }
        qCWarning(lcCse) << "Store certificate failed, return code:" << retCode;
        if (opening != TokenOpening::SetUp) {
            // The token works again; the server registered this key before. A hiccup of the
            // server must not forget the user's choice of certificate.
            emit initializationFinished(false);
            return;
        }
        failedToInitialize();
    });
    job->start();
}

void ClientSideEncryption::saveCertificateIdentification()
{
    if (const auto acc = account()) {
        acc->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
    }
}

} // namespace TWC
