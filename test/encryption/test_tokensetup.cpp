// Setting up the account's key on a hardware token (SoftHSM2 tokens made for this process):
// the search for certificates and its choice, the token opened with the user's PIN, the
// certificate registered on the server, and the set-up's questions outliving the account
// or the settings page that asked for them.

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
#include "childprocess.h"
#include "logcapture.h"

#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <openssl/rsa.h>

#include <optional>

using namespace TWC;
using namespace TestUtils;

namespace {

struct TokenRun
{
    // Empty: no certificate chosen before, the search picks one.
    QByteArray chosen;
    QList<std::optional<QString>> pins;
    int asked = 0;
    int warned = 0;
    // The token opened and the account holds its record.
    bool opened = false;
    // The account counts as set up: opened, or its registered certificate kept for later.
    bool setUp = false;
};

} // namespace

Q_DECLARE_METATYPE(TokenRun)

class TestTokenSetUp : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

private slots:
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
            << TokenRun{.chosen = newer, .pins = {secondPin}, .asked = 1, .warned = 0, .opened = true, .setUp = true};
        QTest::newRow("wrong PIN, then the right one") << TokenRun{.chosen = newer,
            .pins = {QStringLiteral("wrong-pin"), secondPin}, .asked = 2, .warned = 1, .opened = true, .setUp = true};
        QTest::newRow("certificate on the first token") << TokenRun{
            .chosen = older, .pins = {QString::fromLatin1(first.pin)}, .asked = 1, .warned = 0, .opened = true, .setUp = true};
        QTest::newRow("chosen by the search")
            << TokenRun{.chosen = {}, .pins = {secondPin}, .asked = 1, .warned = 0, .opened = true, .setUp = true};
        QTest::newRow("no PIN given")
            << TokenRun{.chosen = newer, .pins = {std::nullopt}, .asked = 1, .warned = 0, .opened = false, .setUp = true};
        QTest::newRow("chosen certificate on no token")
            << TokenRun{.chosen = "bm90IHRoZXJl", .pins = {}, .asked = 0, .warned = 0, .opened = false, .setUp = false};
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
        QCOMPARE(e2e->getCertificateInformation().hasHardwareKey(), run.opened);
        QCOMPARE(e2e->isInitialized(), run.setUp);
        QCOMPARE(e2e->useTokenBasedEncryption(), run.setUp);

        if (run.opened) {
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
        const auto askPin = [&](QWidget *parent) -> std::optional<QString> {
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
        const auto warn = [&](QWidget *parent) {
            warned.append(parent);
            if (parent) {
                (void)parent->window()->windowTitle();
            }
        };
        e2e->setUserPrompts(tokenPrompts(askPin, warn));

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
        const auto askPin = [&](QWidget *) -> std::optional<QString> {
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
        const auto warn = [&](QWidget *) {
            ++warned;
            removeAccount();
        };
        account->e2e()->setUserPrompts(tokenPrompts(askPin, warn));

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
};

// A full application: the settings page that starts a token set-up is a widget.
QTEST_MAIN(TestTokenSetUp)
#include "test_tokensetup.moc"
