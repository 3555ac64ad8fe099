// The account's end-to-end encryption keys against the test server and the real keychain:
// a new key pair signed by the server, its restoration from the keychain and, on another
// device, from the server with the mnemonic; forgetting; what a keychain that cannot be read
// leaves alone; and which other users' certificates are taken.

#include "account/account.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainseam.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "keyring.h"
#include "logcapture.h"
#include "networkfixture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "childprocess.h"
#include "waiting.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace TWC;
using TestUtils::TestServer;

namespace {

const char certificateSuffix[] = "_e2e-certificate";
const char privateKeySuffix[] = "_e2e-private";
const char publicKeySuffix[] = "_e2e-public";
const char mnemonicSuffix[] = "_e2e-mnemonic";

QString keychainKeyOf(const AccountPtr &account, const char *suffix)
{
    return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user() + QLatin1String(suffix),
        account->id());
}

// The keychain entry as the account stored it; empty when it is missing.
QByteArray readKeychain(const QString &key, bool text = false)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    if (!finished.wait(TestUtils::scaledMs(20000)) || job.error() != QKeychain::NoError) {
        return {};
    }
    return text ? job.textData().toUtf8() : job.binaryData();
}

bool writeKeychain(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setBinaryData(data);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    return finished.wait(TestUtils::scaledMs(20000)) && job.error() == QKeychain::NoError;
}

bool deleteKeychain(const QString &key)
{
    QKeychain::DeletePasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    return finished.wait(TestUtils::scaledMs(20000)) && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
}

bool signedByPublicKey(const QByteArray &certificatePem, const QByteArray &publicKeyPem)
{
    BIO *keyBio = BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
    EVP_PKEY *key = PEM_read_bio_PUBKEY(keyBio, nullptr, nullptr, nullptr);
    BIO *certificateBio = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    const bool valid = key && certificate && X509_verify(certificate, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    return valid;
}

// The short names of the subject's entries, in their order.
QList<QByteArray> subjectFields(const QByteArray &certificatePem)
{
    BIO *bio = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    QList<QByteArray> fields;
    if (certificate) {
        const X509_NAME *name = X509_get_subject_name(certificate);
        for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
            const auto nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, i)));
            fields.append(QByteArray(OBJ_nid2sn(nid)));
        }
    }
    X509_free(certificate);
    BIO_free(bio);
    return fields;
}

QString passphraseOf(const QString &mnemonic)
{
    return mnemonic.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QString()).toLower();
}

// The pieces of secret text a log must never show: whole secrets and every line of a PEM
// body (a log line could hold a part of it).
QStringList secretFragments(const QList<QByteArray> &secrets)
{
    QStringList fragments;
    for (const auto &secret : secrets) {
        if (secret.isEmpty()) {
            continue;
        }
        if (secret.startsWith("-----BEGIN")) {
            for (const auto &line : secret.split('\n')) {
                if (!line.isEmpty() && !line.startsWith("-----")) {
                    fragments.append(QString::fromLatin1(line));
                }
            }
        } else {
            fragments.append(QString::fromUtf8(secret));
        }
    }
    return fragments;
}

// Answers the mnemonic question from a script and remembers what it was shown.
struct MnemonicScript
{
    QList<std::optional<QString>> answers;
    QStringList previousTexts;

    ClientSideEncryption::UserPrompts prompts()
    {
        ClientSideEncryption::UserPrompts p;
        p.askMnemonic = [this](const QString &, const QString &previousText) -> std::optional<QString> {
            previousTexts.append(previousText);
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
        p.askTokenPin = [](QWidget *) -> std::optional<QString> { return std::nullopt; };
        p.warnTokenLoginFailed = [](QWidget *) {};
        return p;
    }
};

// Every keychain job the account starts, by operation and key.
struct KeychainRecord
{
    QList<QPair<KeychainSeam::Operation, QString>> jobs;
    // Reads of keys containing this text fail as a locked keychain answers them.
    QString failReadsOf;

    void install()
    {
        KeychainSeam::setHook([this](KeychainSeam::Operation operation, const QString &key) {
            jobs.append({operation, key});
            if (operation == KeychainSeam::Operation::Read && !failReadsOf.isEmpty() && key.contains(failReadsOf)) {
                return KeychainSeam::Fault{QKeychain::AccessDenied, QStringLiteral("locked")};
            }
            return KeychainSeam::Fault{};
        });
    }
    int count(KeychainSeam::Operation operation) const
    {
        return static_cast<int>(std::count_if(jobs.cbegin(), jobs.cend(), [operation](const auto &job) { return job.first == operation; }));
    }
    ~KeychainRecord() { KeychainSeam::setHook({}); }
};

struct InitResult
{
    bool finished = false;
    bool newMnemonic = false;
};

} // namespace

class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<TestUtils::LogCapture> _log;
    QList<QByteArray> _secrets;

    bool startServer()
    {
        _server = std::make_unique<TestServer>(QStringList{QStringLiteral("alice"), QStringLiteral("bob"),
            QStringLiteral("carol"), QStringLiteral("dave")});
        return _server->isRunning();
    }

    AccountPtr makeAccount(const QString &id, bool allowGeneration = true, const QString &user = QStringLiteral("alice"))
    {
        auto account = NetworkFixture::makeAccount(*_server, user);
        account->setId(id);
        account->setCapabilities(_server->capabilities().toVariantMap());
        account->setE2eEncryptionKeysGenerationAllowed(allowGeneration);
        account->setAskUserForMnemonic(true);
        return account;
    }

    static InitResult initialize(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        if (finished.isEmpty() && !finished.wait(TestUtils::scaledMs(120000))) {
            return {};
        }
        return {true, finished.first().first().toBool()};
    }

    QJsonObject control(const QByteArray &verb, const QByteArray &path, const QJsonObject &body = {})
    {
        const auto result = _server->request(verb, "/control/" + path,
            body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{"X-Control-Token", _server->controlToken()}});
        return QJsonDocument::fromJson(result.body).object();
    }

    QByteArray serverPublicKey()
    {
        const auto ca = QSslCertificate(control("GET", "e2e/ca").value(QStringLiteral("certificate")).toString().toLatin1());
        return ca.publicKey().toPem();
    }

    // A new key pair for alice, stored on the server and in the keychain under `id`.
    AccountPtr setUpKeys(const QString &id)
    {
        auto account = makeAccount(id);
        MnemonicScript never;
        account->e2e()->setUserPrompts(never.prompts());
        const auto result = initialize(account);
        if (!result.finished || !result.newMnemonic || !account->e2e()->isInitialized()) {
            return {};
        }
        // The keychain writes finish in any order; the mnemonic's was the last awaited.
        if (!QTest::qWaitFor([&] { return !readKeychain(keychainKeyOf(account, certificateSuffix)).isEmpty()
                    && !readKeychain(keychainKeyOf(account, privateKeySuffix)).isEmpty(); }, TestUtils::scaledMs(20000))) {
            return {};
        }
        _secrets << account->e2e()->getPrivateKey() << account->e2e()->getMnemonic().toUtf8()
                 << passphraseOf(account->e2e()->getMnemonic()).toUtf8();
        return account;
    }

    void startLogScan()
    {
        _log = std::make_unique<TestUtils::LogCapture>();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        _secrets.clear();
    }

    // Nothing of the key material, the mnemonic or what was typed shows in the log.
    void checkLogScan()
    {
        QVERIFY(_log);
        const auto messages = _log->messages();
        QVERIFY(!messages.isEmpty());
        for (const auto &fragment : secretFragments(_secrets)) {
            for (const auto &message : messages) {
                QVERIFY2(!message.contains(fragment), qPrintable(QStringLiteral("secret in the log: ") + message.left(200)));
            }
        }
        _log.reset();
    }

private slots:
    void initTestCase()
    {
        if (TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::TempFolder::useConfigurationIn(TestUtils::keyringHome()));
        }
    }

    void cleanup()
    {
        _log.reset();
        _server.reset();
        KeychainSeam::setHook({});
    }

    // A new key pair: the server signs the request and keeps the protected key; the same
    // account object restarted reads everything back from the keychain; another device
    // restores it from the server with the mnemonic, after a wrong one; cancelling there
    // leaves that device without keys.
    void testKeySetUpEndToEnd()
    {
        if (!TestUtils::runInKeyring("testKeySetUpEndToEnd")) {
            return;
        }
        QVERIFY(startServer());
        startLogScan();

        const auto first = setUpKeys(QStringLiteral("1"));
        QVERIFY(first);
        auto *e2e = first->e2e();
        QVERIFY(e2e->canEncrypt());
        QVERIFY(e2e->canDecrypt());
        QCOMPARE(e2e->paddingMode(), 4);
        const auto words = e2e->getMnemonic().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 12);

        // The server keeps the certificate it signed for alice, and the private key only in
        // its protected form, which the mnemonic unlocks.
        const auto stored = control("GET", "e2e?user=alice");
        const auto certificatePem = stored.value(QStringLiteral("certificate")).toString().toLatin1();
        QCOMPARE(QSslCertificate(certificatePem), e2e->getCertificate());
        QCOMPARE(e2e->getCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("alice")});
        QVERIFY(signedByPublicKey(certificatePem, serverPublicKey()));
        QCOMPARE(subjectFields(certificatePem), (QList<QByteArray>{"C", "ST", "L", "O", "CN"}));
        QCOMPARE(e2e->getCertificate().subjectInfo(QSslCertificate::Organization), QStringList{QStringLiteral("Vantory")});
        const auto wrapped = stored.value(QStringLiteral("privateKey")).toString().toLatin1();
        QCOMPARE(wrapped.split('|').size(), 3);
        QVERIFY(!wrapped.contains("PRIVATE KEY"));
        const auto passphrase = passphraseOf(e2e->getMnemonic());
        const auto unwrapped = EncryptionHelper::decryptPrivateKey(
            EncryptionHelper::generatePassword(passphrase, EncryptionHelper::extractPrivateKeySalt(wrapped)), wrapped);
        QCOMPARE(EncryptionHelper::privateKeyToPem(unwrapped), EncryptionHelper::privateKeyToPem(e2e->getPrivateKey()));

        // The keychain holds all four entries.
        QCOMPARE(readKeychain(keychainKeyOf(first, certificateSuffix)), e2e->getCertificate().toPem());
        QCOMPARE(readKeychain(keychainKeyOf(first, privateKeySuffix)), e2e->getPrivateKey());
        QVERIFY(readKeychain(keychainKeyOf(first, publicKeySuffix)).startsWith("-----BEGIN PUBLIC KEY"));
        QCOMPARE(QString::fromUtf8(readKeychain(keychainKeyOf(first, mnemonicSuffix), true)), e2e->getMnemonic());

        // The account object again, as after a restart: everything from the keychain,
        // nothing asked, nothing new on the server; the server's key is known again, so that
        // another user's certificate counts.
        {
            const auto bob = QSslCertificate(control("POST", "e2e/identity", {{QStringLiteral("user"), QStringLiteral("bob")}})
                                                 .value(QStringLiteral("certificate"))
                                                 .toString()
                                                 .toLatin1());
            QVERIFY(!bob.isNull());
            const int mark = _server->requestMark();
            auto again = makeAccount(QStringLiteral("1"));
            MnemonicScript never;
            again->e2e()->setUserPrompts(never.prompts());
            const auto result = initialize(again);
            QVERIFY(result.finished);
            QVERIFY(!result.newMnemonic);
            QVERIFY(again->e2e()->isInitialized());
            QVERIFY(never.previousTexts.isEmpty());
            QCOMPARE(again->e2e()->getMnemonic(), e2e->getMnemonic());
            QCOMPARE(again->e2e()->getPrivateKey(), e2e->getPrivateKey());
            QCOMPARE(again->e2e()->certificateSha256Fingerprint(), e2e->certificateSha256Fingerprint());
            QVERIFY(again->e2e()->isSignedByServer(bob));
            QCOMPARE(_server->requestCount("POST", QStringLiteral("/ocs/"), mark, TestServer::PathMatch::Prefix), 0);
        }

        // Another device: the server's key unlocked with the mnemonic, typed with other
        // blanks and capitals, after a wrong one that is offered again for correction.
        {
            auto other = makeAccount(QStringLiteral("2"));
            MnemonicScript script;
            const QString typed = QStringLiteral("  ") + e2e->getMnemonic().toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
            script.answers = {QStringLiteral("wrong words entirely"), typed};
            _secrets << typed.toUtf8();
            other->e2e()->setUserPrompts(script.prompts());
            const auto result = initialize(other);
            QVERIFY(result.finished);
            QVERIFY(!result.newMnemonic);
            QCOMPARE(script.previousTexts, (QStringList{QString(), QStringLiteral("wrong words entirely")}));
            QVERIFY(other->e2e()->isInitialized());
            QCOMPARE(EncryptionHelper::privateKeyToPem(other->e2e()->getPrivateKey()),
                EncryptionHelper::privateKeyToPem(e2e->getPrivateKey()));
            QCOMPARE(other->e2e()->getCertificate(), e2e->getCertificate());
            QTRY_COMPARE_WITH_TIMEOUT(readKeychain(keychainKeyOf(other, privateKeySuffix)), other->e2e()->getPrivateKey(), TestUtils::scaledMs(20000));
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readKeychain(keychainKeyOf(other, mnemonicSuffix), true)), typed, TestUtils::scaledMs(20000));
        }

        // A third device gives up at the question: no keys, nothing stored there, nothing
        // lost on the server.
        {
            auto third = makeAccount(QStringLiteral("3"));
            MnemonicScript script;
            script.answers = {QStringLiteral("still wrong"), std::nullopt};
            third->e2e()->setUserPrompts(script.prompts());
            const auto result = initialize(third);
            QVERIFY(result.finished);
            QCOMPARE(script.previousTexts.size(), 2);
            QVERIFY(!third->e2e()->isInitialized());
            QVERIFY(third->e2e()->getPrivateKey().isEmpty());
            // The typed text goes once its keychain entry is known to be gone.
            QTRY_VERIFY_WITH_TIMEOUT(third->e2e()->getMnemonic().isEmpty(), TestUtils::scaledMs(20000));
            QVERIFY(readKeychain(keychainKeyOf(third, privateKeySuffix)).isEmpty());
            QVERIFY(readKeychain(keychainKeyOf(third, mnemonicSuffix), true).isEmpty());
            QCOMPARE(control("GET", "e2e?user=alice").value(QStringLiteral("privateKey")).toString().toLatin1(), wrapped);
        }
        _secrets << QByteArray("wrong words entirely") << QByteArray("still wrong");
        checkLogScan();
    }

    // Forgetting drops the key material from memory and the keychain (the server keeps its
    // copies); with nothing left, it only reports that.
    void testForgetting()
    {
        if (!TestUtils::runInKeyring("testForgetting")) {
            return;
        }
        QVERIFY(startServer());
        const auto account = setUpKeys(QStringLiteral("1"));
        QVERIFY(account);
        auto *e2e = account->e2e();

        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy mnemonicDeleted(e2e, &ClientSideEncryption::mnemonicDeleted);
        e2e->forgetSensitiveData();
        QVERIFY(!e2e->isInitialized());
        QVERIFY(mnemonicDeleted.wait(TestUtils::scaledMs(20000)) || mnemonicDeleted.size() == 1);
        QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), TestUtils::scaledMs(20000));
        QVERIFY(e2e->getMnemonic().isEmpty());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        QVERIFY(readKeychain(keychainKeyOf(account, certificateSuffix)).isEmpty());
        QVERIFY(readKeychain(keychainKeyOf(account, privateKeySuffix)).isEmpty());
        QVERIFY(readKeychain(keychainKeyOf(account, mnemonicSuffix), true).isEmpty());
        const auto stored = control("GET", "e2e?user=alice");
        QVERIFY(stored.value(QStringLiteral("certificate")).isString());
        QVERIFY(stored.value(QStringLiteral("privateKey")).isString());

        KeychainRecord record;
        record.install();
        forgotten.clear();
        e2e->forgetSensitiveData();
        QCOMPARE(forgotten.size(), 1);
        QVERIFY(record.jobs.isEmpty());
    }

    // A keychain that cannot be read (locked, access denied) says nothing about the entries:
    // the run ends without keys, nothing is deleted or overwritten, and the next start with a
    // readable keychain has everything back.
    void testKeychainReadErrorKeepsMaterial_data()
    {
        QTest::addColumn<QString>("failingEntry");
        QTest::newRow("certificate") << QString::fromLatin1(certificateSuffix);
        QTest::newRow("private key") << QString::fromLatin1(privateKeySuffix);
        QTest::newRow("mnemonic") << QString::fromLatin1(mnemonicSuffix);
    }

    void testKeychainReadErrorKeepsMaterial()
    {
        if (!TestUtils::runInKeyring(QByteArray("testKeychainReadErrorKeepsMaterial:" + QByteArray(QTest::currentDataTag())).constData())) {
            return;
        }
        QFETCH(QString, failingEntry);
        QVERIFY(startServer());
        const auto original = setUpKeys(QStringLiteral("1"));
        QVERIFY(original);
        const auto mark = _server->requestMark();

        {
            KeychainRecord record;
            record.failReadsOf = failingEntry + QLatin1Char(':');
            record.install();
            auto restarted = makeAccount(QStringLiteral("1"));
            MnemonicScript never;
            restarted->e2e()->setUserPrompts(never.prompts());
            const auto result = initialize(restarted);
            QVERIFY(result.finished);
            QVERIFY(!restarted->e2e()->isInitialized());
            QVERIFY(never.previousTexts.isEmpty());
            // Give stray jobs a moment to show themselves before counting.
            QTest::qWait(200);
            QCOMPARE(record.count(KeychainSeam::Operation::Delete), 0);
            QCOMPARE(record.count(KeychainSeam::Operation::Write), 0);
            QCOMPARE(_server->requestCount("POST", QStringLiteral("/ocs/"), mark, TestServer::PathMatch::Prefix), 0);
        }

        auto again = makeAccount(QStringLiteral("1"));
        const auto result = initialize(again);
        QVERIFY(result.finished);
        QVERIFY(again->e2e()->isInitialized());
        QCOMPARE(again->e2e()->getPrivateKey(), original->e2e()->getPrivateKey());
        QCOMPARE(again->e2e()->getMnemonic(), original->e2e()->getMnemonic());
        QCOMPARE(again->e2e()->getCertificate(), original->e2e()->getCertificate());
    }

    // Keys count as set up only with the certificate beside them: a keychain that lost the
    // certificate gets the server's again, when it belongs to the key, and not otherwise.
    void testInitializedOnlyWithKeyAndCertificate()
    {
        if (!TestUtils::runInKeyring("testInitializedOnlyWithKeyAndCertificate")) {
            return;
        }
        QVERIFY(startServer());
        const auto original = setUpKeys(QStringLiteral("1"));
        QVERIFY(original);

        QVERIFY(deleteKeychain(keychainKeyOf(original, certificateSuffix)));
        auto restarted = makeAccount(QStringLiteral("1"));
        QVERIFY(initialize(restarted).finished);
        QVERIFY(restarted->e2e()->isInitialized());
        QCOMPARE(restarted->e2e()->getCertificate(), original->e2e()->getCertificate());
        QTRY_COMPARE_WITH_TIMEOUT(readKeychain(keychainKeyOf(original, certificateSuffix)),
            original->e2e()->getCertificate().toPem(), TestUtils::scaledMs(20000));

        // The server now hands out a certificate of another key.
        QVERIFY(deleteKeychain(keychainKeyOf(original, certificateSuffix)));
        control("POST", "e2e/identity", {{QStringLiteral("user"), QStringLiteral("alice")}});
        auto mismatched = makeAccount(QStringLiteral("1"));
        QVERIFY(initialize(mismatched).finished);
        QVERIFY(!mismatched->e2e()->isInitialized());
        QVERIFY(!mismatched->e2e()->canEncrypt());
        QVERIFY(!mismatched->e2e()->canDecrypt());
    }

    // Another user's certificate counts only when the server's key signed it and it names
    // that user.
    void testOtherUsersCertificates()
    {
        QVERIFY(startServer());
        const auto identity = [this](const QString &user, const QString &commonName, bool signedByServer) {
            return QSslCertificate(control("POST", "e2e/identity",
                {{QStringLiteral("user"), user}, {QStringLiteral("commonName"), commonName},
                    {QStringLiteral("signed"), signedByServer}})
                                       .value(QStringLiteral("certificate"))
                                       .toString()
                                       .toLatin1());
        };
        const auto bob = identity(QStringLiteral("bob"), QStringLiteral("bob"), true);
        identity(QStringLiteral("carol"), QStringLiteral("carol"), false);
        identity(QStringLiteral("dave"), QStringLiteral("bob"), true);

        auto account = makeAccount(QStringLiteral("1"));
        QSignalSpy fetched(account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        account->e2e()->getUsersPublicKeyFromServer(
            {QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave"), QStringLiteral("erin")});
        QVERIFY(fetched.wait(TestUtils::scaledMs(20000)));
        using Certificates = QHash<QString, VantorySslCertificate>;
        const auto results = fetched.first().first().value<Certificates>();
        QCOMPARE(results.keys(), QStringList{QStringLiteral("bob")});
        QCOMPARE(results.value(QStringLiteral("bob")).get(), bob);

        // Only unknown ids: the server has nothing, the answer is empty.
        fetched.clear();
        account->e2e()->getUsersPublicKeyFromServer({QStringLiteral("erin")});
        QVERIFY(fetched.wait(TestUtils::scaledMs(20000)));
        using Certificates = QHash<QString, VantorySslCertificate>;
        QVERIFY(fetched.first().first().value<Certificates>().isEmpty());
    }

    // Other users' certificates kept for sharing: read back by user id, and only under the
    // id they name.
    void testOtherUsersCertificatesInKeychain()
    {
        if (!TestUtils::runInKeyring("testOtherUsersCertificatesInKeychain")) {
            return;
        }
        QVERIFY(startServer());
        const auto certificateOf = [this](const QString &user, const QString &commonName) {
            return QSslCertificate(control("POST", "e2e/identity",
                {{QStringLiteral("user"), user}, {QStringLiteral("commonName"), commonName}})
                                       .value(QStringLiteral("certificate"))
                                       .toString()
                                       .toLatin1());
        };
        const auto bob = certificateOf(QStringLiteral("bob"), QStringLiteral("bob"));
        const auto notCarol = certificateOf(QStringLiteral("carol"), QStringLiteral("mallory"));
        auto account = makeAccount(QStringLiteral("1"));
        auto *e2e = account->e2e();
        QSignalSpy written(e2e, &ClientSideEncryption::certificateWriteComplete);
        QSignalSpy read(e2e, &ClientSideEncryption::certificateFetchedFromKeychain);

        e2e->writeCertificate(QStringLiteral("bob"), bob);
        QVERIFY(written.wait(TestUtils::scaledMs(20000)));
        e2e->writeCertificate(QStringLiteral("carol"), notCarol);
        QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, TestUtils::scaledMs(20000));
        QCOMPARE(written.at(1).first().value<QSslCertificate>(), notCarol);

        const auto fetch = [&](const QString &user) {
            read.clear();
            e2e->fetchCertificateFromKeyChain(user);
            return read.wait(TestUtils::scaledMs(20000)) ? read.first().first().value<QSslCertificate>() : QSslCertificate(QByteArray("x"));
        };
        const auto sharingKey = [&](const QString &user) {
            return AbstractCredentials::keychainKey(account->url().toString(), user + QStringLiteral("_e2e-certificate_sharing"), user);
        };
        QCOMPARE(readKeychain(sharingKey(QStringLiteral("bob"))), bob.toPem());
        QCOMPARE(fetch(QStringLiteral("bob")), bob);
        QVERIFY(readKeychain(sharingKey(QStringLiteral("carol"))).isEmpty());
        QVERIFY(fetch(QStringLiteral("dave")).isNull());
        // An entry that names somebody else, however it got there, is not handed out.
        QVERIFY(writeKeychain(sharingKey(QStringLiteral("carol")), notCarol.toPem()));
        QVERIFY(fetch(QStringLiteral("carol")).isNull());
    }

    // A certificate on the server that its own key did not sign is asked for again after
    // forgetting, but not for ever: the run ends without keys and without a new key pair.
    void testServerCertificateNotSignedByItsKey()
    {
        QVERIFY(startServer());
        KeychainSeam::setHook([](KeychainSeam::Operation, const QString &) {
            return KeychainSeam::Fault{QKeychain::EntryNotFound, QStringLiteral("not found")};
        });
        control("POST", "e2e/identity", {{QStringLiteral("user"), QStringLiteral("alice")}, {QStringLiteral("signed"), false}});
        const int mark = _server->requestMark();
        auto account = makeAccount(QStringLiteral("1"));
        MnemonicScript never;
        account->e2e()->setUserPrompts(never.prompts());
        const auto result = initialize(account);
        QVERIFY(result.finished);
        QVERIFY(!account->e2e()->isInitialized());
        QVERIFY(never.previousTexts.isEmpty());
        const auto path = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/public-key");
        QCOMPARE(_server->requestCount("GET", path, mark), 3);
        QCOMPARE(_server->requestCount("POST", QStringLiteral("/ocs/"), mark, TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_server->requestCount("GET", QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/private-key"), mark), 0);
    }

    // Forgetting needs the account's credentials to find the keychain entries: without them
    // nothing changes. A new mnemonic is announced, encrypting first.
    void testMnemonicWithoutCredentials()
    {
        auto account = Account::create();
        auto *e2e = account->e2e();
        QSignalSpy encrypt(e2e, &ClientSideEncryption::canEncryptChanged);
        QSignalSpy decrypt(e2e, &ClientSideEncryption::canDecryptChanged);
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        QList<QByteArray> order;
        connect(e2e, &ClientSideEncryption::canEncryptChanged, this, [&order] { order.append("encrypt"); });
        connect(e2e, &ClientSideEncryption::canDecryptChanged, this, [&order] { order.append("decrypt"); });
        e2e->generateMnemonic();
        QCOMPARE(order, (QList<QByteArray>{"encrypt", "decrypt"}));
        QCOMPARE(e2e->getMnemonic().split(QLatin1Char(' ')).size(), 12);
        // A mnemonic alone does not make the keys usable.
        QVERIFY(!e2e->isInitialized());
        QVERIFY(!e2e->canEncrypt());

        const auto mnemonic = e2e->getMnemonic();
        encrypt.clear();
        e2e->forgetSensitiveData();
        QCOMPARE(e2e->getMnemonic(), mnemonic);
        QVERIFY(encrypt.isEmpty());
        QVERIFY(forgotten.isEmpty());
    }

    // Without the capability the run ends at once and touches nothing; without a certificate
    // on the server and without permission to make keys, no key is made.
    void testRunsThatEndEarly()
    {
        QVERIFY(startServer());
        KeychainRecord record;
        record.install();

        auto caps = _server->capabilities();
        caps.remove(QStringLiteral("end-to-end-encryption"));
        auto withoutCapability = makeAccount(QStringLiteral("1"));
        withoutCapability->setCapabilities(caps.toVariantMap());
        QSignalSpy forgotten(withoutCapability->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        const auto unavailable = initialize(withoutCapability);
        QVERIFY(unavailable.finished);
        QVERIFY(!unavailable.newMnemonic);
        QVERIFY(record.jobs.isEmpty());
        QVERIFY(forgotten.isEmpty());

        // Reads answer "not found" without a keyring in this process.
        KeychainSeam::setHook([](KeychainSeam::Operation, const QString &) {
            return KeychainSeam::Fault{QKeychain::EntryNotFound, QStringLiteral("not found")};
        });
        const int mark = _server->requestMark();
        auto notAllowed = makeAccount(QStringLiteral("2"), false);
        const auto result = initialize(notAllowed);
        QVERIFY(result.finished);
        QVERIFY(!result.newMnemonic);
        QVERIFY(!notAllowed->e2e()->isInitialized());
        QCOMPARE(_server->requestCount("POST", QStringLiteral("/ocs/"), mark, TestServer::PathMatch::Prefix), 0);
        QVERIFY(control("GET", "e2e?user=alice").value(QStringLiteral("certificate")).isNull());
    }
};

QTEST_MAIN(TestClientSideEncryption)
#include "test_clientsideencryption.moc"
