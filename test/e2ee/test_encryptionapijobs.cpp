// The encryption API jobs against the test server's encrypted-folder API: the requests each
// job sends under both API versions, one result signal per job with the server's status (never
// 200 for a failure), and the lock token's way through the journal: kept encrypted, forgotten
// once the server answered an unlock, a leftover lifted before a new lock (but never one that
// a running task holds, and not forever while the server cannot be reached), never logged.

#include "e2ekeys.h"
#include "logcapture.h"
#include "servertestcase.h"
#include "waiting.h"

#include "encryption/clientsideencryption.h"
#include "encryption/deletemetadataapijob.h"
#include "encryption/encryptionhelper.h"
#include "encryption/getmetadataapijob.h"
#include "encryption/lockencryptfolderapijob.h"
#include "encryption/setencryptionflagapijob.h"
#include "encryption/storemetadataapijob.h"
#include "encryption/unlockencryptfolderapijob.h"
#include "encryption/updatemetadataapijob.h"

#include "syncjournaldb.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <type_traits>

using namespace TWC;
using TestUtils::TestServer;

namespace {

// Drives each encryption job through run, which wires its success and error signals into an
// Outcome, starts the job and waits on the event loop, then checks the outcome against the test
// server's folder state and its recorded requests. Every slot first calls makeEncryptedFolder,
// which replaces the temporary directory and journal and creates the encrypted server folder
// "enc". endpoint and lock use the file id it sets, so they must come after it. Journal tokens are
// read back with storedTokenFor, using the account's own keys, and leftovers are planted with
// storableToken. apiPath is the prefix every endpoint shares.
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/");

// A result as the jobs report it: which signal came, how often, and with which status.
struct Outcome
{
    int successes = 0;
    int errors = 0;
    // Stays 200 unless an error signal arrived, so a run that only succeeded still reads 200 here.
    int status = 200;
    // Filled only when a job's success signal has exactly one argument after the first one; the
    // lock tests compare it with the server's lockToken.
    QByteArray token;
    // Filled only when the error signal carries one argument after the status; empty for jobs
    // whose error has no message.
    QString message;

    // A total above one means a job reported more than once, which is why tests compare it with 1
    // and not just check the right counter.
    [[nodiscard]] int total() const { return successes + errors; }
};

// Connects a job's two result signals to an outcome, starts it and waits for its end.
template<typename Job>
Outcome run(Job *job)
{
    // Held in a shared pointer so the connected lambdas keep it alive for as long as the job's
    // connections last, independent of this call's stack.
    auto outcome = std::make_shared<Outcome>();
    // GetMetadataApiJob reports success through jsonReceived, not a success signal, so it gets its
    // own connection; the lambda ignores the JSON and status.
    if constexpr (std::is_same_v<Job, GetMetadataApiJob>) {
        QObject::connect(job, &Job::jsonReceived, [outcome] { ++outcome->successes; });
    } else {
        // The generic lambda accepts whatever follows the first argument of success; with exactly
        // one more argument it is taken as the token, otherwise nothing is stored.
        QObject::connect(job, &Job::success, [outcome](const QByteArray &, auto &&...rest) {
            ++outcome->successes;
            if constexpr (sizeof...(rest) == 1) {
                outcome->token = QByteArray(rest...);
            }
        });
    }
    // Each error overwrites the status, so with several errors the last one's status is kept;
    // errors still counts all of them.
    QObject::connect(job, &Job::error, [outcome](const QByteArray &, int status, auto &&...message) {
        ++outcome->errors;
        outcome->status = status;
        if constexpr (sizeof...(message) == 1) {
            outcome->message = QString(message...);
        }
    });
    job->start();
    // Returns as soon as either signal has fired once; which one is left to the caller's checks.
    NetworkFixture::waitUntil([outcome] { return outcome->total() > 0; });
    // A second signal would come from the same reply's handling, before the next event loop
    // round is over.
    QTest::qWait(50);
    // Returned by value: the counts are a snapshot taken after the extra wait, and anything the
    // job emits later is not seen.
    return *outcome;
}

// Reverses what the journal holds: decrypts with the account's certificate, padding mode and keys,
// then decodes base64. A failed decryption gives an empty array, so a comparison with a non-empty
// token then fails.
QByteArray storedTokenFor(const AccountPtr &account, const QByteArray &stored)
{
    auto *e2e = account->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, stored);
    return decrypted ? QByteArray::fromBase64(*decrypted) : QByteArray();
}

// Encrypts a raw token for the account's own certificate to plant a journal entry; a failed
// encryption yields an empty value.
QByteArray storableToken(const AccountPtr &account, const QByteArray &token)
{
    auto *e2e = account->e2e();
    return EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token).value_or(QByteArray());
}

} // namespace

// The account and test server used throughout, _account and _server, come from ServerTestCase;
// each slot rebuilds the folder and journal for itself.
class TestEncryptionApiJobs : public NetworkFixture::ServerTestCase
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // The journal handed to the lock and unlock jobs; tests read its stored token through
    // e2EeLockedFolder.
    std::unique_ptr<SyncJournalDb> _journal;
    // The server's file id of "enc", set by makeEncryptedFolder and used in every endpoint and
    // job.
    QByteArray _fileId;

    // A folder "enc", marked encrypted on the server, its file id, and a fresh journal.
    void makeEncryptedFolder(double apiVersion = 2.0)
    {
        // The old journal is closed before the temporary directory holding its database is
        // replaced and removed.
        _journal.reset();
        _dir = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_journal.db")));
        // Sets up the account's keys and API version; the jobs then build the requests of that
        // version, which the tests check.
        TestUtils::setUpEncryption(_account, apiVersion);
        QVERIFY(_server->makeDir({}, QStringLiteral("enc")));
        QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("encrypted"), true}}));
        _fileId = _server->e2eFolder(QStringLiteral("enc")).fileId;
        // An empty id would leave every endpoint ending in a bare slash.
        QVERIFY(!_fileId.isEmpty());
    }

    [[nodiscard]] QString endpoint(const char *route, double apiVersion = 2.0) const
    {
        // Any version of 2.0 or more maps to v2, anything lower to v1; for example route "lock" at
        // 1.2 gives apiPath + "v1/lock/" + the file id.
        return apiPath + (apiVersion >= 2.0 ? QStringLiteral("v2/") : QStringLiteral("v1/")) + QLatin1String(route)
            + QLatin1Char('/') + QString::fromLatin1(_fileId);
    }

    Outcome lock(quint64 counter = 0)
    {
        // The journal lets the job store the new token and find a leftover one to lift, which the
        // journal tests rely on.
        auto *job = new LockEncryptFolderApiJob(_account, _fileId, _account->e2e()->certificateSha256Fingerprint(), _journal.get(),
            _account->e2e()->getPublicKey());
        // Sent as X-VY-E2EE-COUNTER only under API 2, as the whole-API test checks.
        job->setCounter(counter);
        return run(job);
    }

private slots:
    // Mark, lock, store, read, replace, remove, unlock: the requests of both API versions,
    // and the document reaching the server byte for byte.
    void aFolderGoesThroughTheWholeApi_data()
    {
        QTest::addColumn<double>("apiVersion");
        QTest::newRow("API 2") << 2.0;
        // 1.2 exercises the v1 routes and the API 1 request format.
        QTest::newRow("API 1") << 1.2;
    }

    void aFolderGoesThroughTheWholeApi()
    {
        QFETCH(double, apiVersion);
        makeEncryptedFolder(apiVersion);
        const bool api2 = apiVersion >= 2.0;
        // The folder starts unmarked so the Set request has something to change.
        QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("encrypted"), false}}));

        auto flag = run(new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set));
        QCOMPARE(flag.successes, 1);
        QVERIFY(_server->e2eFolder(QStringLiteral("enc")).encrypted);
        // Exactly one PUT proves the job did not send the mark twice.
        QCOMPARE(_server->recordedRequestsTo("PUT", endpoint("encrypted", apiVersion)).size(), 1);

        // A non-zero counter lets the header be checked for its exact value.
        const auto locked = lock(5);
        QCOMPARE(locked.successes, 1);
        QVERIFY(!locked.token.isEmpty());
        QCOMPARE(_server->e2eFolder(QStringLiteral("enc")).lockToken, locked.token);
        const auto lockRequest = _server->recordedRequestsTo("POST", endpoint("lock", apiVersion)).value(0);
        // Under API 1 no counter header is sent at all, so it reads back empty.
        QCOMPARE(lockRequest.header("X-VY-E2EE-COUNTER"), api2 ? QByteArray("5") : QByteArray());
        QCOMPARE(lockRequest.header("OCS-APIREQUEST"), QByteArray("true"));

        // Every byte outside the unreserved set must survive the form encoding.
        const QByteArray document = R"({"metadata":"a+b/c=d&e%f ü","n":1})";
        const QByteArray signature = "c2lnbmF0dXJl";
        // Under API 1 the server keeps no signature, so the check below expects it empty there.
        QCOMPARE(run(new StoreMetaDataApiJob(_account, _fileId, locked.token, document, signature)).successes, 1);
        auto state = _server->e2eFolder(QStringLiteral("enc"));
        QCOMPARE(state.metadata, document);
        QCOMPARE(state.signature, api2 ? signature : QByteArray());
        const auto store = _server->recordedRequestsTo("POST", endpoint("meta-data", apiVersion)).value(0);
        // API 2 sends the token in an e2e-token header and API 1 in the query string; each check
        // expects the other place to be empty.
        QCOMPARE(store.header("e2e-token"), api2 ? locked.token : QByteArray());
        QCOMPARE(QUrlQuery(QString::fromLatin1(store.query)).queryItemValue(QStringLiteral("e2e-token")).toUtf8(),
            api2 ? QByteArray() : locked.token);
        QCOMPARE(store.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // Read without run so that the arguments of jsonReceived, the JSON answer and the status,
        // can be inspected.
        auto *get = new GetMetadataApiJob(_account, _fileId);
        QSignalSpy received(get, &GetMetadataApiJob::jsonReceived);
        QSignalSpy failed(get, &GetMetadataApiJob::error);
        get->start();
        QVERIFY(received.wait(TestUtils::userWaitMs));
        QCOMPARE(failed.count(), 0);
        // The second argument of jsonReceived is the HTTP status of the answer.
        QCOMPARE(received.at(0).at(1).toInt(), 200);
        const auto answer = received.at(0).at(0).toJsonDocument().object();
        // The document comes back as a string inside ocs.data.meta-data and must equal what was
        // stored byte for byte.
        QCOMPARE(answer[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString().toUtf8(), document);
        QCOMPARE(get->signature(), api2 ? signature : QByteArray());

        const QByteArray replaced = R"({"metadata":"second ~ version"})";
        // An empty signature is passed, so the PUT must carry no signature header and the server's
        // stored signature ends up empty.
        QCOMPARE(run(new UpdateMetadataApiJob(_account, _fileId, replaced, locked.token, QByteArray())).successes, 1);
        state = _server->e2eFolder(QStringLiteral("enc"));
        QCOMPARE(state.metadata, replaced);
        QVERIFY(state.signature.isEmpty());
        QVERIFY(!_server->recordedRequestsTo("PUT", endpoint("meta-data", apiVersion)).value(0).hasHeader("X-VY-E2EE-SIGNATURE"));

        QCOMPARE(run(new DeleteMetadataApiJob(_account, _fileId, locked.token)).successes, 1);
        QVERIFY(!_server->e2eFolder(QStringLiteral("enc")).hasMetadata);

        // The lock job stored the token in the journal; the unlock below must remove it.
        QVERIFY(!_journal->e2EeLockedFolder(_fileId).isEmpty());
        QCOMPARE(run(new UnlockEncryptFolderApiJob(_account, _fileId, locked.token, _journal.get())).successes, 1);
        QVERIFY(!_server->e2eFolder(QStringLiteral("enc")).locked);
        QVERIFY(_journal->e2EeLockedFolder(_fileId).isEmpty());
        const auto unlock = _server->recordedRequestsTo("DELETE", endpoint("lock", apiVersion)).value(0);
        // A normal unlock sends no query; only lifting a leftover adds abort=true, as
        // aLeftoverLockIsLiftedFirst checks.
        QVERIFY(unlock.query.isEmpty());

        // Clearing the flag sends DELETE to the same encrypted route that Set sent PUT to.
        QCOMPARE(run(new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Clear)).successes, 1);
        QVERIFY(!_server->e2eFolder(QStringLiteral("enc")).encrypted);
        QCOMPARE(_server->recordedRequestsTo("DELETE", endpoint("encrypted", apiVersion)).size(), 1);
    }

    // Every failure reaches the caller once, with the server's status (0 without a complete
    // answer), and never as a success.
    void failuresCarryTheirStatus_data()
    {
        QTest::addColumn<QString>("job");
        // Keywords in situation: "document" gives the folder metadata, "foreign lock" locks it
        // with a token the client never sees, "locked" locks it with a token the client gets,
        // "cut" and "drop" inject faults, "unknown" uses an id the server lacks.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::newRow("no document to read") << QStringLiteral("get") << QStringLiteral("") << 404;
        // The status line says 200 but the answer ends early, so the job must report 0 rather than
        // 200.
        QTest::newRow("read answer cut off") << QStringLiteral("get") << QStringLiteral("document, cut") << 0;
        QTest::newRow("read connection dropped") << QStringLiteral("get") << QStringLiteral("drop") << 0;
        QTest::newRow("store without a lock") << QStringLiteral("store") << QStringLiteral("") << 403;
        QTest::newRow("store under another client's lock") << QStringLiteral("store") << QStringLiteral("foreign lock") << 423;
        QTest::newRow("store over an existing document") << QStringLiteral("store") << QStringLiteral("locked, document") << 409;
        QTest::newRow("replace without a document") << QStringLiteral("update") << QStringLiteral("locked") << 404;
        QTest::newRow("replace under another client's lock") << QStringLiteral("update") << QStringLiteral("foreign lock, document") << 423;
        QTest::newRow("remove without a document") << QStringLiteral("delete") << QStringLiteral("locked") << 404;
        QTest::newRow("lock held by another client") << QStringLiteral("lock") << QStringLiteral("foreign lock") << 423;
        QTest::newRow("lock connection dropped") << QStringLiteral("lock") << QStringLiteral("drop") << 0;
        QTest::newRow("unlock without a lock") << QStringLiteral("unlock") << QStringLiteral("") << 404;
        QTest::newRow("unlock of another client's lock") << QStringLiteral("unlock") << QStringLiteral("foreign lock") << 403;
        QTest::newRow("mark an unknown folder") << QStringLiteral("flag") << QStringLiteral("unknown") << 404;
    }

    void failuresCarryTheirStatus()
    {
        QFETCH(QString, job);
        QFETCH(QString, situation);
        QFETCH(int, status);
        makeEncryptedFolder();
        // A token the server never issued, used wherever the situation grants none.
        QByteArray token = "not-the-token";
        if (situation.contains(QLatin1String("document"))) {
            QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("metadata"), QStringLiteral("{}")}}));
        }
        if (situation.contains(QLatin1String("foreign lock"))) {
            // The server's token is thrown away, so the client's token cannot match that lock.
            QVERIFY(!_server->lockE2eFolder(QStringLiteral("enc")).isEmpty());
        } else if (situation.startsWith(QLatin1String("locked"))) {
            // startsWith, because "locked, document" needs the real token as well.
            token = _server->lockE2eFolder(QStringLiteral("enc"));
        }
        TestServer::Fault fault;
        // get faults hit the meta-data route and all others the lock route; only get and lock rows
        // use "cut" or "drop".
        fault.path = endpoint(job == QLatin1String("get") ? "meta-data" : "lock");
        fault.match = TestServer::Fault::Match::Exact;
        if (situation.endsWith(QLatin1String("cut"))) {
            fault.cutAfter = 10; // the status line says 200
            fault.count = -1;
            QVERIFY(_server->injectFault(fault));
        } else if (situation == QLatin1String("drop")) {
            fault.drop = true;
            fault.count = -1;
            QVERIFY(_server->injectFault(fault));
        }
        // Only the flag row uses "unknown", so only it sends an id the server does not know.
        const auto fileId = situation == QLatin1String("unknown") ? QByteArray("987654") : _fileId;

        Outcome outcome;
        if (job == QLatin1String("get")) {
            outcome = run(new GetMetadataApiJob(_account, fileId));
        } else if (job == QLatin1String("store")) {
            outcome = run(new StoreMetaDataApiJob(_account, fileId, token, "{}", "sig"));
        } else if (job == QLatin1String("update")) {
            outcome = run(new UpdateMetadataApiJob(_account, fileId, "{}", token, "sig"));
        } else if (job == QLatin1String("delete")) {
            outcome = run(new DeleteMetadataApiJob(_account, fileId, token));
        } else if (job == QLatin1String("lock")) {
            // lock() always uses _fileId and the journal, so no lock row could use the unknown id.
            outcome = lock();
        } else if (job == QLatin1String("unlock")) {
            outcome = run(new UnlockEncryptFolderApiJob(_account, fileId, token, _journal.get()));
        } else {
            outcome = run(new SetEncryptionFlagApiJob(_account, fileId, SetEncryptionFlagApiJob::Set));
        }
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors, 1);
        // 0 is expected wherever no complete answer arrived, even after a status line of 200.
        QCOMPARE(outcome.status, status);
        if (job == QLatin1String("lock")) {
            // A failed lock must leave no token in the journal.
            QVERIFY(_journal->e2EeLockedFolder(_fileId).isEmpty());
        }
    }

    // The token of a lock is kept encrypted for the own certificate, and forgotten once the
    // server answered the unlock, whatever it answered; without an answer it stays for a
    // later lift.
    void theJournalKeepsTheTokenUntilTheServerAnswers_data()
    {
        // Empty means the server answers normally, a number makes it answer with that status, and
        // "drop" closes the connection.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unlocked") << QStringLiteral("") << 200 << false;
        QTest::newRow("server failure") << QStringLiteral("500") << 500 << false;
        // Only the row without any answer expects the token to stay in the journal.
        QTest::newRow("no answer") << QStringLiteral("drop") << 0 << true;
    }

    void theJournalKeepsTheTokenUntilTheServerAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(bool, kept);
        makeEncryptedFolder();
        const auto locked = lock();
        QCOMPARE(locked.successes, 1);
        const auto stored = _journal->e2EeLockedFolder(_fileId);
        // The raw token must not appear in the stored value, yet decrypting with the own keys
        // gives it back.
        QVERIFY(!stored.contains(locked.token));
        QCOMPARE(storedTokenFor(_account, stored), locked.token);

        if (answer == QLatin1String("drop")) {
            QVERIFY(_server->injectDrop("DELETE", endpoint("lock"), -1));
        } else if (!answer.isEmpty()) {
            QVERIFY(_server->injectStatus("DELETE", endpoint("lock"), answer.toInt()));
        }
        auto *unlock = new UnlockEncryptFolderApiJob(_account, _fileId, locked.token, _journal.get());
        QStringList order;
        // Both result signals append "result", so the list shows whether done was emitted before
        // the single result.
        connect(unlock, &UnlockEncryptFolderApiJob::done, this, [&order] { order << QStringLiteral("done"); });
        connect(unlock, &UnlockEncryptFolderApiJob::success, this, [&order] { order << QStringLiteral("result"); });
        connect(unlock, &UnlockEncryptFolderApiJob::error, this, [&order] { order << QStringLiteral("result"); });
        const auto outcome = run(unlock);
        QCOMPARE(outcome.total(), 1);
        QCOMPARE(outcome.successes == 1, status == 200);
        QCOMPARE(outcome.status, status);
        // done must come before success or error.
        QCOMPARE(order, (QStringList {QStringLiteral("done"), QStringLiteral("result")}));
        // The entry is gone after any server answer, 200 or 500, and stays only when the
        // connection dropped.
        QCOMPARE(!_journal->e2EeLockedFolder(_fileId).isEmpty(), kept);
    }

    // A lock left in the journal by an earlier run is lifted (with roll-back) before the new
    // lock is asked for.
    void aLeftoverLockIsLiftedFirst()
    {
        makeEncryptedFolder();
        const QByteArray leftover = "leftover-token-of-a-crashed-run";
        // The before and half-written documents let the final check tell whether the lift rolled
        // back what was written under the leftover lock.
        QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("metadata"), QStringLiteral("{\"before\":1}")}}));
        // Locks the server folder with a chosen token, which it returns.
        QCOMPARE(_server->lockE2eFolder(QStringLiteral("enc"), leftover), leftover);
        QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("metadata"), QStringLiteral("{\"half-written\":1}")}}));
        // The journal now names the leftover as if a crashed run had left it behind.
        _journal->setE2EeLockedFolder(_fileId, storableToken(_account, leftover));
        // Requests with ids above this mark are the ones the lock job sends.
        const int mark = _server->requestMark();

        const auto outcome = lock();
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(outcome.total(), 1);
        QVERIFY(outcome.token != leftover);
        // An empty method is passed and the methods are filtered by id afterwards, so both the
        // lift and the new lock appear in the order they were sent.
        const auto requests = _server->recordedRequests(QByteArray(), endpoint("lock"));
        QList<QByteArray> methods;
        for (const auto &request : requests) {
            if (request.id > mark) {
                methods << request.method;
            }
        }
        // The lift must come first, and there is exactly one lift and one lock request.
        QCOMPARE(methods, (QList<QByteArray> {"DELETE", "POST"}));
        const auto lift = _server->recordedRequestsTo("DELETE", endpoint("lock")).value(0);
        QCOMPARE(lift.header("e2e-token"), leftover);
        // abort=true asks for the roll-back, which is why the before document is back below.
        QCOMPARE(QString::fromLatin1(lift.query), QStringLiteral("abort=true"));
        const auto state = _server->e2eFolder(QStringLiteral("enc"));
        QCOMPARE(state.metadata, QByteArray("{\"before\":1}"));
        QCOMPARE(state.lockToken, outcome.token);
        // The journal now holds the new token in place of the leftover.
        QCOMPARE(storedTokenFor(_account, _journal->e2EeLockedFolder(_fileId)), outcome.token);
    }

    // The journal also holds the tokens of locks that running tasks hold: a second lock of
    // the same folder must not pull such a lock away; the server then refuses the new lock.
    void aLockThatARunningTaskHoldsIsNotLifted()
    {
        makeEncryptedFolder();
        const auto first = lock();
        QCOMPARE(first.successes, 1);
        // Marks the first lock as held by a running job for this account and folder; it is cleared
        // right after the second lock so the mark does not reach other tests.
        LockEncryptFolderApiJob::setLockHeldByRunningJob(_account.data(), _fileId, true);
        const auto second = lock();
        LockEncryptFolderApiJob::setLockHeldByRunningJob(_account.data(), _fileId, false);

        QCOMPARE(second.errors, 1);
        QCOMPARE(second.status, 423);
        // No DELETE at all: the held lock is not lifted, not even once.
        QCOMPARE(_server->requestCount("DELETE", endpoint("lock")), 0);
        // The server and the journal both keep the first lock's token.
        QCOMPARE(_server->e2eFolder(QStringLiteral("enc")).lockToken, first.token);
        QCOMPARE(storedTokenFor(_account, _journal->e2EeLockedFolder(_fileId)), first.token);
    }

    // While the server cannot be reached the leftover cannot be lifted: the lock job gives up
    // after a few attempts instead of trying forever, and says so.
    void liftingALeftoverLockGivesUp()
    {
        makeEncryptedFolder();
        // A leftover with no server lock behind it, and every lift request to the lock route is
        // dropped.
        _journal->setE2EeLockedFolder(_fileId, storableToken(_account, "unreachable-leftover"));
        QVERIFY(_server->injectDrop("DELETE", endpoint("lock"), -1));

        const auto outcome = lock();
        QCOMPARE(outcome.errors, 1);
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.status, 0);
        // The new lock is never asked for while the leftover stands.
        QCOMPARE(_server->requestCount("POST", endpoint("lock")), 0);
        const int lifts = _server->requestCount("DELETE", endpoint("lock"));
        QVERIFY(lifts >= LockEncryptFolderApiJob::maxLiftAttempts);
        QVERIFY(lifts <= 4 * LockEncryptFolderApiJob::maxLiftAttempts); // each try may be sent again
        // Giving up keeps the leftover in the journal for a later attempt.
        QVERIFY(!_journal->e2EeLockedFolder(_fileId).isEmpty());
    }

    // A stored token that cannot be read (another key, a damaged row) ends the lock job with
    // an error instead of leaving its caller waiting.
    void anUnreadableLeftoverIsAnError()
    {
        makeEncryptedFolder();
        // A journal value that does not decrypt with the account's keys.
        _journal->setE2EeLockedFolder(_fileId, "bm90IGVuY3J5cHRlZCBmb3IgdXM=");
        const auto outcome = lock();
        QCOMPARE(outcome.errors, 1);
        // -1, unlike the 0 of a lost answer, is expected for this failure, which ends the job
        // before any lock request is sent.
        QCOMPARE(outcome.status, -1);
        QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(_server->requestCount("POST", endpoint("lock")), 0);
    }

    // Lock, lift and unlock log what they do, but never a token.
    void logsNoLockToken()
    {
        makeEncryptedFolder();
        TestUtils::LogCapture log;
        // Enables every vantory category so debug lines are captured too; cleared again before the
        // checks.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.*=true"));
        // A token long enough that it would not appear in log text by chance.
        const QByteArray leftover = "leftover-token-0123456789";
        QCOMPARE(_server->lockE2eFolder(QStringLiteral("enc"), leftover), leftover);
        _journal->setE2EeLockedFolder(_fileId, storableToken(_account, leftover));
        const auto locked = lock(3);
        QCOMPARE(locked.successes, 1);
        QCOMPARE(run(new UnlockEncryptFolderApiJob(_account, _fileId, locked.token, _journal.get())).successes, 1);
        QLoggingCategory::setFilterRules({});

        const auto text = log.messages().join(QLatin1Char('\n'));
        // Proves the lock jobs' messages were captured, so the absence checks below mean
        // something.
        QVERIFY(text.contains(QLatin1String("unlock folder started")));
        for (const auto &token : {leftover, locked.token}) {
            // The token itself is the failure message, so a failing run names which of the two
            // leaked.
            QVERIFY2(!text.contains(QString::fromLatin1(token)), token.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptionApiJobs)
#include "test_encryptionapijobs.moc"
