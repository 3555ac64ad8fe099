// The record of one user certificate: which checks set which failure flag, what that means
// for encrypting, decrypting and migrating, which key it hands out, and how records compare.

#include "logcapture.h"
#include "testcertificates.h"

#include "encryption/certificateinformation.h"
#include "encryption/pkey.h"
#include "encryption/vantorysslcertificate.h"

#include <QSslConfiguration>
#include <QTest>

#include <libp11.h>
#include <openssl/evp.h>

using namespace TWC;
using Type = CertificateInformation::CertificateType;

namespace {

// Picks how certificate() builds alice's certificate: inside its validity window, wholly in the
// past, wholly in the future, signed by a CA that initTestCase never trusted, or no certificate at
// all.
enum class Validity { Valid, Expired, NotYetValid, UnknownIssuer, NoCertificate };
// Picks the constructor record() uses: a software or hardware type with key data, a handle to
// _tokenCertificate, or the handle constructor given nullptr.
enum class Source { Software, HardwareTyped, Token, TokenWithoutHandle };

// One testRecord row: the inputs (source, validity, whether _userKey is passed as key data) and
// the expected answers of the four queries.
struct RecordRow
{
    Source source;
    Validity validity;
    // When false, record() receives an empty QByteArray instead of _userKey.
    bool withKeyData = false;
    bool canEncrypt = false;
    bool canDecrypt = false;
    bool needsMigration = false;
    bool sensitiveDataRemaining = false;
    QString checkError {}; // the one validation error logged, if any
};

} // namespace

// QFETCH can only read RecordRow from a data column once the type is a registered metatype.
Q_DECLARE_METATYPE(RecordRow)

class TestCertificateInformation : public QObject
{
    Q_OBJECT

    QByteArray _caKey;
    // PEM RSA keys made once in initTestCase. Every certificate() call uses _userKey as subject
    // key, so the private key and each certificate's public key belong together.
    QByteArray _userKey;
    // Stands for a certificate found on a token; the record only keeps its address.
    PKCS11_CERT _tokenCertificate = {};

    // emailProtection false leaves out the purpose that testVerify expects verify() to reject as
    // InvalidPurpose.
    QSslCertificate certificate(Validity validity, bool emailProtection = true) const
    {
        TestUtils::CertificateSpec spec{.subjectKeyPem = _userKey,
            .commonName = QStringLiteral("alice"),
            .issuerKeyPem = _caKey,
            .issuerName = QStringLiteral("Test server CA"),
            .emailProtection = emailProtection};
        switch (validity) {
        case Validity::Valid:
            break;
        case Validity::Expired:
            // Offsets in seconds of one day (86400): the window ran from two days ago until
            // yesterday.
            spec.notBeforeSecs = -2 * 86400;
            spec.notAfterSecs = -86400;
            break;
        case Validity::NotYetValid:
            // From tomorrow until the day after, so not valid yet.
            spec.notBeforeSecs = 86400;
            spec.notAfterSecs = 2 * 86400;
            break;
        case Validity::UnknownIssuer:
            // A fresh key signs it under another name, so no chain leads to the CA trusted in
            // initTestCase.
            spec.issuerKeyPem = TestUtils::makeRsaPrivateKey();
            spec.issuerName = QStringLiteral("Someone else's CA");
            break;
        case Validity::NoCertificate:
            // Empty PEM data gives a null certificate.
            return QSslCertificate(QByteArray(), QSsl::Pem);
        }
        return QSslCertificate(TestUtils::makeCertificate(spec), QSsl::Pem);
    }

    // Software and hardware types use the three-argument constructor. The token sources use the
    // handle constructor followed by setPrivateKeyData, with _tokenCertificate's address or
    // nullptr as the handle.
    CertificateInformation record(Source source, QSslCertificate certificate, const QByteArray &keyData)
    {
        switch (source) {
        case Source::Software:
            return {Type::SoftwareVantoryCertificate, keyData, std::move(certificate)};
        case Source::HardwareTyped:
            return {Type::HardwareCertificate, keyData, std::move(certificate)};
        case Source::Token: {
            // _tokenCertificate is a member, so the address stays valid for the life of this test
            // object, which outlives each record.
            CertificateInformation info(&_tokenCertificate, std::move(certificate));
            info.setPrivateKeyData(keyData);
            return info;
        }
        case Source::TokenWithoutHandle:
            // Leaves the switch to the nullptr-handle construction below, which also covers any
            // value the switch did not return for.
            break;
        }
        CertificateInformation info(nullptr, std::move(certificate));
        info.setPrivateKeyData(keyData);
        return info;
    }

private slots:
    void initTestCase()
    {
        _caKey = TestUtils::makeRsaPrivateKey();
        _userKey = TestUtils::makeRsaPrivateKey();
        // The server's CA is trusted, as an account's CA would be once set up.
        auto configuration = QSslConfiguration::defaultConfiguration();
        // A self-signed CA certificate with isCa set, named as certificate() names the issuer, so
        // its valid certificates chain to a trusted root.
        configuration.addCaCertificate(QSslCertificate(TestUtils::makeCertificate({.subjectKeyPem = _caKey,
                                                           .commonName = QStringLiteral("Test server CA"),
                                                           .emailProtection = false,
                                                           .isCa = true}),
            QSsl::Pem));
        // Later default configurations in this process, including the one QSslCertificate::verify
        // uses, carry the CA.
        QSslConfiguration::setDefaultConfiguration(configuration);
        // Guards the fixture. Without this, rows expecting no check error would fail for a setup
        // reason rather than a record's.
        QCOMPARE(QSslCertificate::verify({certificate(Validity::Valid)}), QList<QSslError>());
    }

    void testRecord_data()
    {
        QTest::addColumn<RecordRow>("row");
        // Software records show no check: expired, yet with key data both directions work and
        // nothing is logged.
        QTest::newRow("software, expired: never checked")
            << RecordRow{.source = Source::Software, .validity = Validity::Expired, .withKeyData = true,
                   .canEncrypt = true, .canDecrypt = true};
        // Certificate without key data: encrypting only.
        QTest::newRow("software without key data")
            << RecordRow{.source = Source::Software, .validity = Validity::Valid, .canEncrypt = true};
        // Key data with a null certificate: decrypting only.
        QTest::newRow("software without certificate")
            << RecordRow{.source = Source::Software, .validity = Validity::NoCertificate, .withKeyData = true,
                   .canDecrypt = true};
        QTest::newRow("hardware type, valid")
            << RecordRow{.source = Source::HardwareTyped, .validity = Validity::Valid, .canEncrypt = true};
        // Unlike software, the hardware type is checked: an unknown issuer stops encryption and
        // logs an issuer error, but asks for no migration.
        QTest::newRow("hardware type, unknown issuer")
            << RecordRow{.source = Source::HardwareTyped, .validity = Validity::UnknownIssuer,
                   .checkError = QStringLiteral("issuer")};
        // nullptr handle, valid certificate, no key data: encrypting only, as for the hardware
        // type.
        QTest::newRow("user certificate without token handle, valid")
            << RecordRow{.source = Source::TokenWithoutHandle, .validity = Validity::Valid, .canEncrypt = true};
        QTest::newRow("token, valid")
            << RecordRow{.source = Source::Token, .validity = Validity::Valid, .canEncrypt = true, .canDecrypt = true};
        // A token record that fails its check still decrypts, stops encrypting and needs
        // migration. The logged error names the cause.
        QTest::newRow("token, expired")
            << RecordRow{.source = Source::Token, .validity = Validity::Expired, .canDecrypt = true,
                   .needsMigration = true, .checkError = QStringLiteral("expired")};
        QTest::newRow("token, not yet valid")
            << RecordRow{.source = Source::Token, .validity = Validity::NotYetValid, .canDecrypt = true,
                   .needsMigration = true, .checkError = QStringLiteral("not yet valid")};
        QTest::newRow("token, unknown issuer")
            << RecordRow{.source = Source::Token, .validity = Validity::UnknownIssuer, .canDecrypt = true,
                   .needsMigration = true, .checkError = QStringLiteral("issuer")};
        // The only row expecting sensitive data remaining: key data kept in a token record.
        QTest::newRow("token with key data left")
            << RecordRow{.source = Source::Token, .validity = Validity::Valid, .withKeyData = true, .canEncrypt = true,
                   .canDecrypt = true, .sensitiveDataRemaining = true};
        // With a nullptr handle, key data does not count as remaining sensitive data.
        QTest::newRow("no token, key data and certificate")
            << RecordRow{.source = Source::TokenWithoutHandle, .validity = Validity::Valid, .withKeyData = true,
                   .canEncrypt = true, .canDecrypt = true};
    }
    void testRecord()
    {
        QFETCH(RecordRow, row);
        // Capturing starts before the record is built and queried, so a check message from either
        // is caught.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        const auto info = record(row.source, certificate(row.validity), row.withKeyData ? _userKey : QByteArray());

        QCOMPARE(info.canEncrypt(), row.canEncrypt);
        QCOMPARE(info.canDecrypt(), row.canDecrypt);
        QCOMPARE(info.userCertificateNeedsMigration(), row.needsMigration);
        QCOMPARE(info.sensitiveDataRemaining(), row.sensitiveDataRemaining);

        // Only messages with this phrase count as check errors. The first one must name the row's
        // cause.
        const auto checkErrors = log.matching(QStringLiteral("certificate validation error"));
        if (row.checkError.isEmpty()) {
            // On failure the whole log is printed to show what did appear.
            QVERIFY2(checkErrors.isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        } else {
            QVERIFY(!checkErrors.isEmpty());
            QVERIFY2(checkErrors.first().message.contains(row.checkError), qPrintable(checkErrors.first().message));
        }
    }

    void testClearedRecordCannotEncrypt()
    {
        auto info = record(Source::Software, certificate(Validity::Valid), _userKey);
        QVERIFY(info.canEncrypt());
        // After clear() the record must answer like the default-constructed one checked below.
        info.clear();
        QVERIFY(!info.canEncrypt());
        QVERIFY(!info.canDecrypt());
        QVERIFY(info.getCertificate().isNull());
        QVERIFY(info.getPrivateKeyData().isEmpty());

        const CertificateInformation empty;
        QVERIFY(!empty.canEncrypt());
        QVERIFY(!empty.canDecrypt());
    }

    void testVerify()
    {
        // verify() works from the certificate alone, so these records get no key data.
        const auto usable = record(Source::Software, certificate(Validity::Valid), {});
        QCOMPARE(usable.verify(), QList<QSslError>());

        // Only the email-protection purpose differs from a valid certificate, so exactly one error
        // is expected.
        const auto withoutPurpose = record(Source::Software, certificate(Validity::Valid, false), {});
        const auto errors = withoutPurpose.verify();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().error(), QSslError::InvalidPurpose);

        const auto expired = record(Source::Software, certificate(Validity::Expired), {});
        const auto expiredErrors = expired.verify();
        // An expired certificate may bring further errors, so only CertificateExpired must be
        // among them.
        QVERIFY(std::any_of(expiredErrors.cbegin(), expiredErrors.cend(),
            [](const QSslError &e) { return e.error() == QSslError::CertificateExpired; }));
        // Verifying reports; it does not touch the record.
        QVERIFY(expired.canEncrypt());
    }

    void testKeys()
    {
        const auto info = record(Source::Software, certificate(Validity::Valid), _userKey);
        // The public key comes from the certificate and the private key from the key data. Both
        // derive from _userKey, so EVP_PKEY_eq reports a match with 1.
        auto publicKey = info.getEvpPublicKey();
        auto privateKey = info.getEvpPrivateKey();
        QVERIFY(publicKey && privateKey);
        QCOMPARE(EVP_PKEY_eq(publicKey, privateKey), 1);
        // A software record hands out no PKCS#11 key.
        QCOMPARE(info.getPkcs11PrivateKey(), nullptr);

        // Each of the two failing lookups below must leave its own message.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        const auto noKey = record(Source::Software, certificate(Validity::Valid), {});
        QVERIFY(!noKey.getEvpPrivateKey());
        QVERIFY(log.contains(QStringLiteral("Private key is empty. Could not encrypt.")));
        const auto noCertificate = record(Source::Software, certificate(Validity::NoCertificate), _userKey);
        QVERIFY(!noCertificate.getEvpPublicKey());
        QVERIFY(log.contains(QStringLiteral("Public key is null. Could not encrypt.")));
    }

    void testFingerprintAndEquality()
    {
        const auto valid = certificate(Validity::Valid);
        // Separate copies of one certificate: a and b differ in type and key data, yet must
        // compare equal.
        const auto a = record(Source::Software, QSslCertificate(valid), _userKey);
        const auto b = record(Source::HardwareTyped, QSslCertificate(valid), {});
        // Same subject key and key data but serial 2, so a different certificate. Equality must
        // follow the certificate, not the key.
        const auto other = record(Source::Software,
            QSslCertificate(TestUtils::makeCertificate({.subjectKeyPem = _userKey, .serial = 2}), QSsl::Pem), _userKey);

        // Base64 of a 32-byte SHA-256 digest: 30 bytes make 10 groups of 4 characters, and the
        // last 2 bytes make one more group padded with one '=', 44 in all.
        QCOMPARE(a.sha256Fingerprint().size(), 44);
        QVERIFY(a.sha256Fingerprint().endsWith('='));
        QCOMPARE(QByteArray::fromBase64(a.sha256Fingerprint()), valid.digest(QCryptographicHash::Sha256));
        QVERIFY(a == b);
        QVERIFY(!(a == other));
    }

    void testVantorySslCertificate()
    {
        const auto valid = certificate(Validity::Valid);
        // A default-constructed wrapper holds a null certificate.
        QVERIFY(VantorySslCertificate().get().isNull());

        VantorySslCertificate wrapped(valid);
        VantorySslCertificate copy(wrapped);
        QCOMPARE(copy.get(), valid);
        VantorySslCertificate assigned;
        assigned = copy;
        // Self-assignment through a reference must leave the value intact.
        auto &self = assigned;
        assigned = self;
        // The wrapper also converts to QSslCertificate.
        QCOMPARE(static_cast<QSslCertificate>(assigned), valid);
        VantorySslCertificate moved;
        // Move assignment; assigned is not read afterwards.
        moved = std::move(assigned);
        QCOMPARE(moved.get(), valid);

        // Other users' certificates travel through queued signals keyed by user id.
        const QHash<QString, VantorySslCertificate> byUser{{QStringLiteral("alice"), wrapped}};
        // The hash round-trips through QVariant only if it is registered as a metatype.
        const auto variant = QVariant::fromValue(byUser);
        using ByUser = QHash<QString, VantorySslCertificate>;
        QCOMPARE(variant.value<ByUser>().value(QStringLiteral("alice")).get(), valid);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without widgets.
QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "test_certificateinformation.moc"
