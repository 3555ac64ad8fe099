// The owners of OpenSSL and PKCS#11 objects: what they read, what they refuse, and what a
// move leaves behind.

#include "logcapture.h"
#include "testcertificates.h"

#include "encryption/bio.h"
#include "encryption/certificatehandle.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkcs11context.h"
#include "encryption/pkey.h"
#include "encryption/pkeyctx.h"

#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace TWC;

namespace {

// Appends the bytes to the memory BIO for the readers under test to consume.
void write(Bio &bio, const QByteArray &bytes)
{
    BIO_write(bio, bytes.constData(), static_cast<int>(bytes.size()));
}

} // namespace

// Each slot builds its own BIOs, keys and contexts, so the only state shared between slots is the
// key PEM.
class TestCryptoHandles : public QObject
{
    Q_OBJECT

    QByteArray _pem;

private slots:
    // One RSA key, generated once and used by every slot.
    void initTestCase() { _pem = TestUtils::makeRsaPrivateKey(); }

    void testReadKeys()
    {
        Bio privateBio;
        write(privateBio, _pem);
        auto privateKey = PKey::readPrivateKey(privateBio);
        QVERIFY(privateKey);

        Bio publicBio;
        write(publicBio, TestUtils::publicKeyPem(_pem));
        auto publicKey = PKey::readPublicKey(publicBio);
        QVERIFY(publicKey);
        // EVP_PKEY_eq returns 1 only when both objects hold the same key, which ties the derived
        // public PEM to _pem.
        QCOMPARE(EVP_PKEY_eq(privateKey, publicKey), 1);

        // What was read is the key that was written.
        Bio again;
        // Writes unencrypted PKCS#8 PEM, with no cipher and no pass phrase, which must reproduce
        // _pem byte for byte.
        PEM_write_bio_PrivateKey(again, privateKey, nullptr, nullptr, 0, nullptr, nullptr);
        QCOMPARE(bioContents(again), _pem);
        // bioContents drains the BIO: a second read finds nothing.
        QCOMPARE(bioContents(again), QByteArray());
    }

    void testReadRefusals()
    {
        Bio empty;
        // An empty BIO yields a null key instead of a failure later on.
        QVERIFY(!PKey::readPrivateKey(empty));

        Bio publicOnly;
        write(publicOnly, TestUtils::publicKeyPem(_pem));
        // Each reader accepts only its own kind of PEM: public for public, private for private.
        QVERIFY(!PKey::readPrivateKey(publicOnly));

        Bio privateOnly;
        write(privateOnly, _pem);
        QVERIFY(!PKey::readPublicKey(privateOnly));

        // Null hardware handles give null keys.
        QVERIFY(!PKey::readHardwarePrivateKey(nullptr));
        QVERIFY(!PKey::readHardwarePublicKey(nullptr));
    }

    void testGenerate()
    {
        // The context itself is valid, but without keygen_init it cannot generate a key.
        PKeyCtx unprepared(EVP_PKEY_RSA);
        QVERIFY(unprepared);
        QVERIFY(!PKey::generate(unprepared));

        PKeyCtx prepared(EVP_PKEY_RSA);
        // keygen_init signals success with 1, and the bit-size setter with a positive value.
        QCOMPARE(EVP_PKEY_keygen_init(prepared), 1);
        QVERIFY(EVP_PKEY_CTX_set_rsa_keygen_bits(prepared, 2048) > 0);
        auto key = PKey::generate(prepared);
        QVERIFY(key);
        QCOMPARE(EVP_PKEY_get_bits(key), 2048);
    }

    void testMovesLeaveTheSourceEmpty()
    {
        Bio bio;
        write(bio, _pem);
        auto key = PKey::readPrivateKey(bio);
        // The raw pointer is kept only to check that the move hands over the same object.
        EVP_PKEY *raw = key;
        PKey moved(std::move(key));
        QCOMPARE(static_cast<EVP_PKEY *>(moved), raw);
        // After the move the source converts to null, so it no longer owns the key.
        QVERIFY(!static_cast<EVP_PKEY *>(key)); // NOLINT(bugprone-use-after-move)

        auto ctx = PKeyCtx::forKey(moved);
        QVERIFY(ctx);
        EVP_PKEY_CTX *rawCtx = ctx;
        PKeyCtx movedCtx(std::move(ctx));
        QCOMPARE(static_cast<EVP_PKEY_CTX *>(movedCtx), rawCtx);
        QVERIFY(!static_cast<EVP_PKEY_CTX *>(ctx)); // NOLINT(bugprone-use-after-move)
    }

    void testPkcs11Context()
    {
        // EmptyContext holds nothing and converts to false; CreateNewContext allocates a context.
        Pkcs11Context empty(Pkcs11Context::State::EmptyContext);
        QVERIFY(!empty);

        Pkcs11Context first(Pkcs11Context::State::CreateNewContext);
        Pkcs11Context second(Pkcs11Context::State::CreateNewContext);
        QVERIFY(first && second);
        PKCS11_ctx_st *firstRaw = first;

        // The target's own context is freed, the source's taken over, the source left empty.
        second = std::move(first);
        QCOMPARE(static_cast<PKCS11_ctx_st *>(second), firstRaw);
        QVERIFY(!first); // NOLINT(bugprone-use-after-move)

        // Self move-assignment must keep the context in place rather than free it.
        auto &self = second;
        second = std::move(self);
        QCOMPARE(static_cast<PKCS11_ctx_st *>(second), firstRaw);

        // Move construction hands over the same context and empties the source.
        Pkcs11Context taken(std::move(second));
        QCOMPARE(static_cast<PKCS11_ctx_st *>(taken), firstRaw);
        QVERIFY(!second); // NOLINT(bugprone-use-after-move)

        // The account keeps an empty one and moves a fresh one in.
        empty = std::move(taken);
        QCOMPARE(static_cast<PKCS11_ctx_st *>(empty), firstRaw);
        // clear releases the context and leaves the object empty.
        empty.clear();
        QVERIFY(!empty);
    }

    void testCertificateHandle()
    {
        Bio certificateBio;
        write(certificateBio, TestUtils::makeCertificate({.subjectKeyPem = _pem}));
        // A certificate for the shared key, in PEM, parses into a non-null handle.
        const auto certificate = CertificateHandle::fromPem(certificateBio);
        QVERIFY(certificate);

        Bio garbage;
        // Valid PEM armour around a body that is not base64, so parsing fails inside OpenSSL.
        write(garbage, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        const auto none = CertificateHandle::fromPem(garbage);
        QVERIFY(!none);
        // The reason stays queued for the caller, and reading it empties the queue.
        QVERIFY(!openSslErrorText().isEmpty());
        // The second read finds the queue already empty.
        QVERIFY(openSslErrorText().isEmpty());

        // The diagnostic logs each queued error and empties the queue as well.
        Bio again;
        write(again, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        QVERIFY(!CertificateHandle::fromPem(again));
        // Captures only this category, where debugOpenssl writes.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        EncryptionHelper::debugOpenssl();
        QVERIFY(!log.lines().isEmpty());
        QVERIFY(openSslErrorText().isEmpty());
        log.clear();
        // With the queue empty, the diagnostic logs nothing.
        EncryptionHelper::debugOpenssl();
        QVERIFY(log.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCryptoHandles)
#include "test_cryptohandles.moc"
