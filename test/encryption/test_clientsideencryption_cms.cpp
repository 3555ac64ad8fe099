// What the account's keys do directly: detached CMS signatures of folder metadata and their
// check against the certificates of the folder's users, strings encrypted for a certificate
// and decrypted with its key, and the round trip that proves a key pair.

#include "logcapture.h"
#include "testcertificates.h"

#include "encryption/bio.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"
#include "encryption/pkeyctx.h"

#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using namespace TWC;
using Type = CertificateInformation::CertificateType;

namespace {

// The pass phrase that setUp hands to every instance it prepares, the account's and the impostor's
// alike.
const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");

// A private key and the certificate issued for it, both kept as PEM bytes so a test can build a
// record from them or pass the raw certificate to verification.
struct Identity
{
    QByteArray keyPem;
    QByteArray certificatePem;

    // Parses the certificate PEM again on every call and pairs it with the key PEM in the record
    // type the encryption code consumes.
    CertificateInformation record() const
    {
        return {Type::SoftwareVantoryCertificate, keyPem, QSslCertificate(certificatePem, QSsl::Pem)};
    }
};

// A user certificate as the server's CA would issue it.
Identity issue(const QByteArray &caKey, long serial, const QByteArray &keyPem = TestUtils::makeRsaPrivateKey())
{
    // The default argument draws a fresh RSA key on each call, and common name and issuer name are
    // the same for every identity, so two certificates differ only in serial, subject key and the
    // CA key that signed them.
    return {keyPem,
        TestUtils::makeCertificate({.subjectKeyPem = keyPem,
            .commonName = QStringLiteral("alice"),
            .issuerKeyPem = caKey,
            .issuerName = QStringLiteral("Test server CA"),
            .serial = serial})};
}

// The certificate is installed before the mnemonic. setMnemonic is reached by name through the
// meta-object system, and DirectConnection runs it synchronously, so the instance is set up by the
// time this returns.
void setUp(ClientSideEncryption &e2e, const CertificateInformation &record)
{
    e2e.setEncryptionCertificate(record);
    QMetaObject::invokeMethod(&e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, mnemonic));
}

// Decrypts with bare OpenSSL: RSA-OAEP with SHA-256 for the digest and for MGF1.
QByteArray decryptOaepSha256(const QByteArray &keyPem, const QByteArray &cipherText)
{
    // The PEM goes into a memory BIO for the wrapper's reader. Every failing step below returns an
    // empty array, which callers treat as "not readable as OAEP with SHA-256".
    Bio bio;
    BIO_write(bio, keyPem.constData(), static_cast<int>(keyPem.size()));
    auto key = PKey::readPrivateKey(bio);
    auto ctx = PKeyCtx::forKey(key);
    // decrypt_init signals success with exactly 1, and the three setters with a positive value;
    // all four must succeed before any decryption is tried.
    if (EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0
        || EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
        return {};
    }
    // Two-pass decryption: this first call has a null output buffer and only reports an upper
    // bound for the plain text length.
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(cipherText.constData());
    if (EVP_PKEY_decrypt(ctx, nullptr, &length, in, static_cast<size_t>(cipherText.size())) != 1) {
        return {};
    }
    QByteArray out(static_cast<qsizetype>(length), '\0');
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, in, static_cast<size_t>(cipherText.size()))
        != 1) {
        return {};
    }
    // The second call lowered length to the real plain text size, so the buffer is trimmed to it.
    out.resize(static_cast<qsizetype>(length));
    return out;
}

} // namespace

// One CA key, one user and one instance are shared by every slot; QtTest runs initTestCase before
// the others, and they all rely on _alice and _e2e being set there.
class TestClientSideEncryptionCms : public QObject
{
    Q_OBJECT

    QByteArray _caKey;
    Identity _alice;
    // Configured once with alice's record, then used for every signature, encryption and self-test
    // below.
    ClientSideEncryption _e2e;

private slots:
    void initTestCase()
    {
        _caKey = TestUtils::makeRsaPrivateKey();
        // Serial 1001 is issued again later for the impostor, under a different CA key.
        _alice = issue(_caKey, 1001);
        setUp(_e2e, _alice.record());
        QVERIFY(_e2e.isInitialized());
    }

    void testSignatureVerifies()
    {
        const QByteArray metadata = R"({"metadata":{"ciphertext":"abc"}})";
        const auto signature = _e2e.generateSignatureCryptographicMessageSyntax(metadata);
        QVERIFY(!signature.isEmpty());
        // Detached: the signed bytes are not part of it.
        QVERIFY(!signature.contains(metadata));

        // Verification takes the signature, the signed bytes and a list of candidate certificate
        // PEMs, because the signature is detached.
        QVERIFY(_e2e.verifySignatureCryptographicMessageSyntax(signature, metadata, {_alice.certificatePem}));
        auto altered = metadata;
        // Index 5 is the 'a' of "metadata", so a change of a single content byte must break
        // verification.
        altered[5] = 'X';
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(signature, altered, {_alice.certificatePem}));
        // With an empty certificate list there is no signer to match, so the check fails instead
        // of passing unchecked.
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(signature, metadata, {}));
        // A signature cut to half its bytes must not pass.
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(signature.left(signature.size() / 2), metadata, {_alice.certificatePem}));

        // Same CA as alice but a different key and serial 1002.
        const auto bob = issue(_caKey, 1002);
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(signature, metadata, {bob.certificatePem}));
        // An unparsable entry and a non-matching certificate placed ahead of alice's do not stop
        // her certificate from matching.
        QVERIFY(_e2e.verifySignatureCryptographicMessageSyntax(signature, metadata,
            {QByteArrayLiteral("not a certificate"), bob.certificatePem, _alice.certificatePem}));
    }

    // Issuer and serial number are only names: a certificate that copies them with another
    // key must not pass for the user's, in either direction.
    void testSameIssuerAndSerialIsNotEnough()
    {
        // Same issuer name and serial as alice, but issued under a different CA key and with a key
        // pair of its own.
        const auto impostor = issue(TestUtils::makeRsaPrivateKey(), 1001);
        // A separate instance, so the forged signature is made with the impostor's private key.
        ClientSideEncryption impostorE2e;
        setUp(impostorE2e, impostor.record());

        const QByteArray metadata = "folder metadata";
        const auto forged = impostorE2e.generateSignatureCryptographicMessageSyntax(metadata);
        QVERIFY(!forged.isEmpty());
        // The forged signature does verify against the impostor's own certificate, so the failure
        // on the next line comes from the key mismatch and not from a malformed signature.
        QVERIFY(_e2e.verifySignatureCryptographicMessageSyntax(forged, metadata, {impostor.certificatePem}));
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(forged, metadata, {_alice.certificatePem}));

        const auto genuine = _e2e.generateSignatureCryptographicMessageSyntax(metadata);
        // The other direction: alice's real signature must not verify against the impostor's
        // look-alike certificate.
        QVERIFY(!_e2e.verifySignatureCryptographicMessageSyntax(genuine, metadata, {impostor.certificatePem}));
    }

    void testSigningWithoutCertificate()
    {
        ClientSideEncryption empty;
        // With no certificate set, signing gives an empty array, not a signature.
        QCOMPARE(empty.generateSignatureCryptographicMessageSyntax("data"), QByteArray());
    }

    void testAsymmetricRoundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("OAEP") << RSA_PKCS1_OAEP_PADDING;
        QTest::newRow("PKCS#1 v1.5") << RSA_PKCS1_PADDING;
    }
    void testAsymmetricRoundTrip()
    {
        QFETCH(int, padding);
        const auto data = EncryptionHelper::generateRandom(64);
        const auto record = _alice.record();

        // The result is an optional base64 string. The instance argument gates the call: an
        // uninitialised one is refused, as testAsymmetricRefusals checks.
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(record, padding, _e2e, data);
        QVERIFY(encrypted);
        // RSA cipher text is as long as the modulus whatever the padding, so this pins it at 256
        // bytes.
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(record, padding, _e2e, *encrypted);
        QVERIFY(decrypted);
        // The decrypted value is base64 as well, so it is decoded before the comparison.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);

        // OAEP means OAEP with SHA-256 for the digest and for MGF1, readable by any peer.
        const auto bare = decryptOaepSha256(_alice.keyPem, QByteArray::fromBase64(*encrypted));
        // Only the OAEP row has to be readable this way; PKCS#1 v1.5 cipher text fails the OAEP
        // padding check, and the helper then returns empty.
        QCOMPARE(bare, padding == RSA_PKCS1_OAEP_PADDING ? data : QByteArray());

        const auto otherPadding = padding == RSA_PKCS1_PADDING ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
        // Collects the log output that decrypting with the wrong padding provokes.
        TestUtils::LogCapture log;
        const auto wrong = EncryptionHelper::decryptStringAsymmetric(record, otherPadding, _e2e, *encrypted);
        // A refusal or wrong bytes are both acceptable; the original data must never come out
        // under the other padding.
        QVERIFY(!wrong || QByteArray::fromBase64(*wrong) != data);
    }

    void testAsymmetricRefusals()
    {
        TestUtils::LogCapture log;
        const auto data = EncryptionHelper::generateRandom(64);

        ClientSideEncryption uninitialised;
        uninitialised.setEncryptionCertificate(_alice.record());
        // The certificate is set but the mnemonic never is, so the instance is not initialised and
        // both directions are refused.
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(_alice.record(), 4, uninitialised, data));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(_alice.record(), 4, uninitialised, data.toBase64()));
        // Exactly two messages, one for each of the two refused calls.
        QCOMPARE(log.count(QStringLiteral("end-to-end encryption is disabled")), 2);

        // The key PEM is empty but the certificate is intact. Encryption needs only the
        // certificate's public key and succeeds, while decryption fails for lack of a private key.
        const CertificateInformation noKey(Type::SoftwareVantoryCertificate, {}, QSslCertificate(_alice.certificatePem, QSsl::Pem));
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(noKey, 4, _e2e, data);
        QVERIFY(encrypted);
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(noKey, 4, _e2e, *encrypted));
        QVERIFY(log.contains(QStringLiteral("invalid private key handle")));

        // A null certificate leaves no public key, so encryption itself fails.
        const CertificateInformation noCertificate(Type::SoftwareVantoryCertificate, _alice.keyPem, QSslCertificate(QByteArray(), QSsl::Pem));
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(noCertificate, 4, _e2e, data));
        QVERIFY(log.contains(QStringLiteral("encrypt failed")));
    }

    void testSelfTest()
    {
        // A matching key and certificate pass the self-test.
        QVERIFY(_e2e.checkEncryptionIsWorking(_alice.record()));

        // A private key that does not belong to the certificate, as a wrong derivation of the
        // pass phrase would unlock.
        const CertificateInformation mismatched(
            Type::SoftwareVantoryCertificate, TestUtils::makeRsaPrivateKey(), QSslCertificate(_alice.certificatePem, QSsl::Pem));
        TestUtils::LogCapture log;
        // A key that does not fit the certificate must fail the self-test.
        QVERIFY(!_e2e.checkEncryptionIsWorking(mismatched));
    }
};

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestClientSideEncryptionCms)
#include "test_clientsideencryption_cms.moc"
