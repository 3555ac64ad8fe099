// The PIN of a hardware token that must be opened again while it is not cached (SoftHSM2
// tokens made for this process): operations fail at once and the question comes once, from
// the event loop, never inside a job; a cancel stands until the next set-up, and the runs
// that failed meanwhile tell the user why.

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
#include "encryption/lockencryptfolderapijob.h"
#include "engine/syncengine.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <openssl/rsa.h>

#include <optional>

using namespace TWC;
using namespace TestUtils;

class TestTokenPin : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

private slots:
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
        e2e->setUserPrompts(tokenPrompts([&](QWidget *) -> std::optional<QString> {
            ++asked;
            // The question is open: what runs meanwhile fails, and asks nothing more.
            failedWhileAsked += !unwrapsWithRecord(*e2e, e2e->getCertificateInformation());
            failedWhileAsked += e2e->generateSignatureCryptographicMessageSyntax("metadata").isEmpty();
            return answered ? std::optional<QString>(QString::fromLatin1(second.pin)) : std::nullopt;
        }));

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
        e2e->setUserPrompts(tokenPrompts([&](QWidget *) -> std::optional<QString> {
            ++asked;
            startedBeforeQuestion = started;
            delete job.data();
            // A dialog's own loop: answers, timers and deletions go on while it is open.
            QEventLoop loop;
            QTimer::singleShot(TestUtils::scaledMs(200), &loop, &QEventLoop::quit);
            loop.exec();
            return QString::fromLatin1(second.pin);
        }));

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

    // A question planned by a failing operation waits for the event loop. When the choice of
    // certificate it was for goes meanwhile (a set-up that fails for another reason than the
    // PIN, or the certificate migrated), it goes too: no other certificate of the tokens is
    // taken in its place, nor its PIN asked, nor its key registered on the server.
    void testPlannedQuestionGoesWithChoice_data()
    {
        QTest::addColumn<bool>("setUpFails");
        QTest::newRow("a set-up fails for want of the driver") << true;
        QTest::newRow("the certificate migrates") << false;
    }

    void testPlannedQuestionGoesWithChoice()
    {
        QFETCH(bool, setUpFails);
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();
        PinScript script;
        script.answers = {QString::fromLatin1(first.pin), QString::fromLatin1(second.pin)};
        e2e->setUserPrompts(script.prompts());
        const auto keyPath = QStringLiteral("/") + e2eeBaseUrl(account) + QStringLiteral("public-key");

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        QVERIFY(e2e->hardwareTokenNeedsPin());
        const auto mark = _server->requestMark();
        if (setUpFails) {
            account->setEncryptionHardwareTokenDriverPath(QStringLiteral("/nonexistent/token-driver.so"));
            e2e->initializeHardwareTokenEncryption(nullptr);
            account->setEncryptionHardwareTokenDriverPath(TestUtils::SoftHsmTokens::modulePath());
            QVERIFY(account->encryptionCertificateFingerprint().isEmpty());
        } else {
            e2e->migrateCertificate();
        }
        QVERIFY(e2e->usbTokenInformation()->sha256Fingerprint().isEmpty());

        // The planned question's turn.
        TestUtils::waitPastTimer(0);
        QCOMPARE(script.asked, 0);
        QVERIFY(e2e->usbTokenInformation()->sha256Fingerprint().isEmpty());
        QVERIFY(!decryptsWithTokenKey(*e2e));
        QCOMPARE(_server->requestCount("PUT", keyPath, mark), 0);
        QVERIFY(!e2e->hardwareTokenNeedsPin());
    }

    // A dialog runs its own event loop: a question planned by a failing operation, or an
    // operation that fails, has its turn while a set-up's own question is open. A cancel of
    // that question stands until the next set-up: the operations that fail afterwards ask
    // nothing, and the next set-up asks once and works.
    void testCancelStandsWhateverCameDuringQuestion_data()
    {
        QTest::addColumn<bool>("plannedBefore");
        QTest::newRow("a question planned before the set-up") << true;
        QTest::newRow("an operation failing during the set-up's question") << false;
    }

    void testCancelStandsWhateverCameDuringQuestion()
    {
        QFETCH(bool, plannedBefore);
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();

        int asked = 0;
        int failedDuringQuestion = 0;
        e2e->setUserPrompts(tokenPrompts([&](QWidget *) -> std::optional<QString> {
            if (++asked > 1) {
                return QString::fromLatin1(second.pin);
            }
            if (!plannedBefore) {
                failedDuringQuestion += !unwrapsWithRecord(*e2e, e2e->getCertificateInformation());
            }
            // The dialog's own loop, open until the user cancels.
            QEventLoop loop;
            QTimer::singleShot(TestUtils::scaledMs(100), &loop, &QEventLoop::quit);
            loop.exec();
            return std::nullopt;
        }));

        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        if (plannedBefore) {
            QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        }
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initialize(nullptr);
        TWC_TRY_VERIFY(!finished.isEmpty());
        QCOMPARE(asked, 1);
        QCOMPARE(failedDuringQuestion, plannedBefore ? 0 : 1);
        QVERIFY(e2e->hardwareTokenNeedsPin());

        // The cancel stands: what fails now asks nothing.
        QVERIFY(!unwrapsWithRecord(*e2e, e2e->getCertificateInformation()));
        QVERIFY(e2e->generateSignatureCryptographicMessageSyntax("metadata").isEmpty());
        TestUtils::waitPastTimer(0);
        QCOMPARE(asked, 1);
        // The account stays set up, waiting for the PIN.
        QVERIFY(e2e->isInitialized());

        finished.clear();
        e2e->initialize(nullptr);
        TWC_TRY_VERIFY(!finished.isEmpty());
        QCOMPARE(asked, 2);
        QVERIFY(!e2e->hardwareTokenNeedsPin());
        QVERIFY(decryptsWithTokenKey(*e2e));
    }
};

QTEST_MAIN(TestTokenPin)
#include "test_tokenpin.moc"
