// Rewriting an encrypted folder's metadata in a sync run: entries dropped into the folder's
// file-drop area join its list, an older format is brought up to date, a folder that needs
// neither is left alone and counts as done; failures end the job once, as an error, with the
// folder unlocked.

#include "encryptedfolders.h"
#include "propagationrun.h"
#include "synctestcase.h"

#include "account/account.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/foldermetadata.h"
#include "propagation/updatee2eefoldermetadatajob.h"

#include "syncjournaldb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::EncryptedFolders;
using TestUtils::PropagationRun;
using TestUtils::SyncFixture;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {
const QString top = QStringLiteral("Top");

// Builds the end-to-end encryption API prefix for a version: 2.0 and above map to the v2 segment,
// anything lower to v1. So apiPath(1.2) gives ".../api/v1/" and apiPath(2.0) gives ".../api/v2/".
// Request counts and injected statuses are matched against this prefix.
QString apiPath(double version)
{
    return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version >= 2.0 ? QStringLiteral("v2") : QStringLiteral("v1"));
}

// A file-drop entry as another user's client leaves it: the entry's attributes encrypted with
// a drop key that is wrapped for `account`'s user.
QJsonObject fileDropEntry(const AccountPtr &account, const QString &name)
{
    // The plaintext attributes carry random base64 key, nonce and tag values. The tests read back
    // only the filename from the merged list, so these values are never used to decrypt a file.
    const QJsonObject attributes {
        {QStringLiteral("filename"), name},
        {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
        {QStringLiteral("key"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
    };
    // Each entry gets its own random drop key and nonce.
    const auto dropKey = EncryptionHelper::generateRandom(16);
    const auto nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    // gzipThenEncryptData fills `tag` through its out-parameter, so it is declared empty before
    // the call and only read afterwards.
    const auto cipherText = EncryptionHelper::gzipThenEncryptData(dropKey, QJsonDocument(attributes).toJson(QJsonDocument::Compact), nonce, tag);
    auto *e2e = account->e2e();
    // The drop key is wrapped with the account's own certificate and padding mode, so the job,
    // running as that same account, is the user the entry is meant for. The result is an optional;
    // an empty one becomes an empty string in the users array rather than stopping the test.
    const auto wrappedKey = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, dropKey);
    // The returned entry holds the base64 ciphertext, nonce and tag, plus a users array with
    // exactly one element that pairs the account's dav user with its wrapped drop key.
    return {
        {QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
        {QStringLiteral("users"),
            QJsonArray {QJsonObject {{QStringLiteral("userId"), account->davUser()},
                {QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(wrappedKey.value_or(QByteArray()))}}}},
    };
}

// Collects originalFilename from every file in the metadata and sorts the result. The comparison
// with UpdateRow::files therefore does not depend on the order the job stored entries in; the rows
// list their names already sorted, e.g. "dropped-1.txt" before "dropped-2.txt".
QStringList fileNames(const FolderMetadata &metadata)
{
    QStringList names;
    for (const auto &file : metadata.files()) {
        names.append(file.originalFilename);
    }
    names.sort();
    return names;
}

// One data row of updatesMetadata. The defaults describe a folder created and synced at 2.0 with
// no file-drop entries, expecting an empty file list and the V2_0 status.
struct UpdateRow
{
    // the API version the folder was encrypted at, and the one the server speaks in the run
    double createdAt = 2.0;
    double updatedAt = 2.0;
    // another user's client dropped these files into the folder's file-drop area
    bool fileDrop = false;
    // listed in the metadata afterwards
    QStringList files {};
    // Expected both on the item after the job and as read back from the stored metadata. The row
    // with createdAt 1.0 and updatedAt 1.2 expects EncryptedMigratedV1_2, which matches the run's
    // version rather than the creation version.
    ItemStatus status = ItemStatus::EncryptedMigratedV2_0;
};

// One data row of failureEndsOnceWithFolderUnlocked. Either method and call name a request
// answered with 500, or withoutTopRecord is set and no request is failed.
struct FailureRow
{
    // the API request that is answered with 500
    QByteArray method {};
    // Appended to the v2 API prefix before the status is injected.
    QString call {};
    // instead, the journal does not know the folder as encrypted
    bool withoutTopRecord = false;
    // The exact _errorString the item must carry afterwards.
    QString error {};
    // the folder is read again from the server in the next run
    bool rediscovered = false;
};
}

// Registering the row structs as metatypes lets QTest::addColumn and QFETCH carry them through
// QVariant.
Q_DECLARE_METATYPE(UpdateRow)
Q_DECLARE_METATYPE(FailureRow)

class TestUpdateE2eeFolderMetadataJob : public TestUtils::SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<EncryptedFolders> _folders;
    // Rebuilt by prepare() in each test function, so every test starts with a fresh propagator on
    // a freshly equipped account.
    std::unique_ptr<PropagationRun> _propagation;

    // An encrypted folder "Top" made at API `version`.
    void prepare(double version = 2.0)
    {
        _folders = std::make_unique<EncryptedFolders>(*_fixture);
        // QVERIFY2 returns only from prepare itself, which is why every caller checks
        // QTest::currentTestFailed() before going on.
        QVERIFY2(_folders->equipFixtureAccount(version), qPrintable(_folders->errorString()));
        QVERIFY2(_folders->encryptFolder(top), qPrintable(_folders->errorString()));
        _propagation = std::make_unique<PropagationRun>(*_fixture);
        // The options are handed to the propagator before any job is created on it.
        _propagation->propagator().setSyncOptions(_propagation->options);
    }

    // The item is a directory at Top with the update-metadata instruction, marked V2_0 whatever
    // the folder's real format. In the 1.2 row the status afterwards differs from this starting
    // value, so the job, not the item, sets it.
    SyncFileItemPtr folderItem() const
    {
        auto item = SyncFileItemPtr::create();
        item->_file = top;
        item->_type = ItemTypeDirectory;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
        item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV2_0;
        return item;
    }

    // Runs the job to its end: the status of its one `finished`, NoStatus when there was none
    // or more than one.
    SyncFileItem::Status run(UpdateE2eeFolderMetadataJob &job)
    {
        // The spy is attached before scheduling, so a finished emitted synchronously inside
        // scheduleSelfOrChild is still counted; in that case the isEmpty check skips the wait.
        QSignalSpy finished(&job, &PropagatorJob::finished);
        job.scheduleSelfOrChild();
        if (finished.isEmpty() && !finished.wait(SyncFixture::defaultTimeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        // Lets the event loop run after the first finished, so a second emission would be recorded
        // and make run return NoStatus.
        QTest::qWait(100);
        // Also requires the job's own state to be Finished; a signal without that state change
        // counts as no result.
        if (finished.size() != 1 || job._state != PropagatorJob::Finished) {
            return SyncFileItem::NoStatus;
        }
        // The status is the first argument of the first recorded emission.
        return finished.first().first().value<SyncFileItem::Status>();
    }

private slots:
    void updatesMetadata_data()
    {
        QTest::addColumn<UpdateRow>("row");

        // The two dropped names are listed in sorted order to match fileNames.
        QTest::newRow("file-drop entries join the list") << UpdateRow {.fileDrop = true,
            .files = {QStringLiteral("dropped-1.txt"), QStringLiteral("dropped-2.txt")}};
        // No file drop here, so files stays empty and only the format status is checked.
        QTest::newRow("older format brought up to date")
            << UpdateRow {.createdAt = 1.0, .updatedAt = 1.2, .status = ItemStatus::EncryptedMigratedV1_2};
    }

    void updatesMetadata()
    {
        QFETCH(UpdateRow, row);
        prepare(row.createdAt);
        // prepare's failure only left prepare, so the test stops here itself.
        if (QTest::currentTestFailed()) {
            return;
        }

        // Two file-drop entries are added under the filedrop key of the stored document, and the
        // document is put back on the server as compact JSON before the job runs.
        if (row.fileDrop) {
            auto document = _folders->storedDocument(top);
            document.insert(QStringLiteral("filedrop"),
                QJsonObject {{QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"), fileDropEntry(_fixture->account(), row.files.at(0))},
                    {QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2"), fileDropEntry(_fixture->account(), row.files.at(1))}});
            QVERIFY(_fixture->server().setE2eFolder(top,
                {{QStringLiteral("metadata"), QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}}));
        }
        // Switched after the folder is stored, so for the 1.0 row the metadata on the server stays
        // in the format it was created in.
        QVERIFY2(_folders->setApiVersion(row.updatedAt), qPrintable(_folders->errorString()));

        const auto item = folderItem();
        UpdateE2eeFolderMetadataJob job(&_propagation->propagator(), item, top);
        // Expected exactly once in both rows, including the one with no file-drop entries.
        QSignalSpy adjusted(&job, &UpdateE2eeFolderMetadataJob::fileDropMetadataParsedAndAdjusted);
        QCOMPARE(run(job), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_e2eEncryptionStatus, row.status);
        QCOMPARE(adjusted.size(), 1);

        // After success, neither the server lock nor the journal's locked-folder entry for the
        // folder's file id may remain.
        const auto folder = _fixture->server().e2eFolder(top);
        QVERIFY(!folder.locked);
        QVERIFY(_fixture->journal().e2EeLockedFolder(folder.fileId).isEmpty());
        const auto document = _folders->storedDocument(top);
        // The entries have been merged into the file list, so the stored document carries no
        // filedrop key any more.
        QVERIFY(!document.contains(QStringLiteral("filedrop")));
        const auto metadata = _folders->readStored(top, _fixture->account());
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(fileNames(*metadata), row.files);
        QCOMPARE(metadata->existingMetadataEncryptionStatus(), row.status);

        // The folder is read again from the server in the next run.
        QCOMPARE(_fixture->journalRecord(top)._etag, QByteArray("_invalid_"));
        // Alongside the reset etag, the propagator is flagged so that another sync follows this
        // one.
        QVERIFY(_propagation->propagator()._anotherSyncNeeded);
    }

    void currentMetadataIsLeftAlone()
    {
        prepare();
        if (QTest::currentTestFailed()) {
            return;
        }
        // The snapshot and request mark are taken before the job, so only the job's own requests
        // are counted and its effect on the stored metadata is visible.
        const auto before = _fixture->server().e2eFolder(top);
        const auto mark = _fixture->server().requestMark();

        const auto item = folderItem();
        UpdateE2eeFolderMetadataJob job(&_propagation->propagator(), item, top);
        QCOMPARE(run(job), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_errorString, QString());
        QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);

        // Read, nothing locked or written.
        QCOMPARE(_fixture->server().requestCount("POST", apiPath(2.0) + QStringLiteral("lock/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_fixture->server().requestCount("PUT", apiPath(2.0) + QStringLiteral("meta-data/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        // Byte-for-byte equality shows the job wrote nothing, not even the same content again.
        QCOMPARE(_fixture->server().e2eFolder(top).metadata, before.metadata);
    }

    void failureEndsOnceWithFolderUnlocked_data()
    {
        QTest::addColumn<FailureRow>("row");

        QTest::newRow("fetch fails") << FailureRow {.method = "GET", .call = QStringLiteral("meta-data/"),
            .error = QStringLiteral("Error fetching metadata.")};
        QTest::newRow("storing fails") << FailureRow {.method = "PUT", .call = QStringLiteral("meta-data/"),
            .error = QStringLiteral("Failed to upload metadata"), .rediscovered = true};
        // Store and lock failures expect the folder to be rediscovered; a failed fetch leaves the
        // etag as it was.
        QTest::newRow("lock fails") << FailureRow {.method = "POST", .call = QStringLiteral("lock/"),
            .error = QStringLiteral("Error locking folder."), .rediscovered = true};
        // No request is failed here. The journal record is marked NotEncrypted instead, and the
        // final request count checks that the job stops before it reaches the API.
        QTest::newRow("journal knows no encrypted folder")
            << FailureRow {.withoutTopRecord = true, .error = QStringLiteral("Failed to update folder metadata.")};
    }

    void failureEndsOnceWithFolderUnlocked()
    {
        QFETCH(FailureRow, row);
        prepare();
        if (QTest::currentTestFailed()) {
            return;
        }

        // Something to do, so that every step is reached.
        auto document = _folders->storedDocument(top);
        // A single dropped entry is enough to give the job a change to store.
        document.insert(QStringLiteral("filedrop"),
            QJsonObject {{QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"), fileDropEntry(_fixture->account(), QStringLiteral("dropped.txt"))}});
        QVERIFY(_fixture->server().setE2eFolder(top, {{QStringLiteral("metadata"), QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}}));
        // Taken after the file-drop entry is stored, so equality afterwards shows the failed job
        // left the server copy untouched.
        const auto before = _fixture->server().e2eFolder(top);

        if (row.withoutTopRecord) {
            // journalAlter rewrites Top's record in place with NotEncrypted.
            QVERIFY(_fixture->journalAlter(top, [](SyncJournalFileRecord &record) {
                record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
            }));
        } else {
            // The 500 applies to requests of this method under the v2 prefix plus the row's call.
            QVERIFY(_fixture->server().injectStatus(row.method, apiPath(2.0) + row.call, 500));
        }
        // The mark comes after all setup, so setup requests are not counted.
        const auto mark = _fixture->server().requestMark();

        const auto item = folderItem();
        UpdateE2eeFolderMetadataJob job(&_propagation->propagator(), item, top);
        // Every failure row must end as FatalError, with exactly one finished.
        QCOMPARE(run(job), SyncFileItem::FatalError);
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->_errorString, row.error);

        const auto folder = _fixture->server().e2eFolder(top);
        QVERIFY(!folder.locked);
        QCOMPARE(folder.metadata, before.metadata);
        QVERIFY(_fixture->journal().e2EeLockedFolder(folder.fileId).isEmpty());
        // Compares a bool with row.rediscovered: store and lock failures expect the "_invalid_"
        // etag, while fetch and journal failures expect the etag unchanged.
        QCOMPARE(_fixture->journalRecord(top)._etag == "_invalid_", row.rediscovered);
        if (row.withoutTopRecord) {
            // With an empty method and only the API root as prefix, zero requests after the mark
            // show the job never talked to the end-to-end API.
            QCOMPARE(_fixture->server().requestCount("", apiPath(2.0), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        }
    }
};

// QTEST_GUILESS_MAIN supplies main() and runs the private slots without a GUI application. The
// .moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestUpdateE2eeFolderMetadataJob)
#include "test_updatee2eefoldermetadatajob.moc"
