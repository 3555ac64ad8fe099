/*
 * Gives the hardware-token tests their shared setup and checks. setUpTokensAndServer() creates the
 * SoftHSM tokens, a test CA and certificates made by issue(), places each certificate with its key
 * on a token under an id and label, trusts the CA through the default SSL configuration and starts
 * the test server. init() resets the server and makes every keychain operation answer "not found";
 * cleanup() removes that hook. The three check functions wrap a fixed secret for a certificate and
 * report whether the client's unwrapping brings the same bytes back. openToken() answers the PIN
 * question once and waits for the encryption setup to finish.
 */
#include "hardwaretokentestcase.h"

#include "creds/keychainseam.h"
#include "encryption/certificateinformation.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkey.h"
#include "networkfixture.h"
#include "testcertificates.h"
#include "waiting.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QThreadPool>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace TWC;

namespace TestUtils {

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    // The base64 SHA-256 digest, the form accountWithPinForgotten() passes as the account's chosen
    // certificate fingerprint.
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

QByteArray encryptWithCertificate(const QByteArray &certificatePem, const QByteArray &data)
{
    BIO *bio = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = X509_get_pubkey(certificate);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    QByteArray out;
    size_t length = 0;
    // The first EVP_PKEY_encrypt, with no output buffer, only reports the needed length; the
    // second writes into the buffer sized from it, and any failing step leaves `out` empty for
    // callers to treat as failure.
    if (EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_encrypt(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(data.constData()), data.size()) > 0) {
        out.resize(static_cast<int>(length));
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            > 0) {
            // The written length may be below the reported bound, so the buffer is cut to it.
            out.resize(static_cast<int>(length));
        } else {
            out.clear();
        }
    }
    // No branch returns early, so every object made above is freed on every path, in reverse order
    // of creation.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(bio);
    return out;
}

ClientSideEncryption::UserPrompts tokenPrompts(
    std::function<std::optional<QString>(QWidget *)> askPin, std::function<void(QWidget *)> warn)
{
    ClientSideEncryption::UserPrompts prompts;
    // Any mnemonic question gets no answer.
    prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
    prompts.askTokenPin = std::move(askPin);
    // An empty `warn` becomes a lambda that does nothing.
    prompts.warnTokenLoginFailed = warn ? std::move(warn) : [](QWidget *) {};
    return prompts;
}

ClientSideEncryption::UserPrompts PinScript::prompts()
{
    return tokenPrompts(
        [this](QWidget *) -> std::optional<QString> {
            // The count grows before the check, so with answers left the sixth question still gets
            // none.
            ++asked;
            // A flow that keeps asking would never end: give up after a few tries.
            return answers.isEmpty() || asked > 5 ? std::nullopt : answers.takeFirst();
        },
        [this](QWidget *) { ++warned; });
}

PoolHold::PoolHold()
    : _previousMax(QThreadPool::globalInstance()->maxThreadCount())
{
    // With one thread, the blocking task below occupies the whole pool and every task started
    // later queues behind it.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The task holds its own reference to the semaphore and waits for the single release().
    QThreadPool::globalInstance()->start([gate = _gate] { gate->acquire(); });
}

PoolHold::~PoolHold()
{
    release();
    // The old maximum comes back only after the release, once the blocked task can end.
    QThreadPool::globalInstance()->setMaxThreadCount(_previousMax);
}

void PoolHold::release()
{
    // The flag makes release() and the destructor release the semaphore once between them.
    if (!_released) {
        _released = true;
        _gate->release();
    }
}

bool decryptsWithTokenKey(ClientSideEncryption &e2e)
{
    const QByteArray secret = "the folder key, 32 bytes long...";
    const auto cipher = encryptWithCertificate(e2e.getCertificate().toPem(), secret);
    auto privateKey = e2e.getCertificateInformation().getEvpPrivateKey();
    // An empty cipher or a missing private key fails the check without trying to decrypt.
    if (cipher.isEmpty() || !privateKey) {
        return false;
    }
    const auto result = EncryptionHelper::internals::decryptStringAsymmetric(e2e, privateKey, e2e.paddingMode(), cipher);
    // The decryption yields base64, so the secret is compared after decoding it.
    return result && QByteArray::fromBase64(*result) == secret;
}

bool unwrapsWithRecord(ClientSideEncryption &e2e, const CertificateInformation &record)
{
    const QByteArray secret = "another folder key, 32 bytes....";
    const auto cipher = encryptWithCertificate(record.getCertificate().toPem(), secret);
    // Unlike the call in decryptsWithTokenKey(), this routine is given the cipher as base64 text.
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(record, e2e.paddingMode(), e2e, cipher.toBase64());
    return decrypted && QByteArray::fromBase64(*decrypted) == secret;
}

bool wrapsForOwnCertificate(ClientSideEncryption &e2e)
{
    const QByteArray secret = "a metadata key, 32 bytes long...";
    const auto wrapped = EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, secret);
    if (!wrapped) {
        return false;
    }
    // The wrapped value goes back unchanged into the client's unwrapping, and the base64 result is
    // decoded before comparing.
    const auto unwrapped = EncryptionHelper::decryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, *wrapped);
    return unwrapped && QByteArray::fromBase64(*unwrapped) == secret;
}

TokenIdentity HardwareTokenTestCase::issue(const QDateTime &from, const QDateTime &until, bool emailProtection, bool selfSigned)
{
    const auto now = QDateTime::currentDateTimeUtc();
    TokenIdentity identity;
    identity.privateKeyPem = makeRsaPrivateKey();
    // Every issued certificate names "alice"; issuer fields are set only when it is not
    // self-signed.
    CertificateSpec spec{.subjectKeyPem = identity.privateKeyPem, .commonName = QStringLiteral("alice")};
    if (!selfSigned) {
        spec.issuerKeyPem = _caKey;
        spec.issuerName = QStringLiteral("TWC test CA");
    }
    // Pre-incremented from 100, so the first certificate gets serial 101 and none repeats.
    spec.serial = ++_serial;
    // Validity is given as seconds from now: a start in March 2023 gives a negative offset, a
    // far-future end a positive one.
    spec.notBeforeSecs = now.secsTo(from);
    spec.notAfterSecs = now.secsTo(until);
    spec.emailProtection = emailProtection;
    identity.certificatePem = makeCertificate(spec);
    return identity;
}

AccountPtr HardwareTokenTestCase::makeAccount()
{
    auto account = NetworkFixture::makeAccount(*_server);
    account->setId(QStringLiteral("1"));
    // The account gets id "1" and the server's capabilities before the token settings.
    account->setCapabilities(_server->capabilities().toVariantMap());
    useTokens(account);
    return account;
}

void HardwareTokenTestCase::useTokens(const AccountPtr &account)
{
    account->setEnforceUseHardwareTokenEncryption(true);
    // The SoftHSM module acts as the token driver, key generation is allowed and the user is asked
    // for a mnemonic.
    account->setEncryptionHardwareTokenDriverPath(SoftHsmTokens::modulePath());
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
}

bool HardwareTokenTestCase::openToken(const AccountPtr &account, const QByteArray &chosen, const QByteArray &pin)
{
    // An empty `chosen` keeps whatever fingerprint the account already has.
    if (!chosen.isEmpty()) {
        account->setEncryptionCertificateFingerprint(chosen);
    }
    auto *e2e = account->e2e();
    // The PIN once; a flow that asks again gets no answer.
    e2e->setUserPrompts(tokenPrompts([pin, asked = 0](QWidget *) mutable -> std::optional<QString> {
        // The mutable counter answers the first question with the PIN and every later one with
        // nothing.
        return ++asked == 1 ? std::optional<QString>(QString::fromLatin1(pin)) : std::nullopt;
    }));
    // The spy exists before initialize(), so a finish signalled during that call is still
    // recorded.
    QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
    e2e->initialize(nullptr);
    // Only a token that opened gives the account a record of its own.
    return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, userWaitMs)
        && e2e->getCertificateInformation().hasHardwareKey();
}

AccountPtr HardwareTokenTestCase::accountWithPinForgotten()
{
    auto account = makeAccount();
    // The newer certificate sits on the "second" token, so that token's PIN is the one given.
    if (!openToken(account, fingerprintOf(_newer.certificate()), second.pin)) {
        return {};
    }
    // Caching an empty PIN clears the typed one, so the next use of the key has to ask again.
    account->e2e()->cacheTokenPin(QString());
    return account;
}

void HardwareTokenTestCase::addAnsweredRows()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("cancelled") << false;
}

QJsonObject HardwareTokenTestCase::control(const QByteArray &verb, const QByteArray &path)
{
    // Control calls go to "/control/<path>" with the server's control token; a body that is no
    // JSON object yields an empty object.
    const auto result = _server->request(verb, "/control/" + path, {}, {{"X-Control-Token", _server->controlToken()}});
    return QJsonDocument::fromJson(result.body).object();
}

void HardwareTokenTestCase::initTestCase()
{
    setUpTokensAndServer();
}

void HardwareTokenTestCase::init()
{
    resetServerAndKeychain();
}

void HardwareTokenTestCase::setUpTokensAndServer()
{
    _tokens = std::make_unique<SoftHsmTokens>();
    if (!_tokens->isAvailable()) {
        // Skipping here, in initTestCase(), skips every test of the class when SoftHSM is
        // unavailable.
        QSKIP(qPrintable(_tokens->errorString()));
    }
    const auto now = QDateTime::currentDateTimeUtc();
    _caKey = makeRsaPrivateKey();
    // The CA is valid ten years either side of now, covering every certificate issued below.
    _caCertificate = makeCertificate({.subjectKeyPem = _caKey,
        .commonName = QStringLiteral("TWC test CA"),
        .notBeforeSecs = -10 * 365 * 24 * 3600,
        .notAfterSecs = 10 * 365 * 24 * 3600,
        .emailProtection = false,
        .isCa = true});
    // Builds midnight UTC on the first of the given month.
    const auto at = [](int year, int month) { return QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC); };
    const auto farFuture = now.addYears(5);
    _older = issue(at(2023, 3), farFuture);
    _newer = issue(at(2024, 3), farFuture);
    // Valid from January to June 2025 only, the latest start of the three but ended.
    _expired = issue(at(2025, 1), at(2025, 6));
    const auto selfSigned = issue(now.addDays(-1), farFuture, true, true);
    // Newer than all, but without e-mail protection among its uses.
    const auto otherUse = issue(now.addDays(-1), farFuture, false);

    for (const auto *token : {&first, &second, &third}) {
        QVERIFY2(_tokens->createToken(token->label, token->pin), qPrintable(_tokens->errorString()));
    }
    // The entries hold references to the logins and identities, all of which outlive the loop
    // below.
    struct Placed
    {
        const TokenLogin &token;
        QByteArray id;
        QString label;
        const TokenIdentity &identity;
    };
    // Ids differ on each token, so each certificate and key can be told apart there.
    const Placed placed[] = {
        {first, "01", QStringLiteral("older"), _older},
        {first, "02", QStringLiteral("self"), selfSigned},
        {first, "03", QStringLiteral("login"), otherUse},
        {second, "11", QStringLiteral("newer"), _newer},
        {third, "21", QStringLiteral("expired"), _expired},
    };
    for (const auto &p : placed) {
        QVERIFY2(_tokens->addCertificate(p.token.label, p.token.pin, p.id, p.label, p.identity.certificatePem,
                     p.identity.privateKeyPem),
            qPrintable(_tokens->errorString()));
    }

    // The token certificates verify against the test CA, as a card issuer's would.
    auto config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(QSslCertificate(_caCertificate, QSsl::Pem));
    // Configurations made from the default after this trust the test CA, so the token certificates
    // verify.
    QSslConfiguration::setDefaultConfiguration(config);

    _server = std::make_unique<TestServer>();
    QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
}

void HardwareTokenTestCase::resetServerAndKeychain()
{
    // A failed reset fails the test before it starts.
    QVERIFY(_server->reset());
    // Forgetting after a failed run goes to the keychain; there is none in this process.
    KeychainSeam::setHook([](KeychainSeam::Operation, const QString &) {
        return KeychainSeam::Fault{QKeychain::EntryNotFound, QStringLiteral("not found")};
    });
}

void HardwareTokenTestCase::cleanup()
{
    // Removes the hook init() installed.
    KeychainSeam::setHook({});
}

} // namespace TestUtils
