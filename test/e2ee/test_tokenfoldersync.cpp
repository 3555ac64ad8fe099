// Sync runs with an end-to-end encrypted folder whose key is on a hardware token (SoftHSM2
// tokens made for this process), while the token waits for its PIN: the folder stays in the
// sync with its local files, the runs say why it is not synced, and once the token is open
// the next run syncs what changed meanwhile.

#include "hardwaretokentestcase.h"

#include "encryptedfolders.h"
#include "enginerun.h"
#include "syncfixture.h"
#include "waiting.h"

#include "account/account.h"
#include "encryption/clientsideencryption.h"
#include "encryption/foldermetadata.h"
#include "syncjournaldb.h"

#include <QTest>

#include <algorithm>
#include <optional>

using namespace TWC;
using namespace TestUtils;

namespace {
const QString secret = QStringLiteral("Secret");
}

class TestTokenFolderSync : public TestUtils::HardwareTokenTestCase
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _fixture;

    SyncFixture &f() { return *_fixture; }

    // The encrypted folder is in the sync as it was: the local files are `expectedLocal`, and
    // nothing is on the black list or waits to come off it. Files another client added at the
    // top ("news...") may have come down or not: a run stops at the first file it cannot
    // encrypt.
    QString checkFolderKept(const QStringList &expectedLocal, bool withNews = false)
    {
        QString problems;
        auto local = f().localTree();
        if (!withNews) {
            local.erase(std::remove_if(local.begin(), local.end(), [](const QString &line) { return line.startsWith(QLatin1String("news")); }),
                local.end());
        }
        const auto localDiff = SyncTree::diff(local, expectedLocal);
        if (!localDiff.isEmpty()) {
            problems += QStringLiteral("local: ") + localDiff + QLatin1Char('\n');
        }
        for (const auto type : {SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist}) {
            bool ok = false;
            const auto list = f().journal().getSelectiveSyncList(type, &ok);
            if (!ok || !list.isEmpty()) {
                problems += QStringLiteral("selective sync list %1: %2\n").arg(int(type)).arg(list.join(QLatin1Char(',')));
            }
        }
        return problems;
    }

    // The names the folder's metadata on the server lists, read with the account's key.
    QStringList namesOnServer(EncryptedFolders &folders)
    {
        const auto metadata = folders.readStored(secret, f().account());
        if (!metadata || !metadata->isValid()) {
            return {QStringLiteral("<no valid metadata>")};
        }
        QStringList names;
        const auto files = metadata->files();
        for (const auto &file : files) {
            names.append(file.originalFilename);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private slots:
    void initTestCase()
    {
        setUpTokensAndServer();
        if (!_tokens || !_tokens->isAvailable() || !_server) {
            return;
        }
        _fixture = std::make_unique<SyncFixture>();
        QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
    }

    void init()
    {
        resetServerAndKeychain();
        QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
    }

    void cleanupTestCase() { _fixture.reset(); }

    // Synced files in an encrypted folder; then the PIN is no longer cached and the token is
    // reset, and a file is added meanwhile. Runs while the question is planned and open (and,
    // cancelled, afterwards) keep the folder and its files and say why; once the token opens
    // (the PIN typed, or the next set-up after a cancel) the added file reaches the server.
    void testFolderKeptWhileTokenWaitsForPin_data() { addAnsweredRows(); }

    void testFolderKeptWhileTokenWaitsForPin()
    {
        QFETCH(bool, answered);
        const auto account = f().account();
        useTokens(account);
        EncryptedFolders folders(f());
        QVERIFY2(folders.setApiVersion(2.0), qPrintable(folders.errorString()));
        const auto newer = fingerprintOf(_newer.certificate());
        QVERIFY(openToken(account, newer, second.pin));
        QVERIFY2(folders.encryptFolder(secret), qPrintable(folders.errorString()));
        QVERIFY2(f().changeLocal({QStringLiteral("Secret/a.txt=first@1700000100"), QStringLiteral("Secret/b.txt=second@1700000100"),
                     QStringLiteral("plain.txt=plain@1700000100")}),
            qPrintable(f().errorString()));
        EngineRun engine(f());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(namesOnServer(folders), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));

        auto *e2e = account->e2e();
        e2e->cacheTokenPin(QString());
        QVERIFY2(_tokens->closeAllSessions(), qPrintable(_tokens->errorString()));
        QVERIFY2(f().changeLocal({QStringLiteral("Secret/c.txt=added meanwhile@1700000200")}), qPrintable(f().errorString()));
        const QStringList kept{QStringLiteral("Secret/"), QStringLiteral("Secret/a.txt=first"), QStringLiteral("Secret/b.txt=second"),
            QStringLiteral("Secret/c.txt=added meanwhile"), QStringLiteral("plain.txt=plain")};
        QStringList expected = kept;
        // Another client's change in the user's root: the next run lists the root again, the
        // encrypted folder's entry with it, and brings the file down.
        int news = 0;
        const auto changeOnServer = [&] {
            const auto line = QStringLiteral("news%1.txt=from elsewhere").arg(++news);
            expected.append(line);
            return f().changeServer({line + QStringLiteral("@1700000300")});
        };

        int asked = 0;
        std::optional<EngineRun::Result> runDuringQuestion;
        QString keptDuringQuestion;
        e2e->setUserPrompts(tokenPrompts([&](QWidget *) -> std::optional<QString> {
            if (++asked == 1) {
                // The question comes while the run that planned it goes on: that run ends, and
                // the folder's next run comes while the question is still open (a poll, a
                // change on the server).
                if (!QTest::qWaitFor([&engine] { return !engine.engine().isSyncRunning(); }, TestUtils::userWaitMs)
                    || !changeOnServer()) {
                    return std::nullopt;
                }
                runDuringQuestion = engine.run();
                keptDuringQuestion = checkFolderKept(kept);
                if (!answered) {
                    return std::nullopt;
                }
            }
            return QString::fromLatin1(second.pin);
        }));

        const auto pinMessage = ClientSideEncryption::hardwareTokenNeedsPinMessage();
        QVERIFY2(changeOnServer(), qPrintable(f().errorString()));
        auto result = engine.run();
        QVERIFY(result.finished);
        QVERIFY2(result.errors.contains(pinMessage), qPrintable(result.errors.join(QLatin1Char('\n'))));
        QCOMPARE(checkFolderKept(kept), QString());
        TWC_TRY_COMPARE(asked, 1);
        QVERIFY(runDuringQuestion && runDuringQuestion->finished);
        QVERIFY2(runDuringQuestion->errors.contains(pinMessage), qPrintable(runDuringQuestion->errors.join(QLatin1Char('\n'))));
        QCOMPARE(keptDuringQuestion, QString());

        if (!answered) {
            QVERIFY(e2e->hardwareTokenNeedsPin());
            QVERIFY2(changeOnServer(), qPrintable(f().errorString()));
            result = engine.run();
            QVERIFY(result.finished);
            QVERIFY2(result.errors.contains(pinMessage), qPrintable(result.errors.join(QLatin1Char('\n'))));
            QCOMPARE(checkFolderKept(kept), QString());
            QCOMPARE(asked, 1);
            // The next set-up asks, and opens the token.
            QVERIFY(openToken(account, newer, second.pin));
        }
        QVERIFY(!e2e->hardwareTokenNeedsPin());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkFolderKept(expected, true), QString());
        QCOMPARE(namesOnServer(folders), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        QCOMPARE(asked, 1);
    }
};

QTEST_MAIN(TestTokenFolderSync)
#include "test_tokenfoldersync.moc"
