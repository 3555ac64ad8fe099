#pragma once

#include "twcsynclib.h"

#include <QHash>
#include <QMetaType>
#include <QSslCertificate>
#include <QString>

namespace TWC {

// A copyable holder of one certificate: the value type of the user-id map in which other
// users' certificates travel through signals.
class TWC_SYNC_EXPORT VantorySslCertificate
{
public:
    VantorySslCertificate();
    VantorySslCertificate(const VantorySslCertificate &other);
    VantorySslCertificate(const QSslCertificate &certificate);
    VantorySslCertificate(QSslCertificate &&certificate);
    VantorySslCertificate &operator=(const VantorySslCertificate &other);
    VantorySslCertificate &operator=(VantorySslCertificate &&other) noexcept;
    ~VantorySslCertificate() = default;

    operator QSslCertificate();
    operator QSslCertificate() const;

    QSslCertificate &get();
    const QSslCertificate &get() const;

private:
    QSslCertificate _certificate;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::VantorySslCertificate)
