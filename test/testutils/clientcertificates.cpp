/*
 * Makes a client certificate set once per process by running an embedded Python script with the
 * cryptography package, or reads a set made earlier. The script writes a P-256 authority, a client
 * certificate signed by it for client authentication, that certificate's EC key, an unrelated RSA
 * key and a password-protected PKCS#12 into a folder; clientCertificate then reads the files into
 * a ClientCertificate. The folder's path goes into the environment, so child processes that
 * inherit it read the same files instead of making new ones.
 */
#include "clientcertificates.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace TestUtils {

namespace {
// Both certificates are valid from one day ago to thirty days ahead; the keys are written
// unencrypted in the traditional OpenSSL format; the PKCS#12 password here must match the
// bundlePassword set below.
const char script[] = R"py(
import datetime, os, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
out = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
def builder(subject, issuer, key):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)))
authority_key = ec.generate_private_key(ec.SECP256R1())
authority = (builder(name("twc-test-authority"), name("twc-test-authority"), authority_key)
             .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
             .sign(authority_key, hashes.SHA256()))
key = ec.generate_private_key(ec.SECP256R1())
cert = (builder(name("twc-client"), authority.subject, key)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
        .sign(authority_key, hashes.SHA256()))
def write(file_name, data):
    with open(os.path.join(out, file_name), "wb") as f:
        f.write(data)
write("authority.pem", authority.public_bytes(serialization.Encoding.PEM))
write("cert.pem", cert.public_bytes(serialization.Encoding.PEM))
write("ec.pem", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
write("rsa.pem", rsa.generate_private_key(65537, 2048).private_bytes(
    serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
write("bundle.p12", pkcs12.serialize_key_and_certificates(b"twc-client", key, cert, None,
      serialization.BestAvailableEncryption(b"bundle pass")))
)py";

// Set by the process that made the files; children started with its environment find it and skip
// Python.
const char folderVariable[] = "TWC_TEST_CLIENT_CERTIFICATE_DIR";
}

const ClientCertificate &clientCertificate()
{
    // A function-local static: the lambda runs once, and later calls return the same object, even
    // an empty one left by a failed run.
    static const ClientCertificate certificate = [] {
        // Static so that the folder and its files last for the whole run, where child processes
        // still read them.
        static QTemporaryDir made;
        QString folder = qEnvironmentVariable(folderVariable);
        if (folder.isEmpty()) {
            QProcess python;
            python.setProcessChannelMode(QProcess::MergedChannels);
            python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script), made.path() });
            // A timeout, a missing python3 or a failing script leads to a warning with the merged
            // output and an empty result for the rest of this process.
            if (!python.waitForFinished(scaledMs(60000)) || python.exitCode() != 0) {
                qWarning("making the client certificate failed: %s", python.readAll().constData());
                return ClientCertificate();
            }
            folder = made.path();
            // Set only after the script succeeded.
            qputenv(folderVariable, folder.toLocal8Bit());
        }
        auto read = [&folder](const char *name) {
            QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
            // A file that cannot be opened gives an empty field rather than an error.
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The password literal must be the same one that the script uses for the bundle.
        return ClientCertificate { read("cert.pem"), read("ec.pem"), read("rsa.pem"), read("bundle.p12"),
            QByteArrayLiteral("bundle pass"), QSslCertificate(read("authority.pem")) };
    }();
    return certificate;
}

} // namespace TestUtils
