#include "encryption/clientsideencryptiontokenselector.h"

#include "account/account.h"
#include "encryption/bio.h"
#include "encryption/encryptionhelper.h"
#include "encryption/tokensession.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QThread>
#include <QThreadPool>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace TWC {

Q_LOGGING_CATEGORY(lcCseSelector, "vantory.sync.clientsideencryption.selector", QtInfoMsg)

namespace {

    QByteArray fingerprintOf(const QSslCertificate &certificate)
    {
        return certificate.digest(QCryptographicHash::Sha256).toBase64();
    }

    const char *reasonText()
    {
        const char *reason = ERR_reason_error_string(ERR_get_error());
        return reason ? reason : "";
    }

    bool hasEmailProtectionUsage(const QSslCertificate &certificate)
    {
        const auto extensions = certificate.extensions();
        for (const auto &extension : extensions) {
            qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                                   << (extension.isSupported() ? "is supported" : "") << extension.name()
                                   << extension.value() << extension.oid();
            if (extension.oid() != QLatin1String("2.5.29.37")) {
                continue;
            }
            const auto usages = extension.value().toList();
            for (const auto &usage : usages) {
                qCDebug(lcCseSelector) << "EKU:" << usage;
                if (usage.toString() == QLatin1String("E-mail Protection")) {
                    return true;
                }
            }
        }
        return false;
    }

    // One search's way back to the selector's thread. The relay is a child of the selector,
    // so it goes with it, and with the account that owns both; the pool task posts to it
    // only under the gate's lock, which the relay takes as it closes. Its future finishes
    // when the result is stored, or without a result when the relay closes first.
    class SearchRelay;

    struct SearchGate
    {
        QMutex mutex;
        SearchRelay *relay = nullptr;
    };

    class SearchRelay : public QObject
    {
    public:
        SearchRelay(QObject *selector, std::shared_ptr<SearchGate> gate)
            : QObject(selector)
            , _gate(std::move(gate))
        {
            const QMutexLocker lock(&_gate->mutex);
            _gate->relay = this;
        }

        ~SearchRelay() override { shut(); }

        QFuture<void> start()
        {
            _promise.start();
            return _promise.future();
        }

        // No result will come any more, or it has been stored: the future finishes and the
        // relay goes.
        void close()
        {
            shut();
            deleteLater();
        }

    private:
        void shut()
        {
            {
                const QMutexLocker lock(&_gate->mutex);
                _gate->relay = nullptr;
            }
            // Finishing twice is harmless; an owner's watcher hears it through its own thread's
            // event queue.
            _promise.finish();
        }

        std::shared_ptr<SearchGate> _gate;
        QPromise<void> _promise;
    };

    // What one search found; handed to the selector's own thread before it is stored.
    struct SearchOutcome
    {
        bool failed = false;
        bool reachedTokens = false;
        QList<QVariant> entries;
        QByteArray chosen;
    };

    QDateTime validSince(const QVariant &entry)
    {
        return entry.toMap().value(QStringLiteral("validSince")).toDateTime();
    }

    void collectCertificates(PKCS11_TOKEN *token, SearchOutcome &outcome)
    {
        PKCS11_CERT *certificates = nullptr;
        unsigned int count = 0;
        if (PKCS11_enumerate_certs(token, &certificates, &count) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << reasonText();
            outcome.failed = true;
            return;
        }
        for (unsigned int i = 0; i < count; ++i) {
            const auto &tokenCertificate = certificates[i];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << tokenCertificate.label << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(tokenCertificate.id),
                                         static_cast<int>(tokenCertificate.id_len))
                                         .toBase64();
            Bio bio;
            if (PEM_write_bio_X509(bio, tokenCertificate.x509) <= 0) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << reasonText();
                outcome.failed = true;
                return;
            }
            const QSslCertificate certificate(bioContents(bio), QSsl::Pem);
            const auto fingerprint = fingerprintOf(certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName() << "issuer:"
                                  << certificate.issuerDisplayName() << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate() << "serial number:"
                                  << certificate.serialNumber() << "SHA256 fingerprint:" << fingerprint;
            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!hasEmailProtectionUsage(certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure Email "
                                          "(1.3.6.1.5.5.7.3.4)";
                continue;
            }
            outcome.entries.append(QVariantMap{
                {QStringLiteral("label"), QString::fromLatin1(tokenCertificate.label)},
                {QStringLiteral("subject"), certificate.subjectDisplayName()},
                {QStringLiteral("issuer"), certificate.issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate.serialNumber()},
                {QStringLiteral("validSince"), certificate.effectiveDate()},
                {QStringLiteral("validUntil"), certificate.expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
            });
            std::sort(outcome.entries.begin(), outcome.entries.end(),
                [](const QVariant &a, const QVariant &b) { return validSince(a) > validSince(b); });
        }
    }

    void select(SearchOutcome &outcome)
    {
        for (const auto &entry : std::as_const(outcome.entries)) {
            const auto certificate = entry.toMap().value(QStringLiteral("certificate")).value<QSslCertificate>();
            if (certificate.isNull()) {
                qCDebug(lcCseSelector) << "null certificate";
                continue;
            }
            const auto errors = QSslCertificate::verify({certificate});
            if (!errors.isEmpty()) {
                for (const auto &error : errors) {
                    qCInfo(lcCseSelector) << error;
                }
                continue;
            }
            outcome.chosen = fingerprintOf(certificate);
            qCInfo(lcCseSelector) << "selected certificate" << certificate.subjectDisplayName() << "from"
                                  << certificate.issuerDisplayName() << "fingerprint" << outcome.chosen
                                  << "serialNumber" << certificate.serialNumber();
            return;
        }
    }

    void collectTokens(TokenSession &session, SearchOutcome &outcome)
    {
        session.forEachToken(lcCseSelector, [&outcome](PKCS11_SLOT *slot) {
            collectCertificates(slot->token, outcome);
            return !outcome.failed;
        });
    }

    SearchOutcome search(const QString &driverPath)
    {
        SearchOutcome outcome;
        {
            // Another account's session on the same driver outlives this: see Pkcs11Context.
            TokenSession session;
            if (!session.load(driverPath)) {
                qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << reasonText() << driverPath;
                outcome.failed = true;
                return outcome;
            }
            if (!session.listSlots()) {
                qCWarning(lcCseSelector) << "no slots available" << reasonText();
                outcome.failed = true;
            } else if (session.slotCount() == 0) {
                qCWarning(lcCseSelector) << "no tokens found";
                outcome.failed = true;
            } else {
                outcome.reachedTokens = true;
                collectTokens(session, outcome);
                if (outcome.failed && session.reusedSlots()) {
                    // A list kept from an earlier user of the driver has lost its sessions
                    // to a token pulled and put back that nobody noticed yet.
                    qCInfo(lcCseSelector) << "the kept slot list has ended sessions: listing the slots anew";
                    outcome = {};
                    if (!session.listSlotsAfterReset()) {
                        qCWarning(lcCseSelector) << "no slots available" << reasonText();
                        outcome.failed = true;
                    } else {
                        outcome.reachedTokens = true;
                        collectTokens(session, outcome);
                    }
                }
            }
        }
        if (outcome.reachedTokens && !outcome.failed) {
            select(outcome);
        }
        return outcome;
    }

} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const QSharedPointer<Account> &account)
{
    const QString driverPath = account ? account->encryptionHardwareTokenDriverPath() : QString();
    // Only a weak reference travels through the pool: the account must never be destroyed on
    // a worker thread.
    const QWeakPointer<Account> weakAccount = account;
    const QPointer<ClientSideEncryptionTokenSelector> self(this);
    // The fields are only written on this object's own thread, so that its readers never see
    // half a result; the future finishes once they are in place and announced.
    auto store = [self, weakAccount](const SearchOutcome &outcome) {
        if (!self) {
            return;
        }
        const auto account = weakAccount.toStrongRef();
        if (outcome.reachedTokens) {
            self->_discoveredCertificates = outcome.entries;
        }
        if (outcome.failed) {
            emit self->failedToInitialize(account);
        } else if (!outcome.chosen.isEmpty()) {
            self->setSha256Fingerprint(outcome.chosen);
            if (self) {
                emit self->isSetupChanged();
            }
        }
    };

    auto gate = std::make_shared<SearchGate>();
    auto *relay = new SearchRelay(this, gate);
    auto future = relay->start();
    // A search whose end would come after this thread's event loop has ended finishes at
    // once, without a result: nothing would ever deliver it.
    if (auto *app = QCoreApplication::instance(); app && app->thread() == thread()) {
        connect(app, &QCoreApplication::aboutToQuit, relay, &SearchRelay::close);
    } else {
        connect(thread(), &QThread::finished, relay, &SearchRelay::close, Qt::DirectConnection);
    }

    QThreadPool::globalInstance()->start([gate, driverPath, store = std::move(store)] {
        auto outcome = std::make_shared<SearchOutcome>(search(driverPath));
        // The relay is reached only under the gate's lock, which it takes as it goes: a
        // selector that went (with its account) or an event loop that ended gets nothing.
        const QMutexLocker lock(&gate->mutex);
        auto *relay = gate->relay;
        if (!relay) {
            return;
        }
        QMetaObject::invokeMethod(
            relay,
            [relay, store, outcome] {
                // The relay, a child of the selector, is alive while its event runs, and so
                // is the selector; a receiver of the signals may still remove the account.
                const QPointer<SearchRelay> alive(relay);
                store(*outcome);
                if (alive) {
                    relay->close();
                }
            },
            Qt::QueuedConnection);
    });
    return future;
}

} // namespace TWC

#include "moc_clientsideencryptiontokenselector.cpp"
