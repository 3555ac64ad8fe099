// Bringing an encrypted folder tree made with the 1.x metadata format to the 2.x format of a
// newer server: the top folder's document gets the account's user and a new key, the folders
// below are re-encrypted with it, and the top item, its journal record and the sub-folder items
// handed to the job record the new status. A failure ends the job as an error.

#include "encryptedfolders.h"
#include "propagationrun.h"
#include "synctestcase.h"

#include "account/account.h"
#include "encryption/foldermetadata.h"
#include "propagation/updatemigratede2eemetadatajob.h"

#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::EncryptedFolders;
using TestUtils::PropagationRun;
using TestUtils::SyncFixture;
using TestUtils::TestServer;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {
const QString top = QStringLiteral("Top");
// Only the v2 prefix is needed, because prepare switches the server to 2.0 before any job runs.
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

// Builds an item in the state the migration job receives: local and remote status V1_2 and server
// capability V2_0. encryptedPath carries a sub-folder's server path and stays empty for Top.
SyncFileItemPtr folderItem(const QString &path, const QString &encryptedPath = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_encryptedFileName = encryptedPath;
    item->_type = ItemTypeDirectory;
    item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA;
    item->_e2eEncryptionStatus = ItemStatus::EncryptedMigratedV1_2;
    item->_e2eEncryptionStatusRemote = ItemStatus::EncryptedMigratedV1_2;
    item->_e2eEncryptionServerCapability = ItemStatus::EncryptedMigratedV2_0;
    return item;
}
}

class TestUpdateMigratedE2eeMetadataJob : public TestUtils::SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<EncryptedFolders> _folders;
    std::unique_ptr<PropagationRun> _propagation;
    // Server path of "Top/Sub", or empty when prepare was asked for no sub-folder.
    QString _sub;

    // "Top" (and "Top/Sub" when `withSubFolder`) encrypted by a server at API 1.2, which now
    // speaks 2.0.
    void prepare(bool withSubFolder = true)
    {
        _folders = std::make_unique<EncryptedFolders>(*_fixture);
        // Encrypted at 1.2, checked to be stored in the old format, and only then switched to 2.0.
        // This leaves old-format metadata on a server that now speaks the new API.
        QVERIFY2(_folders->equipFixtureAccount(1.2), qPrintable(_folders->errorString()));
        QVERIFY2(_folders->encryptFolder(top), qPrintable(_folders->errorString()));
        _sub.clear();
        if (withSubFolder) {
            _sub = _folders->makeEncryptedSubFolder(top, QStringLiteral("Sub"));
            QVERIFY2(!_sub.isEmpty(), qPrintable(_folders->errorString()));
        }
        QCOMPARE(_folders->readStored(top, _fixture->account())->existingMetadataEncryptionStatus(), ItemStatus::EncryptedMigratedV1_2);
        QVERIFY2(_folders->setApiVersion(2.0), qPrintable(_folders->errorString()));
        _propagation = std::make_unique<PropagationRun>(*_fixture);
        _propagation->propagator().setSyncOptions(_propagation->options);
    }

    // Returns NoStatus when finished never comes or comes more than once. Unlike the other job's
    // runner, it does not also check the job's state.
    SyncFileItem::Status run(UpdateMigratedE2eeMetadataJob &job)
    {
        QSignalSpy finished(&job, &PropagatorJob::finished);
        job.scheduleSelfOrChild();
        if (finished.isEmpty() && !finished.wait(SyncFixture::defaultTimeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        // Gives a duplicate finished time to arrive before counting.
        QTest::qWait(100);
        if (finished.size() != 1) {
            return SyncFileItem::NoStatus;
        }
        return finished.first().first().value<SyncFileItem::Status>();
    }

private slots:
    void migratesTopFolder()
    {
        // Top alone, so the job is given no sub-job items.
        prepare(false);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto topItem = folderItem(top);
        auto &propagator = _propagation->propagator();
        // The job receives Top's full remote path and the propagator's remote root.
        UpdateMigratedE2eeMetadataJob job(&propagator, topItem, propagator.fullRemotePath(top), propagator.remotePath());

        // Success moves both item statuses and the journal record to V2_0, and each is checked
        // below.
        QCOMPARE(run(job), SyncFileItem::Success);
        QCOMPARE(topItem->_errorString, QString());
        QCOMPARE(topItem->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(topItem->_e2eEncryptionStatusRemote, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(_fixture->journalRecord(top)._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);

        // The document is in the new format, with the account's user.
        const auto topMetadata = _folders->readStored(top, _fixture->account());
        QVERIFY(topMetadata->isValid());
        QCOMPARE(topMetadata->existingMetadataEncryptionStatus(), ItemStatus::EncryptedMigratedV2_0);
        // After migration, the account's own user is the only user in the top document.
        QCOMPARE(topMetadata->folderUserIds(), QStringList {_fixture->user()});

        // The lock taken for the migration is released on both the server and the journal side.
        QVERIFY(!_fixture->server().e2eFolder(top).locked);
        QVERIFY(_fixture->journal().e2EeLockedFolders().isEmpty());
    }

    void failureIsAnError_data()
    {
        QTest::addColumn<bool>("withoutTopRecord");
        QTest::newRow("journal knows no encrypted folder") << true;
        QTest::newRow("re-encrypting a sub-folder fails") << false;
    }

    void failureIsAnError()
    {
        QFETCH(bool, withoutTopRecord);
        prepare();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Snapshot of Sub's stored metadata, used later to show it was not rewritten.
        const auto subBefore = _fixture->server().e2eFolder(_sub).metadata;
        if (withoutTopRecord) {
            QVERIFY(_fixture->journalAlter(top, [](SyncJournalFileRecord &record) {
                record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
            }));
        } else {
            // The fault matches only Sub's exact metadata URL, so the top folder's own requests
            // still succeed and only re-encrypting Sub fails.
            TestServer::Fault fault;
            fault.method = "PUT";
            fault.path = apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(_fixture->server().e2eFolder(_sub).fileId);
            fault.match = TestServer::Fault::Match::Exact;
            fault.status = 500;
            QVERIFY(_fixture->server().injectFault(fault));
        }

        const auto topItem = folderItem(top);
        const auto subItem = folderItem(QStringLiteral("Top/Sub"), _sub);
        auto &propagator = _propagation->propagator();
        UpdateMigratedE2eeMetadataJob job(&propagator, topItem, propagator.fullRemotePath(top), propagator.remotePath());
        // Sub's item is registered under its server path, so the test can check that a failure
        // leaves this item's status untouched too.
        job.addSubJobItem(_sub, subItem);

        // Both failure rows end as NormalError, not the FatalError that the metadata update job
        // reports.
        QCOMPARE(run(job), SyncFileItem::NormalError);
        QVERIFY(topItem->_errorString.startsWith(QStringLiteral("Error updating metadata for a folder Top")));
        // Neither item moves to V2_0 on failure, and Sub's stored metadata stays byte-equal to the
        // snapshot.
        QCOMPARE(topItem->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV1_2);
        QCOMPARE(subItem->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV1_2);
        QCOMPARE(_fixture->server().e2eFolder(_sub).metadata, subBefore);
        // Even after a failure, no lock remains on the server or in the journal.
        QVERIFY(!_fixture->server().e2eFolder(top).locked);
        QVERIFY(_fixture->journal().e2EeLockedFolders().isEmpty());
    }
};

// Supplies main() for this test class; the .moc include is needed because the Q_OBJECT class lives
// in this .cpp.
QTEST_GUILESS_MAIN(TestUpdateMigratedE2eeMetadataJob)
#include "test_updatemigratede2eemetadatajob.moc"
