// Several accounts with their keys on the tokens of one driver (SoftHSM2 tokens made for this
// process): one module instance and one kept slot list at a time, whatever the accounts'
// searches, set-ups and removals, and tokens plugged in or reset behind their backs.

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

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/rsa.h>

#include <optional>

using namespace TWC;
using namespace TestUtils;

class TestTokenDriverSharing : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

    // The newest valid certificate, on the token plugged in last.
    std::optional<TestUtils::TokenIdentity> _plugged;

private slots:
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

QTEST_MAIN(TestTokenDriverSharing)
#include "test_tokendriversharing.moc"
