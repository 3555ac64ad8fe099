#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QObject>

namespace TWC {

// Remembers which certificate on a hardware token serves the account's end-to-end
// encryption, by its SHA-256 fingerprint. The account pushes its stored choice in.
class TWC_SYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }

signals:
    void sha256FingerprintChanged();

public slots:
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

private:
    QByteArray _sha256Fingerprint;
};

} // namespace TWC
