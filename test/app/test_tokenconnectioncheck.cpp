// A connection check of an account whose key is on a hardware token (SoftHSM2 tokens made for
// this process) whose PIN is no longer cached: the check's set-up asks for the PIN in a dialog
// with its own event loop, during which the check may end or another set-up may be asked for.

#include "hardwaretokentestcase.h"

#include "accountfixture.h"
#include "accounts/connectionvalidator.h"
#include "encryption/clientsideencryption.h"
#include "waiting.h"

#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace TWC;
using namespace TestUtils;

class TestTokenConnectionCheck : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

private slots:
    // The question never runs inside the answer of the check's own network job, so the check
    // may be ended while it is open (new credentials start a new check) and nothing of it is
    // touched afterwards; a set-up refused meanwhile (one opening of the token at a time) does
    // not end the check, which reports once its own set-up has ended.
    void testCheckDuringPinQuestion_data()
    {
        QTest::addColumn<bool>("checkEnded");
        QTest::newRow("another set-up asked for") << false;
        QTest::newRow("the check ended") << true;
    }

    void testCheckDuringPinQuestion()
    {
        QFETCH(bool, checkEnded);
        auto account = accountWithPinForgotten();
        QVERIFY(account);
        auto *e2e = account->e2e();
        const AccountStatePtr state(new AccountFixture::CountingState(account));
        auto *validator = new ConnectionValidator(state);
        const QPointer<ConnectionValidator> watch(validator);
        QList<ConnectionValidator::Status> results;
        connect(validator, &ConnectionValidator::connectionResult, this,
            [&results](ConnectionValidator::Status status, const QStringList &) { results.append(status); });

        int asked = 0;
        std::optional<qsizetype> resultsDuringQuestion;
        e2e->setUserPrompts(tokenPrompts([&](QWidget *) -> std::optional<QString> {
            ++asked;
            // The dialog's own loop, in which what arrives meanwhile runs.
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                if (checkEnded) {
                    watch->deleteLater();
                } else {
                    e2e->initialize(nullptr);
                }
            });
            QTimer::singleShot(TestUtils::scaledMs(200), &loop, &QEventLoop::quit);
            loop.exec();
            resultsDuringQuestion = results.size();
            return QString::fromLatin1(second.pin);
        }));

        validator->checkServerAndAuth();
        TWC_TRY_VERIFY(watch.isNull());
        QCOMPARE(asked, 1);
        QCOMPARE(resultsDuringQuestion, std::optional<qsizetype>(0));
        if (checkEnded) {
            QVERIFY(results.isEmpty());
        } else {
            QCOMPARE(results, QList<ConnectionValidator::Status>{ConnectionValidator::Connected});
        }
        // The set-up itself went on to its end with the PIN typed.
        TWC_TRY_VERIFY(!e2e->hardwareTokenNeedsPin() && e2e->getCertificateInformation().hasHardwareKey());
        QVERIFY(decryptsWithTokenKey(*e2e));
        QCOMPARE(asked, 1);
    }
};

QTEST_MAIN(TestTokenConnectionCheck)
#include "test_tokenconnectioncheck.moc"
