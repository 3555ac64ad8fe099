#pragma once

#include <QByteArray>
#include <QSslCertificate>

namespace TestUtils {

// A client certificate issued by the test authority, made once per test run with Debian's
// python3-cryptography, so that no key material lives in the sources. A test server given the
// authority (TestServer's clientCa) accepts it; child processes of the test read the
// parent's files.
struct ClientCertificate
{
    QByteArray certificatePem; // common name "twc-client"
    QByteArray ecKeyPem; // "EC PRIVATE KEY"
    QByteArray rsaKeyPem; // "RSA PRIVATE KEY" (belongs to no certificate)
    QByteArray bundle; // PKCS#12 of the certificate and the EC key
    QByteArray bundlePassword;
    QSslCertificate authority; // the test authority that issued the certificate
};

// Empty fields when it could not be made.
const ClientCertificate &clientCertificate();

} // namespace TestUtils
