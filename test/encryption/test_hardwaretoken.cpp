// The account's key on a hardware token (SoftHSM2 tokens made for this process): the search
// for certificates and its choice, the token opened with the user's PIN, the certificate
// registered on the server, and data decrypted with the key that never leaves the token.

#include "account/account.h"
#include "childprocess.h"
#include "creds/keychainseam.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "encryption/encryptionhelper.h"
#include "encryption/lockencryptfolderapijob.h"
#include "encryption/pkcs11context.h"
#include "encryption/pkey.h"
#include "encryption/tokensession.h"
#include "engine/syncengine.h"
#include "logcapture.h"
#include "networkfixture.h"
#include "softhsmtokens.h"
#include "testcertificates.h"
#include "testserver.h"
#include "waiting.h"

#include "syncjournaldb.h"
#include "vfs.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

using namespace TWC;
using TestUtils::TestServer;

namespace {

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

// RSA with PKCS#1 v1.5 outside the client, with the certificate's public key.
QByteArray encryptWithCertificate(const QByteArray &certificatePem, const QByteArray &data)
{
    BIO *bio = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = X509_get_pubkey(certificate);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    QByteArray out;
    size_t length = 0;
    if (EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_encrypt(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(data.constData()), data.size()) > 0) {
        out.resize(static_cast<int>(length));
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                reinterpret_cast<const unsigned char *>(data.constData()), data.size())
            > 0) {
            out.resize(static_cast<int>(length));
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(certificate);
    BIO_free(bio);
    return out;
}

// A certificate with its key, as a card issuer puts them on a token.
struct Identity
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;
    QSslCertificate certificate() const { return QSslCertificate(certificatePem, QSsl::Pem); }
};

struct Token
{
    QString label;
    QByteArray pin;
};

const Token first{QStringLiteral("first"), "tok-first-51"};
const Token second{QStringLiteral("second"), "tok-second-73"};
const Token third{QStringLiteral("third"), "tok-third-95"};

// The PIN question and the warning after a refused PIN, answered from a script.
struct PinScript
{
    QList<std::optional<QString>> answers;
    int asked = 0;
    int warned = 0;

    ClientSideEncryption::UserPrompts prompts()
    {
        ClientSideEncryption::UserPrompts p;
        p.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        p.askTokenPin = [this](QWidget *) -> std::optional<QString> {
            ++asked;
            // A flow that keeps asking would never end: give up after a few tries.
            return answers.isEmpty() || asked > 5 ? std::nullopt : answers.takeFirst();
        };
        p.warnTokenLoginFailed = [this](QWidget *) { ++warned; };
        return p;
    }
};

// Keeps the global thread pool's only thread busy: a task started meanwhile waits for
// release(), so the test decides what happens before a search can end.
class PoolHold
{
public:
    PoolHold()
        : _previousMax(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([gate = _gate] { gate->acquire(); });
    }
    ~PoolHold()
    {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(_previousMax);
    }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void release()
    {
        if (!_released) {
            _released = true;
            _gate->release();
        }
    }

private:
    std::shared_ptr<QSemaphore> _gate = std::make_shared<QSemaphore>();
    int _previousMax;
    bool _released = false;
};

// A decryption with the key the account holds on its token, as it is: no second attempt
// after re-opening the token, which would hide a session that was ended under it.
bool decryptsWithTokenKey(ClientSideEncryption &e2e)
{
    const QByteArray secret = "the folder key, 32 bytes long...";
    const auto cipher = encryptWithCertificate(e2e.getCertificate().toPem(), secret);
    auto privateKey = e2e.getCertificateInformation().getEvpPrivateKey();
    if (cipher.isEmpty() || !privateKey) {
        return false;
    }
    const auto result = EncryptionHelper::internals::decryptStringAsymmetric(e2e, privateKey, e2e.paddingMode(), cipher);
    return result && QByteArray::fromBase64(*result) == secret;
}

// A folder key wrapped for the certificate elsewhere, unwrapped through the client's own
// routine with the given record, second attempt and all.
bool unwrapsWithRecord(ClientSideEncryption &e2e, const CertificateInformation &record)
{
    const QByteArray secret = "another folder key, 32 bytes....";
    const auto cipher = encryptWithCertificate(record.getCertificate().toPem(), secret);
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(record, e2e.paddingMode(), e2e, cipher.toBase64());
    return decrypted && QByteArray::fromBase64(*decrypted) == secret;
}

// A key wrapped for the account's certificate by the client's own routine, and unwrapped
// with the key on the token.
bool wrapsForOwnCertificate(ClientSideEncryption &e2e)
{
    const QByteArray secret = "a metadata key, 32 bytes long...";
    const auto wrapped = EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, secret);
    if (!wrapped) {
        return false;
    }
    const auto unwrapped = EncryptionHelper::decryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, *wrapped);
    return unwrapped && QByteArray::fromBase64(*unwrapped) == secret;
}

struct TokenRun
{
    // Empty: no certificate chosen before, the search picks one.
    QByteArray chosen;
    QList<std::optional<QString>> pins;
    int asked = 0;
    int warned = 0;
    bool initialized = false;
};

} // namespace

Q_DECLARE_METATYPE(TokenRun)

class TestHardwareToken : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::SoftHsmTokens> _tokens;
    std::unique_ptr<TestServer> _server;
    QByteArray _caKey;
    QByteArray _caCertificate;
    long _serial = 100;
    Identity _older; // on "first", valid since 2023
    Identity _newer; // on "second", valid since 2024
    Identity _expired; // on "third", the newest, but expired
    std::optional<Identity> _plugged; // the newest valid one, on the token plugged in last

    // Signed by the test CA unless self-signed; valid between the two times.
    Identity issue(const QDateTime &from, const QDateTime &until, bool emailProtection = true, bool selfSigned = false)
    {
        const auto now = QDateTime::currentDateTimeUtc();
        Identity identity;
        identity.privateKeyPem = TestUtils::makeRsaPrivateKey();
        TestUtils::CertificateSpec spec{.subjectKeyPem = identity.privateKeyPem, .commonName = QStringLiteral("alice")};
        if (!selfSigned) {
            spec.issuerKeyPem = _caKey;
            spec.issuerName = QStringLiteral("TWC test CA");
        }
        spec.serial = ++_serial;
        spec.notBeforeSecs = now.secsTo(from);
        spec.notAfterSecs = now.secsTo(until);
        spec.emailProtection = emailProtection;
        identity.certificatePem = TestUtils::makeCertificate(spec);
        return identity;
    }

    AccountPtr makeAccount()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        account->setId(QStringLiteral("1"));
        account->setCapabilities(_server->capabilities().toVariantMap());
        account->setEnforceUseHardwareTokenEncryption(true);
        account->setEncryptionHardwareTokenDriverPath(TestUtils::SoftHsmTokens::modulePath());
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        return account;
    }

    // Opens the token holding the chosen certificate for the account, with its PIN.
    bool openToken(const AccountPtr &account, const QByteArray &chosen, const QByteArray &pin)
    {
        if (!chosen.isEmpty()) {
            account->setEncryptionCertificateFingerprint(chosen);
        }
        auto *e2e = account->e2e();
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        // The PIN once; a flow that asks again gets no answer.
        prompts.askTokenPin = [pin, asked = 0](QWidget *) mutable -> std::optional<QString> {
            return ++asked == 1 ? std::optional<QString>(QString::fromLatin1(pin)) : std::nullopt;
        };
        prompts.warnTokenLoginFailed = [](QWidget *) {};
        e2e->setUserPrompts(prompts);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 60000) && e2e->useTokenBasedEncryption();
    }

    // An account that opened the token with the newer certificate and no longer has its PIN
    // cached, as a day after it was typed; null when the token did not open.
    AccountPtr accountWithPinForgotten()
    {
        auto account = makeAccount();
        if (!openToken(account, fingerprintOf(_newer.certificate()), second.pin)) {
            return {};
        }
        account->e2e()->cacheTokenPin(QString());
        return account;
    }

    // Rows for a PIN question that is answered, or cancelled.
    static void addAnsweredRows()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << true;
        QTest::newRow("cancelled") << false;
    }

    QJsonObject control(const QByteArray &verb, const QByteArray &path)
    {
        const auto result = _server->request(verb, "/control/" + path, {}, {{"X-Control-Token", _server->controlToken()}});
        return QJsonDocument::fromJson(result.body).object();
    }

private slots:
    void initTestCase()
    {
        _tokens = std::make_unique<TestUtils::SoftHsmTokens>();
        if (!_tokens->isAvailable()) {
            QSKIP(qPrintable(_tokens->errorString()));
        }
        const auto now = QDateTime::currentDateTimeUtc();
        _caKey = TestUtils::makeRsaPrivateKey();
        _caCertificate = TestUtils::makeCertificate({.subjectKeyPem = _caKey,
            .commonName = QStringLiteral("TWC test CA"),
            .notBeforeSecs = -10 * 365 * 24 * 3600,
            .notAfterSecs = 10 * 365 * 24 * 3600,
            .emailProtection = false,
            .isCa = true});
        const auto at = [](int year, int month) { return QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC); };
        const auto farFuture = now.addYears(5);
        _older = issue(at(2023, 3), farFuture);
        _newer = issue(at(2024, 3), farFuture);
        _expired = issue(at(2025, 1), at(2025, 6));
        const auto selfSigned = issue(now.addDays(-1), farFuture, true, true);
        // Newer than all, but without e-mail protection among its uses.
        const auto otherUse = issue(now.addDays(-1), farFuture, false);

        QVERIFY2(_tokens->createToken(first.label, first.pin), qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->createToken(second.label, second.pin), qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->createToken(third.label, third.pin), qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(first.label, first.pin, "01", QStringLiteral("older"), _older.certificatePem,
                     _older.privateKeyPem),
            qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(first.label, first.pin, "02", QStringLiteral("self"), selfSigned.certificatePem,
                     selfSigned.privateKeyPem),
            qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(first.label, first.pin, "03", QStringLiteral("login"), otherUse.certificatePem,
                     otherUse.privateKeyPem),
            qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(second.label, second.pin, "11", QStringLiteral("newer"), _newer.certificatePem,
                     _newer.privateKeyPem),
            qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(third.label, third.pin, "21", QStringLiteral("expired"), _expired.certificatePem,
                     _expired.privateKeyPem),
            qPrintable(_tokens->errorString()));

        // The token certificates verify against the test CA, as a card issuer's would.
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(QSslCertificate(_caCertificate, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(config);

        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        // Forgetting after a failed run goes to the keychain; there is none in this process.
        KeychainSeam::setHook([](KeychainSeam::Operation, const QString &) {
            return KeychainSeam::Fault{QKeychain::EntryNotFound, QStringLiteral("not found")};
        });
    }

    void cleanup() { KeychainSeam::setHook({}); }

    // Certificates for e-mail protection, newest first; the newest that verifies is chosen.
    void testSearch()
    {
        auto account = makeAccount();
        auto *selector = account->e2e()->usbTokenInformation();
        QSignalSpy setup(selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy changed(selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy failed(selector, &ClientSideEncryptionTokenSelector::failedToInitialize);

        auto future = selector->searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(setup.size(), 1);
        QCOMPARE(changed.size(), 1);
        QVERIFY(selector->isSetup());
        QCOMPARE(selector->sha256Fingerprint(), fingerprintOf(_newer.certificate()));

        QList<QByteArray> listed;
        const auto entries = selector->discoveredCertificates();
        for (const auto &entry : entries) {
            const auto map = entry.toMap();
            QCOMPARE(map.size(), 8);
            listed.append(map.value(QStringLiteral("sha256Fingerprint")).toByteArray());
            QCOMPARE(fingerprintOf(map.value(QStringLiteral("certificate")).value<QSslCertificate>()), listed.last());
        }
        QCOMPARE(listed, (QList<QByteArray>{fingerprintOf(_expired.certificate()), fingerprintOf(_newer.certificate()),
                             fingerprintOf(_older.certificate())}));
        QCOMPARE(entries.at(1).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("newer"));

        // The same choice again: announced, but the fingerprint did not change.
        future = selector->searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        QCOMPARE(setup.size(), 2);
        QCOMPARE(changed.size(), 1);

        // Forgetting the choice is silent.
        selector->clear();
        QVERIFY(!selector->isSetup());
        QCOMPARE(setup.size(), 2);
        QCOMPARE(changed.size(), 1);
    }

    void testSearchWithoutModule()
    {
        auto account = makeAccount();
        account->setEncryptionHardwareTokenDriverPath(QString());
        auto *selector = account->e2e()->usbTokenInformation();
        selector->setSha256Fingerprint("kept");
        QSignalSpy failed(selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy setup(selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        auto future = selector->searchForCertificates(account);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<AccountPtr>(), account);
        QCOMPARE(setup.size(), 0);
        QCOMPARE(selector->sha256Fingerprint(), QByteArray("kept"));
        QVERIFY(selector->discoveredCertificates().isEmpty());
    }

    // A fingerprint set from outside is announced only when it changes, and never as a new
    // choice of the search.
    void testFingerprintSignals()
    {
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy changed(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy setup(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        selector.setSha256Fingerprint("abc=");
        selector.setSha256Fingerprint("abc=");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(setup.size(), 0);
        QVERIFY(selector.isSetup());
        selector.setSha256Fingerprint({});
        QCOMPARE(changed.size(), 2);
        QVERIFY(!selector.isSetup());
    }

    // The PIN goes to the token that holds the chosen certificate only; a refused PIN is
    // asked again (the token is not locked by it); no PIN ends the run without forgetting.
    void testTokenInitialization_data()
    {
        QTest::addColumn<TokenRun>("run");
        const auto newer = fingerprintOf(QSslCertificate(_newer.certificatePem));
        const auto older = fingerprintOf(QSslCertificate(_older.certificatePem));
        const auto secondPin = QString::fromLatin1(second.pin);
        QTest::newRow("right PIN at once")
            << TokenRun{.chosen = newer, .pins = {secondPin}, .asked = 1, .warned = 0, .initialized = true};
        QTest::newRow("wrong PIN, then the right one") << TokenRun{.chosen = newer,
            .pins = {QStringLiteral("wrong-pin"), secondPin}, .asked = 2, .warned = 1, .initialized = true};
        QTest::newRow("certificate on the first token") << TokenRun{
            .chosen = older, .pins = {QString::fromLatin1(first.pin)}, .asked = 1, .warned = 0, .initialized = true};
        QTest::newRow("chosen by the search")
            << TokenRun{.chosen = {}, .pins = {secondPin}, .asked = 1, .warned = 0, .initialized = true};
        QTest::newRow("no PIN given")
            << TokenRun{.chosen = newer, .pins = {std::nullopt}, .asked = 1, .warned = 0, .initialized = false};
        QTest::newRow("chosen certificate on no token")
            << TokenRun{.chosen = "bm90IHRoZXJl", .pins = {}, .asked = 0, .warned = 0, .initialized = false};
    }

    void testTokenInitialization()
    {
        QFETCH(TokenRun, run);
        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

        auto account = makeAccount();
        auto *e2e = account->e2e();
        if (!run.chosen.isEmpty()) {
            account->setEncryptionCertificateFingerprint(run.chosen);
        }
        PinScript script;
        script.answers = run.pins;
        e2e->setUserPrompts(script.prompts());

        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(script.asked, run.asked);
        QCOMPARE(script.warned, run.warned);
        QCOMPARE(e2e->isInitialized(), run.initialized);
        QCOMPARE(e2e->useTokenBasedEncryption(), run.initialized);

        if (run.initialized) {
            const auto chosen = run.chosen.isEmpty() ? fingerprintOf(_newer.certificate()) : run.chosen;
            QCOMPARE(e2e->certificateSha256Fingerprint(), chosen);
            QCOMPARE(e2e->paddingMode(), 1);
            QVERIFY(e2e->canEncrypt());
            QVERIFY(e2e->canDecrypt());
            QCOMPARE(account->encryptionCertificateFingerprint(), chosen);
            // The certificate is registered with the server as it is.
            const auto stored = control("GET", "e2e?user=alice").value(QStringLiteral("certificate")).toString().toLatin1();
            QCOMPARE(fingerprintOf(QSslCertificate(stored)), chosen);

            // Data encrypted elsewhere with the certificate is decrypted by the key on the
            // token, and the client's own round trip works as well.
            const QByteArray secret = "the folder key, 32 bytes long...";
            const auto certificatePem = e2e->getCertificate().toPem();
            const auto cipher = encryptWithCertificate(certificatePem, secret);
            QVERIFY(!cipher.isEmpty());
            const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
                e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, cipher.toBase64());
            QVERIFY(decrypted.has_value());
            QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
            QVERIFY(e2e->checkEncryptionIsWorking(e2e->getCertificateInformation()));

            // The PIN that logged in is kept: opening the token again asks nothing.
            finished.clear();
            e2e->initializeHardwareTokenEncryption(nullptr);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
            QCOMPARE(script.asked, run.asked);
            QVERIFY(e2e->isInitialized());
        } else if (!run.chosen.isEmpty()) {
            QVERIFY(control("GET", "e2e?user=alice").value(QStringLiteral("certificate")).isNull());
        }
        if (run.pins.size() == 1 && run.pins.first() == std::nullopt) {
            // Nothing was forgotten: the choice stays for the next try.
            QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), run.chosen);
        }

        const QList<QByteArray> pins{first.pin, second.pin, third.pin, "wrong-pin"};
        const auto messages = log.messages();
        for (const auto &pin : pins) {
            for (const auto &message : messages) {
                QVERIFY2(!message.contains(QString::fromLatin1(pin)), qPrintable(message));
            }
        }
    }

    // The account, and its selector with it, may go while the search after its connection
    // still runs (the account removed, or the program quitting): the result is dropped,
    // nothing of the account is touched, and the future still finishes.
    void testAccountGoesDuringSearch()
    {
        auto account = makeAccount();
        const QPointer<ClientSideEncryption> e2e(account->e2e());
        PoolHold hold;
        const auto future = account->e2e()->usbTokenInformation()->searchForCertificates(account);
        account.reset();
        QVERIFY(e2e.isNull());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);

        // The dropped search leaves nothing behind: another account's search chooses.
        auto next = makeAccount();
        const auto again = next->e2e()->usbTokenInformation()->searchForCertificates(next);
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 60000);
        QCOMPARE(next->e2e()->usbTokenInformation()->sha256Fingerprint(), fingerprintOf(_newer.certificate()));
    }

    // The settings page that started the set-up may be closed while the search runs or
    // while the PIN is asked: the later questions and warnings then get no parent.
    void testSettingsPageGoes_data()
    {
        QTest::addColumn<bool>("duringSearch");
        QTest::newRow("while the search runs") << true;
        QTest::newRow("while the PIN is asked") << false;
    }

    void testSettingsPageGoes()
    {
        QFETCH(bool, duringSearch);
        auto account = makeAccount();
        auto *e2e = account->e2e();
        if (!duringSearch) {
            account->setEncryptionCertificateFingerprint(fingerprintOf(_newer.certificate()));
        }
        auto *page = new QWidget;
        page->setWindowTitle(QStringLiteral("settings"));
        QPointer<QWidget> pageAlive(page);
        QList<std::optional<QString>> answers;
        if (!duringSearch) {
            answers.append(QStringLiteral("wrong-pin"));
        }
        answers.append(QString::fromLatin1(second.pin));

        QList<QWidget *> asked;
        QList<QWidget *> warned;
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        prompts.askTokenPin = [&](QWidget *parent) -> std::optional<QString> {
            asked.append(parent);
            // What a dialog does with its parent: it looks at its window.
            if (parent) {
                (void)parent->window()->windowTitle();
            }
            if (!duringSearch) {
                // The settings window closes while the question is open.
                delete pageAlive.data();
            }
            return answers.isEmpty() || asked.size() > 5 ? std::nullopt : answers.takeFirst();
        };
        prompts.warnTokenLoginFailed = [&](QWidget *parent) {
            warned.append(parent);
            if (parent) {
                (void)parent->window()->windowTitle();
            }
        };
        e2e->setUserPrompts(prompts);

        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        std::optional<PoolHold> hold;
        if (duringSearch) {
            hold.emplace();
        }
        e2e->initialize(page);
        if (duringSearch) {
            delete page;
            hold->release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QVERIFY(pageAlive.isNull());
        QVERIFY(e2e->useTokenBasedEncryption());
        if (duringSearch) {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.at(0), static_cast<QWidget *>(nullptr));
            QVERIFY(warned.isEmpty());
        } else {
            QCOMPARE(asked.size(), 2);
            QCOMPARE(asked.at(0), page);
            QCOMPARE(warned.size(), 1);
            QCOMPARE(warned.at(0), static_cast<QWidget *>(nullptr));
            QCOMPARE(asked.at(1), static_cast<QWidget *>(nullptr));
        }
    }

    // Quitting while a search runs, with the account still held as the program goes (it is
    // kept past the application here): the process ends once the search has, without a
    // crash and without waiting for an event loop that no longer runs.
    void testQuitDuringSearch()
    {
        if (!TestUtils::inChildProcess()) {
            const auto result = TestUtils::runTestFunctionInChildDetailed(QStringLiteral("testQuitDuringSearch"), {});
            QVERIFY2(!result.crashed && result.exitCode == 0, result.output.constData());
            return;
        }
        // The search may start only once the application goes: post routines run then,
        // before it waits for the pool's tasks.
        static QSemaphore searchMayRun;
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([] { searchMayRun.acquire(); });
        qAddPostRoutine([] { searchMayRun.release(); });

        auto *kept = new AccountPtr(makeAccount());
        auto *e2e = (*kept)->e2e();
        QSignalSpy started(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        e2e->initialize(nullptr);
        QCOMPARE(started.size(), 1);
    }

    // Two accounts with their keys on tokens of one module: the second one's search, its
    // set-up and its removal leave the first one's token session working.
    void testTwoAccountsOnOneModule_data()
    {
        QTest::addColumn<QByteArray>("firstChoice");
        QTest::addColumn<QByteArray>("firstPin");
        // The second account names the module through a link: still the one module instance.
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the same token") << fingerprintOf(_newer.certificate()) << second.pin << false;
        QTest::newRow("another token") << fingerprintOf(_older.certificate()) << first.pin << false;
        QTest::newRow("the module through a link") << fingerprintOf(_newer.certificate()) << second.pin << true;
    }

    void testTwoAccountsOnOneModule()
    {
        QFETCH(QByteArray, firstChoice);
        QFETCH(QByteArray, firstPin);
        QFETCH(bool, throughLink);

        auto firstAccount = makeAccount();
        QVERIFY(openToken(firstAccount, firstChoice, firstPin));
        auto *firstE2e = firstAccount->e2e();
        QCOMPARE(firstE2e->certificateSha256Fingerprint(), firstChoice);
        QVERIFY(decryptsWithTokenKey(*firstE2e));
        const auto firstKey = firstE2e->getCertificateInformation().getPkcs11PrivateKey();

        auto secondAccount = makeAccount();
        secondAccount->setId(QStringLiteral("2"));
        QTemporaryDir linkFolder;
        if (throughLink) {
            const auto link = linkFolder.filePath(QStringLiteral("token-driver.so"));
            QVERIFY(QFile::link(TestUtils::SoftHsmTokens::modulePath(), link));
            secondAccount->setEncryptionHardwareTokenDriverPath(link);
        }
        auto *secondE2e = secondAccount->e2e();
        const auto search = secondE2e->usbTokenInformation()->searchForCertificates(secondAccount);
        QTRY_VERIFY_WITH_TIMEOUT(search.isFinished(), 60000);
        QVERIFY(secondE2e->usbTokenInformation()->isSetup());
        QVERIFY2(decryptsWithTokenKey(*firstE2e), "after the second account's search");

        // Its whole set-up: a search of its own, then its token opened with its PIN.
        secondE2e->usbTokenInformation()->clear();
        QVERIFY(openToken(secondAccount, {}, second.pin));
        QVERIFY(decryptsWithTokenKey(*secondE2e));
        QVERIFY2(decryptsWithTokenKey(*firstE2e), "after the second account's set-up");

        const QPointer<ClientSideEncryption> secondGone(secondE2e);
        secondAccount.reset();
        QVERIFY(NetworkFixture::waitForDeletion(secondGone));
        QVERIFY2(decryptsWithTokenKey(*firstE2e), "after the second account went");
        // Nothing had to re-open the first account's token.
        QCOMPARE(firstE2e->getCertificateInformation().getPkcs11PrivateKey(), firstKey);

        // Once the last user of the module has gone, the module starts afresh for the next.
        const QPointer<ClientSideEncryption> firstGone(firstE2e);
        firstAccount.reset();
        QVERIFY(NetworkFixture::waitForDeletion(firstGone));
        auto thirdAccount = makeAccount();
        QVERIFY(openToken(thirdAccount, fingerprintOf(_newer.certificate()), second.pin));
        QVERIFY(decryptsWithTokenKey(*thirdAccount->e2e()));
    }

    // The set-up runs on every full connection check, and a search may come with it: repeated
    // for weeks beside another account on the same driver, they must not pile up contexts
    // (with their slots and certificates), and the other account's session keeps working.
    void testRepeatedSetUpsOnOneModule_data()
    {
        QTest::addColumn<QByteArray>("firstChoice");
        QTest::addColumn<QByteArray>("firstPin");
        QTest::newRow("the same token") << fingerprintOf(_newer.certificate()) << second.pin;
        QTest::newRow("another token") << fingerprintOf(_older.certificate()) << first.pin;
    }

    void testRepeatedSetUpsOnOneModule()
    {
        QFETCH(QByteArray, firstChoice);
        QFETCH(QByteArray, firstPin);
        const auto driver = TestUtils::SoftHsmTokens::modulePath();
        const auto newer = fingerprintOf(_newer.certificate());

        auto firstAccount = makeAccount();
        QVERIFY(openToken(firstAccount, firstChoice, firstPin));
        const QPointer<ClientSideEncryption> firstE2e(firstAccount->e2e());

        auto secondAccount = makeAccount();
        secondAccount->setId(QStringLiteral("2"));
        const QPointer<ClientSideEncryption> secondE2e(secondAccount->e2e());
        for (int round = 1; round <= 10; ++round) {
            const auto search = secondE2e->usbTokenInformation()->searchForCertificates(secondAccount);
            QTRY_VERIFY_WITH_TIMEOUT(search.isFinished(), 60000);
            QCOMPARE(secondE2e->usbTokenInformation()->sha256Fingerprint(), newer);
            QVERIFY2(decryptsWithTokenKey(*firstE2e), qPrintable(QStringLiteral("after search %1").arg(round)));

            // The PIN typed in the first round is kept: later rounds ask nothing.
            QVERIFY2(openToken(secondAccount, newer, second.pin), qPrintable(QStringLiteral("set-up %1").arg(round)));
            QVERIFY2(decryptsWithTokenKey(*secondE2e), qPrintable(QStringLiteral("set-up %1").arg(round)));
            QVERIFY2(decryptsWithTokenKey(*firstE2e), qPrintable(QStringLiteral("after set-up %1").arg(round)));

            // Beside the first account's context, at most the second one's set-up and its
            // search were alive at once.
            const auto kept = Pkcs11Context::keptContexts(driver);
            QVERIFY2(kept <= 2, qPrintable(QStringLiteral("%1 contexts kept after round %2").arg(kept).arg(round)));
            // Nor do slot lists pile up with them: one kept per context, none retired.
            const auto lists = Pkcs11Context::keptSlotLists(driver);
            QVERIFY2(lists <= 2, qPrintable(QStringLiteral("%1 slot lists kept after round %2").arg(lists).arg(round)));
        }

        // With the driver's last user everything kept goes.
        secondAccount.reset();
        firstAccount.reset();
        QVERIFY(NetworkFixture::waitForDeletion(secondE2e));
        QVERIFY(NetworkFixture::waitForDeletion(firstE2e));
        QCOMPARE(Pkcs11Context::keptContexts(driver), 0);
        QCOMPARE(Pkcs11Context::keptSlotLists(driver), 0);
    }

    // The PIN question and the warning after a refused PIN run modal loops, during which the
    // account, and its encryption state with it, may be removed: the set-up ends there. It
    // touches nothing of the account, does not log in or register the key for it, and lets go
    // of the token's slots and context.
    void testAccountGoesDuringPinPrompt_data()
    {
        QTest::addColumn<bool>("afterSearch");
        QTest::addColumn<bool>("duringWarning");
        // The answer given once the account has gone: the PIN, or none.
        QTest::addColumn<bool>("thenPin");
        QTest::newRow("while the PIN is asked") << false << false << true;
        QTest::newRow("while the PIN is asked, no PIN then") << false << false << false;
        QTest::newRow("while a refused PIN is warned about") << false << true << true;
        QTest::newRow("after the search, while the PIN is asked") << true << false << true;
        QTest::newRow("after the search, while the PIN is asked, no PIN then") << true << false << false;
        QTest::newRow("after the search, while a refused PIN is warned about, no PIN then") << true << true << false;
    }

    void testAccountGoesDuringPinPrompt()
    {
        QFETCH(bool, afterSearch);
        QFETCH(bool, duringWarning);
        QFETCH(bool, thenPin);
        const auto driver = TestUtils::SoftHsmTokens::modulePath();
        auto account = makeAccount();
        const QPointer<ClientSideEncryption> e2e(account->e2e());
        if (!afterSearch) {
            account->setEncryptionCertificateFingerprint(fingerprintOf(_newer.certificate()));
        }

        int asked = 0;
        int warned = 0;
        bool goneAtOnce = false;
        const auto removeAccount = [&] {
            account.reset();
            goneAtOnce = e2e.isNull();
        };
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        prompts.askTokenPin = [&](QWidget *) -> std::optional<QString> {
            ++asked;
            if (duringWarning && asked == 1) {
                return QStringLiteral("wrong-pin");
            }
            const auto answer = thenPin && asked < 3 ? std::optional<QString>(QString::fromLatin1(second.pin)) : std::nullopt;
            if (!duringWarning) {
                // The last step: this stand-in goes with the account's encryption state.
                removeAccount();
            }
            return answer;
        };
        prompts.warnTokenLoginFailed = [&](QWidget *) {
            ++warned;
            removeAccount();
        };
        account->e2e()->setUserPrompts(prompts);

        account->e2e()->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(e2e.isNull(), 60000);
        QCOMPARE(asked, 1);
        QCOMPARE(warned, duringWarning ? 1 : 0);
        // Nothing kept the removed account alive to go on with its set-up afterwards.
        QVERIFY(goneAtOnce);
        QVERIFY(control("GET", "e2e?user=alice").value(QStringLiteral("certificate")).isNull());
        QCOMPARE(Pkcs11Context::keptContexts(driver), 0);

        // The token was let go whole: the next account opens it afresh.
        auto next = makeAccount();
        QVERIFY(openToken(next, fingerprintOf(_newer.certificate()), second.pin));
        QVERIFY(decryptsWithTokenKey(*next->e2e()));
    }

    // A token pulled and put back ends every session on it behind the accounts' backs. The
    // next decryption finds no key, opens the token again with the cached PIN (no question)
    // and succeeds; wrapping a key for the certificate works as well. Records copied before
    // stay safe to use afterwards, and another account on the same driver recovers as well.
    void testTokenReset_data()
    {
        QTest::addColumn<bool>("besideAnother");
        QTest::addColumn<bool>("copiedRecord");
        // The driver is p11-kit's proxy, which reaches the token module through p11-kit.
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("alone on the driver") << false << false << false;
        QTest::newRow("beside another account on the driver") << true << false << false;
        QTest::newRow("a record copied before the token is opened again") << false << true << false;
        QTest::newRow("alone on the driver, through the p11-kit proxy") << false << false << true;
        QTest::newRow("beside another account on the driver, through the p11-kit proxy") << true << false << true;
    }

    void testTokenReset()
    {
        QFETCH(bool, besideAnother);
        QFETCH(bool, copiedRecord);
        QFETCH(bool, throughProxy);
        const auto newer = fingerprintOf(_newer.certificate());
        const auto driver = throughProxy ? TestUtils::SoftHsmTokens::proxyModulePath() : TestUtils::SoftHsmTokens::modulePath();
        if (driver.isEmpty()) {
            QSKIP("p11-kit's proxy module is not installed, or SoftHSM2 is not registered with it");
        }

        PinScript script;
        script.answers = {QString::fromLatin1(second.pin)};
        auto account = makeAccount();
        account->setEncryptionHardwareTokenDriverPath(driver);
        account->setEncryptionCertificateFingerprint(newer);
        auto *e2e = account->e2e();
        e2e->setUserPrompts(script.prompts());
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QVERIFY(e2e->useTokenBasedEncryption());
        QCOMPARE(script.asked, 1);

        AccountPtr other;
        if (besideAnother) {
            other = makeAccount();
            other->setId(QStringLiteral("2"));
            other->setEncryptionHardwareTokenDriverPath(driver);
            QVERIFY(openToken(other, newer, second.pin));
        }
        // As the encrypted-folder code keeps a record, by value.
        auto copied = e2e->getCertificateInformationByFingerprint(newer);

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY(e2e->useTokenBasedEncryption());
        QCOMPARE(e2e->paddingMode(), RSA_PKCS1_PADDING);
        if (copiedRecord) {
            QVERIFY(unwrapsWithRecord(*e2e, copied));
            // The copy still points into the ended session: it finds no key, and reads nothing
            // freed.
            QVERIFY(!copied.getEvpPrivateKey());
            QVERIFY(unwrapsWithRecord(*e2e, copied));
        }
        QVERIFY2(unwrapsWithRecord(*e2e, e2e->getCertificateInformation()), "after the reset");
        QVERIFY(wrapsForOwnCertificate(*e2e));
        QVERIFY(decryptsWithTokenKey(*e2e));
        QCOMPARE(script.asked, 1);
        QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);
        if (besideAnother) {
            QVERIFY2(unwrapsWithRecord(*other->e2e(), other->e2e()->getCertificateInformation()), "the other account");
            QVERIFY(decryptsWithTokenKey(*e2e));
            QVERIFY(decryptsWithTokenKey(*other->e2e()));
            // Its set-up on the next connection check finds its token as well.
            QVERIFY(openToken(other, newer, second.pin));
            QVERIFY(decryptsWithTokenKey(*other->e2e()));
            QVERIFY(decryptsWithTokenKey(*e2e));
        }

        // The copy holds its ended session until it goes itself.
        copied.clear();
        const QPointer<ClientSideEncryption> gone(e2e);
        const QPointer<ClientSideEncryption> otherGone(other ? other->e2e() : nullptr);
        account.reset();
        other.reset();
        QVERIFY(NetworkFixture::waitForDeletion(gone));
        QVERIFY(NetworkFixture::waitForDeletion(otherGone));
        QCOMPARE(Pkcs11Context::keptContexts(driver), 0);
        QCOMPARE(Pkcs11Context::keptSlotLists(driver), 0);
        QVERIFY(!TestUtils::SoftHsmTokens::isModuleInitialized());
    }

    // Folder metadata is signed with the key on the token. A signature that is the first use
    // of the key after a reset opens the token again, as decrypting does, with the cached PIN;
    // it must not fail until something else happens to open the token.
    void testSignatureAfterTokenReset()
    {
        const auto newer = fingerprintOf(_newer.certificate());
        auto account = makeAccount();
        QVERIFY(openToken(account, newer, second.pin));
        auto *e2e = account->e2e();
        const QByteArray metadata = "{\"metadata\":\"signed after a reset\"}";
        const QVector<QByteArray> certificates { e2e->getCertificate().toPem() };

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax(metadata);
        QVERIFY2(!signature.isEmpty(), "the first signature after the reset");
        QVERIFY(e2e->verifySignatureCryptographicMessageSyntax(signature, metadata, certificates));
        QVERIFY(e2e->useTokenBasedEncryption());
        QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);
        QVERIFY(decryptsWithTokenKey(*e2e));
    }

    // A set-up on a kept slot list whose sessions a reset ended, before any operation noticed
    // it: the slots are listed anew and the token opens; the chosen certificate is not
    // forgotten.
    void testSetUpAfterUnnoticedReset()
    {
        const auto newer = fingerprintOf(_newer.certificate());
        const auto older = fingerprintOf(_older.certificate());
        auto firstAccount = makeAccount();
        QVERIFY(openToken(firstAccount, older, first.pin));
        auto secondAccount = makeAccount();
        secondAccount->setId(QStringLiteral("2"));
        QVERIFY(openToken(secondAccount, newer, second.pin));

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        // Each account's set-up runs again, as on a connection check: the first takes over
        // the list the second one kept, and the other way round.
        QVERIFY(openToken(firstAccount, older, first.pin));
        QVERIFY(openToken(secondAccount, newer, second.pin));
        QCOMPARE(firstAccount->e2e()->usbTokenInformation()->sha256Fingerprint(), older);
        QCOMPARE(secondAccount->e2e()->usbTokenInformation()->sha256Fingerprint(), newer);
        QVERIFY(decryptsWithTokenKey(*firstAccount->e2e()));
        QVERIFY(decryptsWithTokenKey(*secondAccount->e2e()));
    }

    // The PIN is not cached, so opening the token again after a reset needs a question. The
    // decryption fails at once; the question comes from the event loop, and the account is
    // removed during it: nothing of the account is touched or kept.
    void testAccountGoesWhileTokenReopens()
    {
        const auto driver = TestUtils::SoftHsmTokens::modulePath();
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        const QPointer<ClientSideEncryption> e2e(account->e2e());

        int asked = 0;
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        prompts.askTokenPin = [&](QWidget *parent) -> std::optional<QString> {
            ++asked;
            // Opening again after an error has no window to show the question over.
            if (parent) {
                return std::nullopt;
            }
            account.reset();
            return QString::fromLatin1(second.pin);
        };
        prompts.warnTokenLoginFailed = [](QWidget *) {};
        e2e->setUserPrompts(prompts);

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        const QByteArray secret = "the folder key, 32 bytes long...";
        const auto cipher = encryptWithCertificate(e2e->getCertificate().toPem(), secret);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, cipher.toBase64());
        QVERIFY(!decrypted);
        QCOMPARE(asked, 0);
        QVERIFY(NetworkFixture::waitForDeletion(e2e));
        QCOMPARE(asked, 1);
        QCOMPARE(Pkcs11Context::keptContexts(driver), 0);
        QCOMPARE(Pkcs11Context::keptSlotLists(driver), 0);
    }

    // Without the PIN cached, operations that find the token reset fail at once: the PIN
    // question is a modal loop and never runs inside them. It is asked once, from the event
    // loop, whatever fails meanwhile (also while it is open). Answered, the token works with
    // no further question and the folders are asked to sync; cancelled, nothing asks again
    // until the next set-up.
    void testPinAskedOutsideOperations_data()
    {
        addAnsweredRows();
    }

    void testPinAskedOutsideOperations()
    {
        QFETCH(bool, answered);
        const auto newer = fingerprintOf(_newer.certificate());
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();
        QSignalSpy foldersAsked(account.data(), &Account::wantsFoldersSynced);

        int asked = 0;
        int failedWhileAsked = 0;
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        prompts.askTokenPin = [&](QWidget *) -> std::optional<QString> {
            ++asked;
            // The question is open: what runs meanwhile fails, and asks nothing more.
            failedWhileAsked += !unwrapsWithRecord(*e2e, e2e->getCertificateInformation());
            failedWhileAsked += e2e->generateSignatureCryptographicMessageSyntax("metadata").isEmpty();
            return answered ? std::optional<QString>(QString::fromLatin1(second.pin)) : std::nullopt;
        };
        prompts.warnTokenLoginFailed = [](QWidget *) {};
        e2e->setUserPrompts(prompts);

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        const auto failuresBefore = e2e->missingPinFailures();
        QVERIFY2(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()), "the first operation after the reset");
        QVERIFY(!wrapsForOwnCertificate(*e2e));
        QCOMPARE(asked, 0);
        QVERIFY(e2e->hardwareTokenNeedsPin());
        QCOMPARE(e2e->missingPinFailures(), failuresBefore + 2);

        TWC_TRY_COMPARE(asked, 1);
        QCOMPARE(failedWhileAsked, 2);
        if (answered) {
            QVERIFY(!e2e->hardwareTokenNeedsPin());
            QVERIFY(unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
            QVERIFY(wrapsForOwnCertificate(*e2e));
            QVERIFY(decryptsWithTokenKey(*e2e));
            QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);
            TWC_TRY_COMPARE(foldersAsked.size(), 1);
            QCOMPARE(asked, 1);
            return;
        }

        QVERIFY(e2e->hardwareTokenNeedsPin());
        QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(asked, 1);
        QVERIFY(foldersAsked.isEmpty());
        // The choice of certificate is kept for the next set-up, which asks.
        QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);
        QVERIFY(openToken(account, newer, second.pin));
        QVERIFY(!e2e->hardwareTokenNeedsPin());
        QVERIFY(decryptsWithTokenKey(*e2e));
    }

    // A set-up (a connection check) runs before the planned question: it asks itself, and
    // the planned question asks nothing more, whether the set-up's question was answered or
    // cancelled.
    void testSetUpBeforePlannedPinQuestion_data()
    {
        addAnsweredRows();
    }

    void testSetUpBeforePlannedPinQuestion()
    {
        QFETCH(bool, answered);
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();
        PinScript script;
        script.answers = {answered ? std::optional<QString>(QString::fromLatin1(second.pin)) : std::nullopt};
        e2e->setUserPrompts(script.prompts());

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        QCOMPARE(script.asked, 0);
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        QCOMPARE(script.asked, 1);
        TWC_TRY_VERIFY(!finished.isEmpty());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(script.asked, 1);
        QCOMPARE(e2e->hardwareTokenNeedsPin(), !answered);
        QCOMPARE(unwrapsWithRecord(*e2e, e2e->getCertificateInformation()), answered);
        QCOMPARE(script.asked, 1);
    }

    // A lock job lifting a leftover lock needs the token's key. Its owner deletes it while
    // the PIN question is open, as an aborted run deletes its jobs: the job is not waiting
    // inside the question, and nothing touches it afterwards.
    void testJobGoneWhileTokenPinAsked()
    {
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();

        QTemporaryDir journalDir;
        SyncJournalDb journal(journalDir.filePath(QStringLiteral(".sync_journal.db")));
        const QByteArray fileId = "4711";
        const QByteArray leftoverToken = "a lock token left by a crash";
        journal.setE2EeLockedFolder(fileId, encryptWithCertificate(e2e->getCertificate().toPem(), leftoverToken.toBase64()).toBase64());

        QPointer<LockEncryptFolderApiJob> job(new LockEncryptFolderApiJob(account, fileId, {}, &journal, {}));
        int asked = 0;
        bool started = false;
        bool startedBeforeQuestion = false;
        ClientSideEncryption::UserPrompts prompts;
        prompts.askMnemonic = [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; };
        prompts.askTokenPin = [&](QWidget *) -> std::optional<QString> {
            ++asked;
            startedBeforeQuestion = started;
            delete job.data();
            // A dialog's own loop: answers, timers and deletions go on while it is open.
            QEventLoop loop;
            QTimer::singleShot(TestUtils::scaledMs(200), &loop, &QEventLoop::quit);
            loop.exec();
            return QString::fromLatin1(second.pin);
        };
        prompts.warnTokenLoginFailed = [](QWidget *) {};
        e2e->setUserPrompts(prompts);

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        job->start();
        started = true;
        TWC_TRY_COMPARE(asked, 1);
        QVERIFY2(startedBeforeQuestion, "the job waited inside the PIN question");
        TWC_TRY_VERIFY(!e2e->hardwareTokenNeedsPin());
        QVERIFY(job.isNull());
        // Nothing went out for the deleted job; the leftover lock waits for the next run.
        const auto lockPath = QStringLiteral("/") + e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromLatin1(fileId);
        QVERIFY(_server->recordedRequestsTo("DELETE", lockPath).isEmpty());
        QVERIFY(!journal.e2EeLockedFolder(fileId).isEmpty());
        QVERIFY(decryptsWithTokenKey(*e2e));
        QCOMPARE(asked, 1);
    }

    // A sync run whose leftover lock needs the token's key while the PIN is not known ends
    // with the reason the user can mend; once the PIN is typed the folders are asked to sync,
    // and the next run lifts the lock without another question.
    void testRunReportsTokenNeedsPin()
    {
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();
        PinScript script;
        script.answers = {QString::fromLatin1(second.pin)};
        e2e->setUserPrompts(script.prompts());
        QSignalSpy foldersAsked(account.data(), &Account::wantsFoldersSynced);

        QTemporaryDir localDir;
        const auto localPath = localDir.path() + QLatin1Char('/');
        SyncJournalDb journal(localPath + SyncJournalDb::makeDbName(localPath, account->url(), QStringLiteral("/"), account->davUser()));
        const QByteArray fileId = "8150";
        journal.setE2EeLockedFolder(fileId, encryptWithCertificate(e2e->getCertificate().toPem(), QByteArray("leftover").toBase64()).toBase64());

        SyncOptions options;
        options.vfs = QSharedPointer<Vfs>(new VfsOff);
        SyncEngine engine(account, localPath, options, QStringLiteral("/"), &journal);
        QStringList errors;
        int finished = 0;
        connect(&engine, &SyncEngine::syncError, this, [&errors](const QString &message, ErrorCategory) { errors.append(message); });
        connect(&engine, &SyncEngine::finished, this, [&finished](bool) { ++finished; });

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        engine.startSync();
        TWC_TRY_COMPARE(finished, 1);
        QVERIFY2(errors.contains(ClientSideEncryption::hardwareTokenNeedsPinMessage()), qPrintable(errors.join(QLatin1Char('\n'))));

        TWC_TRY_COMPARE(foldersAsked.size(), 1);
        QCOMPARE(script.asked, 1);
        errors.clear();
        engine.startSync();
        TWC_TRY_COMPARE(finished, 2);
        QVERIFY2(!errors.contains(ClientSideEncryption::hardwareTokenNeedsPinMessage()), qPrintable(errors.join(QLatin1Char('\n'))));
        const auto lockPath = QStringLiteral("/") + e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromLatin1(fileId);
        TWC_TRY_COMPARE(_server->recordedRequestsTo("DELETE", lockPath).size(), 1);
        QCOMPARE(script.asked, 1);
    }

    // A token that ends its sessions each time it is opened, before its key is used: the
    // set-up's own check of the key fails the set-up instead of opening the token again from
    // inside, and an operation opens it again at most once.
    void testTokenFailingOnEverySession()
    {
        const auto newer = fingerprintOf(_newer.certificate());
        auto account = makeAccount();
        QVERIFY(openToken(account, newer, second.pin));
        auto *e2e = account->e2e();

        int openings = 0;
        TokenSession::setOpenedHook([this, &openings] {
            // Bounded, so that a client that keeps opening the token ends.
            if (++openings <= 8) {
                QVERIFY(_tokens->closeAllSessions());
            }
        });
        const auto hookGone = qScopeGuard([] { TokenSession::setOpenedHook({}); });

        // An operation with the PIN cached.
        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        QCOMPARE(openings, 1);
        // The choice stays for the next set-up.
        QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);

        // A set-up.
        openings = 0;
        QVERIFY(!openToken(account, newer, second.pin));
        QCOMPARE(openings, 1);
        QVERIFY(!e2e->useTokenBasedEncryption());

        // Once the token works again, so does the account.
        TokenSession::setOpenedHook({});
        QVERIFY(openToken(account, newer, second.pin));
        QVERIFY(decryptsWithTokenKey(*e2e));
    }

    // Opening the token again after a reset sends the public key once more. A server that
    // fails that request for a moment must not make the account forget its certificate.
    void testReopeningKeepsChoiceWhenServerFails()
    {
        const auto newer = fingerprintOf(_newer.certificate());
        auto account = makeAccount();
        QVERIFY(openToken(account, newer, second.pin));
        auto *e2e = account->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        const auto keyPath = QStringLiteral("/") + e2eeBaseUrl(account) + QStringLiteral("public-key");
        const auto mark = _server->requestMark();
        QVERIFY(_server->injectStatus("PUT", keyPath, 503) != 0);

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY(unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        TWC_TRY_VERIFY(!finished.isEmpty());
        QCOMPARE(_server->requestCount("PUT", keyPath, mark), 1);
        QCOMPARE(e2e->usbTokenInformation()->sha256Fingerprint(), newer);
        QCOMPARE(account->encryptionCertificateFingerprint(), newer);
        QVERIFY(e2e->useTokenBasedEncryption());
        QVERIFY(decryptsWithTokenKey(*e2e));
    }

    void testHardwareTokenResetMarkers_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<bool>("reset");
        QTest::newRow("device removed") << QByteArray("error:41000032:PKCS#11 module::Device removed:p11_rsa.c:123") << true;
        QTest::newRow("session handle") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object handle") << QByteArray(":Object handle invalid:") << true;
        QTest::newRow("without colons") << QByteArray("Device removed") << false;
        QTest::newRow("other error") << QByteArray("error:02000079:rsa routines::oaep decoding error:") << false;
    }

    void testHardwareTokenResetMarkers()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(bool, reset);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText), reset);
    }

    // Last, as each row adds a token for good: a token plugged in while another account holds
    // the driver is found by the next search, although an earlier search left a slot list
    // kept; the next search after that takes the list kept again. Through p11-kit's proxy,
    // which hands out a new, uninitialised instance of itself each time it is asked for its
    // functions, as well.
    void testSearchFindsTokenPluggedInBesideHeldDriver_data()
    {
        QTest::addColumn<bool>("throughProxy");
        QTest::addColumn<QString>("tokenLabel");
        QTest::addColumn<QByteArray>("pin");
        QTest::newRow("the module itself") << false << QStringLiteral("fourth") << QByteArray("tok-fourth-17");
        QTest::newRow("through the p11-kit proxy") << true << QStringLiteral("fifth") << QByteArray("tok-fifth-39");
    }

    void testSearchFindsTokenPluggedInBesideHeldDriver()
    {
        QFETCH(bool, throughProxy);
        QFETCH(QString, tokenLabel);
        QFETCH(QByteArray, pin);
        const auto driver = throughProxy ? TestUtils::SoftHsmTokens::proxyModulePath() : TestUtils::SoftHsmTokens::modulePath();
        if (driver.isEmpty()) {
            QSKIP("p11-kit's proxy module is not installed, or SoftHSM2 is not registered with it");
        }
        // The newest certificate so far, on a token an earlier row plugged in.
        const auto before = _plugged ? fingerprintOf(_plugged->certificate()) : fingerprintOf(_newer.certificate());

        auto holder = makeAccount();
        holder->setEncryptionHardwareTokenDriverPath(driver);
        QVERIFY(openToken(holder, fingerprintOf(_newer.certificate()), second.pin));
        auto searcher = makeAccount();
        searcher->setId(QStringLiteral("2"));
        searcher->setEncryptionHardwareTokenDriverPath(driver);
        auto *selector = searcher->e2e()->usbTokenInformation();
        auto search = selector->searchForCertificates(searcher);
        QTRY_VERIFY_WITH_TIMEOUT(search.isFinished(), 60000);
        QCOMPARE(selector->sha256Fingerprint(), before);

        // Newer than the one an earlier row plugged in: a certificate tells its times to the
        // second, and the rows may run within one.
        const auto now = QDateTime::currentDateTimeUtc();
        const auto from = _plugged ? _plugged->certificate().effectiveDate().addSecs(60) : now.addDays(-1);
        _plugged = issue(from, now.addYears(5));
        const auto newest = fingerprintOf(_plugged->certificate());
        QVERIFY2(_tokens->createTokenInLoadedModule(tokenLabel, pin), qPrintable(_tokens->errorString()));
        QVERIFY2(_tokens->addCertificate(tokenLabel, pin, "31", QStringLiteral("newest"), _plugged->certificatePem,
                     _plugged->privateKeyPem),
            qPrintable(_tokens->errorString()));

        search = selector->searchForCertificates(searcher);
        QTRY_VERIFY_WITH_TIMEOUT(search.isFinished(), 60000);
        QCOMPARE(selector->sha256Fingerprint(), newest);

        // Nothing changed since: the list kept is taken again, none more is retired.
        const auto lists = Pkcs11Context::keptSlotLists(driver);
        search = selector->searchForCertificates(searcher);
        QTRY_VERIFY_WITH_TIMEOUT(search.isFinished(), 60000);
        QCOMPARE(selector->sha256Fingerprint(), newest);
        QCOMPARE(Pkcs11Context::keptSlotLists(driver), lists);

        QVERIFY(decryptsWithTokenKey(*holder->e2e()));
        QVERIFY(openToken(searcher, newest, pin));
        QVERIFY(decryptsWithTokenKey(*searcher->e2e()));
        QVERIFY(decryptsWithTokenKey(*holder->e2e()));

        const QPointer<ClientSideEncryption> holderGone(holder->e2e());
        const QPointer<ClientSideEncryption> searcherGone(searcher->e2e());
        holder.reset();
        searcher.reset();
        QVERIFY(NetworkFixture::waitForDeletion(holderGone));
        QVERIFY(NetworkFixture::waitForDeletion(searcherGone));
        QCOMPARE(Pkcs11Context::keptContexts(driver), 0);
        QCOMPARE(Pkcs11Context::keptSlotLists(driver), 0);
        // Nor is the module kept initialised, as a proxy instance asked and left so would.
        QVERIFY(!TestUtils::SoftHsmTokens::isModuleInitialized());
    }
};

// A full application: the settings page that starts a token set-up is a widget.
QTEST_MAIN(TestHardwareToken)
#include "test_hardwaretoken.moc"
