// The metadata handler against the test server: the file-id lookup, fetch, lock, store or
// replace with token and signature, and unlock, in that order; the lock token in the journal
// while the lock is held; every fetch and upload ending with one report, failures never as
// success, a refused lock and a failed upload included; a lock held by a running handler left
// alone by a second one, a leftover lock lifted first. And a nested folder's metadata, which
// fetches its top folder's keys through a handler of its own.

#include "e2ekeys.h"
#include "logcapture.h"
#include "servertestcase.h"
#include "waiting.h"

#include "encryption/clientsideencryption.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/encryptionhelper.h"
#include "encryption/foldermetadata.h"

#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;
using Handler = EncryptedFolderMetadataHandler;
using TestUtils::TestServer;

namespace {

const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

// What a handler reported, in order: "fetch:200", "upload:423", "unlocked:204", ...
struct Reports
{
    QStringList events;
    QStringList messages;

    // Connects all three handler signals with lambdas that have no context object, so the
    // connections last as long as the handler and this Reports must stay alive while the handler
    // can still emit.
    void watch(Handler *handler)
    {
        QObject::connect(handler, &Handler::fetchFinished, [this](int code, const QString &message) {
            events << QStringLiteral("fetch:%1").arg(code);
            messages << message;
        });
        QObject::connect(handler, &Handler::uploadFinished, [this](int code, const QString &message) {
            events << QStringLiteral("upload:%1").arg(code);
            messages << message;
        });
        // An unlock reports its status with an empty message so that messages keeps one entry per
        // event. A handler that unlocks twice reports 200 and then 204.
        QObject::connect(handler, &Handler::folderUnlocked, [this](const QByteArray &, int status) {
            events << QStringLiteral("unlocked:%1").arg(status);
            messages << QString();
        });
    }

    // Waits for the next report of that kind; the reports after `from`.
    QStringList waitFor(const QString &kind, qsizetype from)
    {
        // Scans only the reports from `from` on, so an earlier report of the same kind cannot
        // satisfy the wait. For example, after fetched() has left "fetch:200" at index 0, waiting
        // for "upload" from 1 ignores it.
        NetworkFixture::waitUntil([&] {
            for (auto i = from; i < events.size(); ++i) {
                if (events.at(i).startsWith(kind)) {
                    return true;
                }
            }
            return false;
        });
        // Anything a single reply would add comes within the same event loop round.
        QTest::qWait(50);
        // Returns every report from `from` on, other kinds included, which is how "unlocked:200"
        // shows up ahead of "upload:200".
        return events.mid(from);
    }
};

// Key, IV, tag and encrypted name are all random, so the tests identify an entry only by its
// originalFilename.
FolderMetadata::EncryptedFile entry(const QString &name)
{
    return {.encryptionKey = EncryptionHelper::generateRandom(16),
        .mimetype = "text/plain",
        .initializationVector = EncryptionHelper::generateRandom(16),
        .authenticationTag = EncryptionHelper::generateRandom(16),
        .encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename()),
        .originalFilename = name};
}

QByteArray envelope(const QByteArray &document)
{
    const QJsonObject data {{QStringLiteral("meta-data"), QString::fromUtf8(document)}};
    return QJsonDocument(QJsonObject {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("data"), data}}}}).toJson(QJsonDocument::Compact);
}

// The defaults describe a plain fetch of "enc" under the remote root "/" that requires existing
// metadata; each data row overrides only what makes it fail.
struct FetchFailure
{
    QString folder = QStringLiteral("enc");
    QString remoteRoot = QStringLiteral("/");
    bool withTopInformation = false;
    Handler::FetchMode mode = Handler::FetchMode::NonEmptyMetadata;
    QString plantedDocument {};
    // Zero means nothing is injected, because the test injects only when this is nonzero.
    int metadataStatus = 0; // an injected status of the metadata request
    // The status the single fetch report must carry; -1 marks failures that have no HTTP status.
    int code = 0;
    QString message {}; // empty: any message but an empty one
    // When false, no request at all may be recorded after the mark, because the failure is decided
    // before anything is sent.
    bool requestsSent = true;
};

} // namespace

// Registered so that QTest data rows can carry the struct through QVariant and QFETCH.
Q_DECLARE_METATYPE(FetchFailure)

class TestEncryptedFolderMetadataHandler : public NetworkFixture::ServerTestCase
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Every handler made here shares this journal, which is where a held lock's token is kept.
    std::unique_ptr<SyncJournalDb> _journal;

    // The journal and its temporary directory are created only when none exists yet, so later
    // calls reuse them. Subfolders are made before the encrypted flag is set on `path`.
    void makeEncryptedFolder(const QString &path = QStringLiteral("enc"), const QStringList &subfolders = {})
    {
        if (!_journal) {
            _dir = std::make_unique<QTemporaryDir>();
            _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_journal.db")));
        }
        QVERIFY(_server->makeDir({}, path));
        for (const auto &subfolder : subfolders) {
            QVERIFY(_server->makeDir({}, path + QLatin1Char('/') + subfolder));
        }
        QVERIFY(_server->setE2eFolder(path, {{QStringLiteral("encrypted"), true}}));
    }

    // Builds apiPath + route + '/' + the folder's file id, for example "lock" for "enc" gives
    // ".../api/v2/lock/<fileId of enc>". Injections and request filters match this exact path.
    [[nodiscard]] QString endpoint(const char *route, const QString &folder = QStringLiteral("enc")) const
    {
        return apiPath + QLatin1String(route) + QLatin1Char('/') + QString::fromLatin1(_server->e2eFolder(folder).fileId);
    }

    std::unique_ptr<Handler> handler(const QString &folder = QStringLiteral("enc"), const QString &top = QStringLiteral("enc"),
        const QString &remoteRoot = QStringLiteral("/"))
    {
        // `top` names the top encrypted folder whose keys a nested folder needs; the journal stays
        // owned by the test.
        return std::make_unique<Handler>(_account, folder, remoteRoot, _journal.get(), top);
    }

    // A handler that fetched the folder's metadata (new, empty metadata when there is none).
    std::unique_ptr<Handler> fetched(Reports &reports, const QString &folder = QStringLiteral("enc"),
        const QString &top = QStringLiteral("enc"))
    {
        auto h = handler(folder, top);
        reports.watch(h.get());
        // AllowEmptyMetadata lets a folder that has no stored document yet come back as new, empty
        // metadata with a 200 report.
        h->fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
        // QCOMPARE returns from the enclosing function on failure, so it is wrapped in a lambda
        // that runs at once; a failure then ends only the lambda and the handler is still
        // returned.
        [&] { QCOMPARE(reports.waitFor(QStringLiteral("fetch"), 0), QStringList {QStringLiteral("fetch:200")}); }();
        return h;
    }

    // The methods of the requests to the encryption API and the folder's listing after `mark`.
    QList<QByteArray> requestsSince(int mark)
    {
        QList<QByteArray> out;
        for (const auto &request : _server->recordedRequests()) {
            // Request ids grow with each request, so only requests recorded after the mark count.
            if (request.id <= mark) {
                continue;
            }
            // The route is the first path segment after apiPath, so ".../v2/lock/123" gives
            // "lock". Any path outside the API counts as "dav", the file-id lookup among them.
            const auto route = request.path.startsWith(apiPath) ? request.path.mid(apiPath.size()).section(QLatin1Char('/'), 0, 0)
                                                                : QStringLiteral("dav");
            out << request.method + ' ' + route.toLatin1();
        }
        return out;
    }

    QByteArray storedToken(const QByteArray &fileId)
    {
        // The journal holds the token encrypted with the account's key. It is decrypted and
        // base64-decoded here; nothing stored gives an empty result.
        const auto stored = _journal->e2EeLockedFolder(fileId);
        if (stored.isEmpty()) {
            return {};
        }
        auto *e2e = _account->e2e();
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, stored);
        // A value that fails to decrypt yields a marker that never equals a real token, so the
        // comparison fails visibly instead of passing on an empty array.
        return decrypted ? QByteArray::fromBase64(*decrypted) : QByteArray("undecryptable");
    }

private slots:
    // A new folder's metadata is stored under a lock that is given back; read again by
    // another handler, replaced under a lock that the caller keeps, and unlocked by it.
    void storesThenReplacesUnderTheLock()
    {
        TestUtils::setUpEncryption(_account);
        makeEncryptedFolder();
        Reports first;
        int mark = _server->requestMark();
        auto creator = fetched(first);
        // A fetch first looks up the folder's file id with PROPFIND and then asks for its
        // metadata.
        QCOMPARE(requestsSince(mark), (QList<QByteArray> {"PROPFIND dav", "GET meta-data"}));
        const auto fileId = creator->folderId();
        QCOMPARE(fileId, _server->e2eFolder(QStringLiteral("enc")).fileId);
        QVERIFY(creator->folderMetadata()->isValid());
        QVERIFY(creator->folderMetadata()->isRootEncryptedFolder());
        QVERIFY(creator->folderMetadata()->addEncryptedFile(entry(QStringLiteral("plan.txt"))));

        mark = _server->requestMark();
        creator->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        // Reading from index 1 skips the fetch report. With DoNotKeepLock the unlock is reported
        // before the upload's own report.
        QCOMPARE(first.waitFor(QStringLiteral("upload"), 1), (QStringList {QStringLiteral("unlocked:200"), QStringLiteral("upload:200")}));
        QCOMPARE(first.messages.last(), QString());
        QCOMPARE(requestsSince(mark), (QList<QByteArray> {"POST lock", "POST meta-data", "DELETE lock"}));
        const auto lockRequest = _server->recordedRequestsTo("POST", endpoint("lock")).value(0);
        // The first lock of the folder carries counter 1.
        QCOMPARE(lockRequest.header("X-VY-E2EE-COUNTER"), QByteArray("1"));
        const auto store = _server->recordedRequestsTo("POST", endpoint("meta-data")).value(0);
        // The store is sent under the very token that the handler's lock returned.
        QCOMPARE(store.header("e2e-token"), creator->folderToken());
        auto state = _server->e2eFolder(QStringLiteral("enc"));
        QVERIFY(state.hasMetadata);
        QCOMPARE(state.signature, creator->folderMetadata()->metadataSignature());
        QVERIFY(!state.locked);
        QCOMPARE(state.counter, quint64(1));
        // Giving the lock back also removes the token from the journal.
        QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());
        QVERIFY(!creator->isFolderLocked());

        Reports second;
        auto editor = fetched(second);
        const auto files = editor->folderMetadata()->files();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.at(0).originalFilename, QStringLiteral("plan.txt"));
        QVERIFY(editor->folderMetadata()->addEncryptedFile(entry(QStringLiteral("notes.txt"))));

        mark = _server->requestMark();
        editor->uploadMetadata(Handler::UploadMode::KeepLock);
        QCOMPARE(second.waitFor(QStringLiteral("upload"), 1), QStringList {QStringLiteral("upload:200")});
        // The folder now has a document, so it is replaced with PUT rather than created with POST.
        // With KeepLock no DELETE follows.
        QCOMPARE(requestsSince(mark), (QList<QByteArray> {"POST lock", "PUT meta-data"}));
        // Each lock raises the counter, so the second one sends 2.
        QCOMPARE(_server->recordedRequestsTo("POST", endpoint("lock")).last().header("X-VY-E2EE-COUNTER"), QByteArray("2"));
        QCOMPARE(_server->recordedRequestsTo("PUT", endpoint("meta-data")).value(0).header("X-VY-E2EE-SIGNATURE"),
            editor->folderMetadata()->metadataSignature());
        const auto token = editor->folderToken();
        QVERIFY(editor->isFolderLocked());
        QCOMPARE(_server->e2eFolder(QStringLiteral("enc")).lockToken, token);
        // While the lock is held, the journal keeps the same token the server holds.
        QCOMPARE(storedToken(fileId), token);

        editor->unlockFolder(Handler::UnlockFolderWithResult::Success);
        QCOMPARE(second.waitFor(QStringLiteral("unlocked"), 2), QStringList {QStringLiteral("unlocked:200")});
        QVERIFY(!_server->e2eFolder(QStringLiteral("enc")).locked);
        QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());
        // Unlocking leaves the handler's token in place; only the lock state and the journal entry
        // are cleared.
        QCOMPARE(editor->folderToken(), token);
        // The folder is already unlocked, so this second unlock reports 204 instead of 200.
        editor->unlockFolder(Handler::UnlockFolderWithResult::Success);
        QCOMPARE(second.waitFor(QStringLiteral("unlocked"), 3), QStringList {QStringLiteral("unlocked:204")});
    }

    void fetchFailuresAreReported_data()
    {
        QTest::addColumn<FetchFailure>("failure");
        QTest::newRow("no document") << FetchFailure {.code = 404, .message = QStringLiteral("Error fetching metadata.")};
        QTest::newRow("server failure while empty metadata is allowed")
            << FetchFailure {.mode = Handler::FetchMode::AllowEmptyMetadata,
                   .metadataStatus = 500,
                   .code = 500,
                   .message = QStringLiteral("Error fetching metadata.")};
        // No message is given, so any non-empty message is accepted.
        QTest::newRow("folder missing") << FetchFailure {.folder = QStringLiteral("missing"), .code = 404};
        // A planted document that cannot be parsed or decrypted fails with -1 instead of an HTTP
        // status.
        QTest::newRow("document that cannot be read")
            << FetchFailure {.plantedDocument = QStringLiteral("{\"metadata\":{\"version\":1.2}}"),
                   .code = -1,
                   .message = QStringLiteral("Error parsing or decrypting metadata.")};
        // The folder lies outside the remote root, so the fetch fails before any request is sent.
        QTest::newRow("folder outside the remote root")
            << FetchFailure {.folder = QStringLiteral("Other/x"),
                   .remoteRoot = QStringLiteral("Docs"),
                   .withTopInformation = true,
                   .code = -1,
                   .message = QStringLiteral("Error fetching metadata."),
                   .requestsSent = false};
    }

    void fetchFailuresAreReported()
    {
        QFETCH(FetchFailure, failure);
        TestUtils::setUpEncryption(_account);
        makeEncryptedFolder();
        if (!failure.plantedDocument.isEmpty()) {
            // The planted document is given a signature as well as the metadata.
            QVERIFY(_server->setE2eFolder(QStringLiteral("enc"),
                {{QStringLiteral("metadata"), failure.plantedDocument}, {QStringLiteral("signature"), QStringLiteral("c2ln")}}));
        }
        if (failure.metadataStatus) {
            QVERIFY(_server->injectStatus("GET", endpoint("meta-data"), failure.metadataStatus));
        }
        // The folder is passed as its own top folder.
        auto h = handler(failure.folder, failure.folder, failure.remoteRoot);
        Reports reports;
        reports.watch(h.get());
        const int mark = _server->requestMark();
        if (failure.withTopInformation) {
            // Variant that is handed top-folder information, built from default
            // RootEncryptedFolderInfo.
            h->fetchMetadata(RootEncryptedFolderInfo::makeDefault(), failure.mode);
        } else {
            h->fetchMetadata(failure.mode);
        }
        QCOMPARE(reports.waitFor(QStringLiteral("fetch"), 0), QStringList {QStringLiteral("fetch:%1").arg(failure.code)});
        if (failure.message.isEmpty()) {
            QVERIFY(!reports.messages.first().isEmpty());
        } else {
            QCOMPARE(reports.messages.first(), failure.message);
        }
        // A failed fetch leaves the handler without metadata.
        QVERIFY(h->folderMetadata().isNull());
        // The failure must be decided before any request whenever requestsSent is false.
        QCOMPARE(requestsSince(mark).isEmpty(), !failure.requestsSent);
    }

    // A lock the server refuses, and an upload without metadata, end the upload with one
    // report and send nothing further.
    void aRefusedLockEndsTheUpload()
    {
        TestUtils::setUpEncryption(_account);
        makeEncryptedFolder();
        Reports reports;
        auto h = fetched(reports);
        // The server lock is taken as if by another client, so the handler's lock request is
        // refused.
        QVERIFY(!_server->lockE2eFolder(QStringLiteral("enc")).isEmpty());
        const int mark = _server->requestMark();
        h->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        // A refused lock ends the upload with 423 and no unlock report, since no lock was held.
        QCOMPARE(reports.waitFor(QStringLiteral("upload"), 1), QStringList {QStringLiteral("upload:423")});
        QCOMPARE(reports.messages.last(), QStringLiteral("Error locking folder."));
        QCOMPARE(requestsSince(mark), QList<QByteArray> {"POST lock"});
        QVERIFY(!h->isFolderLocked());

        // This handler never fetched, so it has no metadata to upload.
        auto empty = handler();
        Reports none;
        none.watch(empty.get());
        empty->uploadMetadata(Handler::UploadMode::KeepLock);
        // Without metadata the upload fails with -1 before any lock request.
        QCOMPARE(none.waitFor(QStringLiteral("upload"), 0), QStringList {QStringLiteral("upload:-1")});
        QCOMPARE(none.messages.last(), QStringLiteral("Error locking folder."));
        // Unchanged since the mark: the empty handler sent no request.
        QCOMPARE(requestsSince(mark), QList<QByteArray> {"POST lock"});
    }

    // When the document cannot be stored the handler gives its lock back and reports the
    // failure, whether or not the caller meant to keep the lock.
    void aFailedUploadGivesTheLockBack_data()
    {
        QTest::addColumn<Handler::UploadMode>("mode");
        QTest::newRow("keep the lock") << Handler::UploadMode::KeepLock;
        QTest::newRow("give the lock back") << Handler::UploadMode::DoNotKeepLock;
    }

    void aFailedUploadGivesTheLockBack()
    {
        QFETCH(Handler::UploadMode, mode);
        TestUtils::setUpEncryption(_account);
        makeEncryptedFolder();
        Reports reports;
        auto h = fetched(reports);
        // The folder has no document yet, so the upload uses POST and this injected 500 hits the
        // store step.
        QVERIFY(_server->injectStatus("POST", endpoint("meta-data"), 500));
        h->uploadMetadata(mode);
        // The lock is given back before the failure is reported, even with KeepLock.
        QCOMPARE(reports.waitFor(QStringLiteral("upload"), 1), (QStringList {QStringLiteral("unlocked:200"), QStringLiteral("upload:500")}));
        QCOMPARE(reports.messages.last(), QStringLiteral("Failed to upload metadata"));
        const auto state = _server->e2eFolder(QStringLiteral("enc"));
        QVERIFY(!state.locked);
        // Nothing was stored, and the journal and handler both show no lock.
        QVERIFY(!state.hasMetadata);
        QVERIFY(_journal->e2EeLockedFolder(h->folderId()).isEmpty());
        QVERIFY(!h->isFolderLocked());
    }

    // A second handler of the same folder does not lift the lock that a running one holds;
    // once that one is gone without unlocking, its lock is a leftover and is lifted first.
    void onlyLeftoverLocksAreLifted()
    {
        TestUtils::setUpEncryption(_account);
        makeEncryptedFolder();
        // A document first: the lift rolls back what was changed under the lifted lock.
        Reports creatorReports;
        auto creator = fetched(creatorReports);
        creator->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        // Only the last report is checked here; it ends the upload that leaves a document on the
        // server.
        QCOMPARE(creatorReports.waitFor(QStringLiteral("upload"), 1).last(), QStringLiteral("upload:200"));

        Reports holderReports;
        auto holder = fetched(holderReports);
        // KeepLock leaves the server lock and its journal token held after the upload.
        holder->uploadMetadata(Handler::UploadMode::KeepLock);
        QCOMPARE(holderReports.waitFor(QStringLiteral("upload"), 1), QStringList {QStringLiteral("upload:200")});
        const auto held = holder->folderToken();
        const auto fileId = holder->folderId();

        Reports otherReports;
        auto other = fetched(otherReports);
        int mark = _server->requestMark();
        other->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        // The second handler's lock request is refused while the holder still runs; it lifts
        // nothing.
        QCOMPARE(otherReports.waitFor(QStringLiteral("upload"), 1), QStringList {QStringLiteral("upload:423")});
        QCOMPARE(requestsSince(mark), QList<QByteArray> {"POST lock"});
        QCOMPARE(_server->e2eFolder(QStringLiteral("enc")).lockToken, held);
        // The refused handler leaves the holder's journal token in place.
        QCOMPARE(storedToken(fileId), held);

        holder.reset(); // gone without unlocking, as in a crash
        Reports lastReports;
        auto last = fetched(lastReports);
        mark = _server->requestMark();
        last->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(lastReports.waitFor(QStringLiteral("upload"), 1), (QStringList {QStringLiteral("unlocked:200"), QStringLiteral("upload:200")}));
        // The leftover lock is lifted first, then a new lock is taken, the document is replaced,
        // and the lock is given back.
        QCOMPARE(requestsSince(mark), (QList<QByteArray> {"DELETE lock", "POST lock", "PUT meta-data", "DELETE lock"}));
        TestServer::RecordedRequest lift;
        // The first DELETE after the mark is the lift of the leftover lock, not the final unlock.
        for (const auto &request : _server->recordedRequestsTo("DELETE", endpoint("lock"))) {
            if (request.id > mark) {
                lift = request;
                break;
            }
        }
        QCOMPARE(lift.header("e2e-token"), held);
        // The lift sends the leftover token with abort=true.
        QCOMPARE(QString::fromLatin1(lift.query), QStringLiteral("abort=true"));
        QVERIFY(!_server->e2eFolder(QStringLiteral("enc")).locked);
        QVERIFY(_journal->e2EeLockedFolder(fileId).isEmpty());
    }

    // A nested folder's metadata without its top folder's keys fetches them; with them, it
    // asks the server nothing.
    void aNestedFolderTakesItsTopFolderKeys_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("valid");
        QTest::newRow("top folder fetched") << QStringLiteral("fetch") << true;
        QTest::newRow("keys handed over") << QStringLiteral("keys") << true;
        QTest::newRow("top folder cannot be read") << QStringLiteral("failure") << false;
    }

    void aNestedFolderTakesItsTopFolderKeys()
    {
        QFETCH(QString, situation);
        QFETCH(bool, valid);
        TestUtils::setUpEncryption(_account);
        // "enc/sub" is created before "enc" is flagged as encrypted.
        makeEncryptedFolder(QStringLiteral("enc"), {QStringLiteral("sub")});
        Reports topReports;
        auto top = fetched(topReports);
        // Stores a document for the top folder, so later fetches of "enc" find its keys.
        top->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(topReports.waitFor(QStringLiteral("upload"), 1).last(), QStringLiteral("upload:200"));
        const auto topMetadata = top->folderMetadata();
        // Keys taken from the top folder's metadata, handed over to a nested folder so that it
        // need not fetch them.
        const RootEncryptedFolderInfo topKeys(QStringLiteral("enc"), topMetadata->binaryMetadataKeyForEncryption(),
            topMetadata->binaryMetadataKeyForDecryption(), topMetadata->keyChecksums(), 0);

        // The nested folder's document, written with the top folder's key and stored under
        // the nested folder's own lock.
        auto nestedNew = QSharedPointer<FolderMetadata>::create(_account, QStringLiteral("/"), QByteArray(), topKeys, QByteArray(),
            FolderMetadata::FolderType::Nested);
        // The nested metadata is ready only once setupComplete has come.
        QSignalSpy created(nestedNew.data(), &FolderMetadata::setupComplete);
        QVERIFY(created.wait(TestUtils::userWaitMs));
        QVERIFY(nestedNew->isValid());
        QVERIFY(nestedNew->addEncryptedFile(entry(QStringLiteral("inner.txt"))));
        auto nestedHandler = handler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        Reports nestedReports;
        nestedReports.watch(nestedHandler.get());
        // The prefetched metadata and file id stand in for a fetch, so the upload can start at the
        // lock.
        nestedHandler->setPrefetchedMetadataAndId(nestedNew, _server->e2eFolder(QStringLiteral("enc/sub")).fileId);
        nestedHandler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(nestedReports.waitFor(QStringLiteral("upload"), 0).last(), QStringLiteral("upload:200"));
        const auto stored = _server->e2eFolder(QStringLiteral("enc/sub"));
        QVERIFY(stored.hasMetadata);

        if (situation == QLatin1String("failure")) {
            // Makes the nested folder's fetch of the top folder's metadata fail.
            QVERIFY(_server->injectStatus("GET", endpoint("meta-data"), 500));
        }
        TestUtils::LogCapture log(QStringLiteral("vantory.metadata"));
        const int mark = _server->requestMark();
        // Only the "keys" situation passes real top-folder keys. The empty information in the
        // other situations makes the nested metadata fetch the top folder's document.
        FolderMetadata nested(_account, QStringLiteral("/"), envelope(stored.metadata),
            situation == QLatin1String("keys") ? topKeys : RootEncryptedFolderInfo(QStringLiteral("enc"), {}, {}, {}, 0), stored.signature,
            FolderMetadata::FolderType::Nested);
        QSignalSpy complete(&nested, &FolderMetadata::setupComplete);
        QVERIFY(complete.wait(TestUtils::userWaitMs));
        QCOMPARE(complete.count(), 1);
        QCOMPARE(nested.isValid(), valid);
        // A GET of the top folder's metadata is expected exactly when the keys were not handed
        // over.
        QCOMPARE(_server->requestCount("GET", endpoint("meta-data"), mark) > 0, situation != QLatin1String("keys"));
        QCOMPARE(log.contains(QStringLiteral("Could not fetch root folder metadata")), situation == QLatin1String("failure"));
        if (valid) {
            QCOMPARE(nested.files().value(0).originalFilename, QStringLiteral("inner.txt"));
            // The nested document was written with the top folder's encryption key, so that key is
            // what reads it.
            QCOMPARE(nested.binaryMetadataKeyForDecryption(), topMetadata->binaryMetadataKeyForEncryption());
            QCOMPARE(nested.keyChecksums(), topMetadata->keyChecksums());
        }
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "test_encryptedfoldermetadatahandler.moc"
