#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

namespace TWC {

class Account;

// Remembers which certificate on a hardware token serves the account's end-to-end
// encryption, by its SHA-256 fingerprint, and finds the candidates: a search on the global
// thread pool lists the certificates for e-mail protection on the tokens of the account's
// PKCS#11 module and picks the newest one that verifies. Owned by the account's encryption
// state; persists nothing itself. A search that ends after the selector (or the event loop
// of its thread) has gone is dropped.
class TWC_SYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
            sha256FingerprintChanged)
public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    [[nodiscard]] bool isSetup() const { return !_sha256Fingerprint.isEmpty(); }
    // Entries of the last search that reached the tokens, newest first: maps with "label",
    // "subject", "issuer", "serialNumber", "validSince", "validUntil", "sha256Fingerprint"
    // and "certificate".
    [[nodiscard]] QList<QVariant> discoveredCertificates() const { return _discoveredCertificates; }
    [[nodiscard]] QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }

    // Forgets the entries and the choice, without a signal.
    void clear();

signals:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const QSharedPointer<TWC::Account> &account);

public slots:
    // Called on this object's thread. The future finishes once the results are stored and
    // the signals sent, on the thread of this object; no second search may start before. It
    // finishes without a result when this object, or its thread's event loop, ends first.
    QFuture<void> searchForCertificates(const QSharedPointer<TWC::Account> &account);
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    QList<QVariant> _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

} // namespace TWC
