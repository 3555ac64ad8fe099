// A hardware token pulled and put back behind the client's back (SoftHSM2 tokens made for this
// process, their sessions ended): operations with its key open it again with the cached PIN,
// records copied before stay safe, and a token that keeps failing or a server that fails for
// a moment costs the user nothing of the choice.

#include "hardwaretokentestcase.h"

#include "account/account.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "encryption/encryptionhelper.h"
#include "encryption/pkcs11context.h"
#include "encryption/pkey.h"
#include "networkfixture.h"
#include "softhsmtokens.h"
#include "waiting.h"
#include "encryption/tokensession.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <openssl/rsa.h>

#include <optional>

using namespace TWC;
using namespace TestUtils;

class TestTokenReset : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

private slots:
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
        e2e->setUserPrompts(tokenPrompts([&](QWidget *parent) -> std::optional<QString> {
            ++asked;
            // Opening again after an error has no window to show the question over.
            if (parent) {
                return std::nullopt;
            }
            account.reset();
            return QString::fromLatin1(second.pin);
        }));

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
};

QTEST_MAIN(TestTokenReset)
#include "test_tokenreset.moc"
