// Sharing an end-to-end encrypted top folder through the share model: the recipient joins the
// folder's metadata before the share is made on the server, and leaves it before the share is
// deleted. A metadata update that fails, or a folder that is not synced here, deletes nothing.

#include "accountfixture.h"
#include "encryptedfolders.h"
#include "filedetails/sharemodel.h"
#include "folders/folderman.h"
#include "sharingfixture.h"
#include "syncfixture.h"
#include "waiting.h"

#include "account/account.h"
#include "syncjournaldb.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;
using namespace SharingFixture;
using TestUtils::EncryptedFolders;
using TestUtils::SyncFixture;

namespace {
// Each test starts from the same state, built in init(): a reset server and fixture, "Top"
// encrypted with Alice as its only metadata user, a certificate issued for Bob, a registry folder
// that knows "Top" from the journal, and a ShareModel on "Top" whose first fetch has finished.
// shareWithBob drives the model to create the share, and the tests then read the outcome in three
// places: folderUsers checks the stored metadata, serverShares asks the server directly, and
// rowOfType checks the model's rows. cleanup() drops the model and folders and clears injected
// faults, so a fault from one test never reaches the next.
const QString top = QStringLiteral("Top");
const QString bob = QStringLiteral("bob");
// Prefix of the end-to-end encryption API; metadata stores are PUTs to this prefix plus
// "meta-data/" and the folder's file id.
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");
}

class TestEncryptedSharing : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _fixture;
    // Rebuilt in every init(), because _fixture->reset() discards the encrypted folder the
    // previous instance set up.
    std::unique_ptr<EncryptedFolders> _folders;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    // The same counting account state is handed to both the folder registry and the model.
    AccountStatePtr _state;
    std::unique_ptr<FolderMan> _folderMan;
    // Owned by _folderMan; set to null whenever its folders are unloaded, so it never points at a
    // deleted folder.
    Folder *_folder = nullptr;
    std::unique_ptr<ShareModel> _model;
    // Checks the model's consistency throughout; it is destroyed before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    TestServer &server() { return _fixture->server(); }

    QStringList folderUsers()
    {
        // Reads the stored metadata of "Top" as seen with the fixture's account.
        const auto metadata = _folders->readStored(top, _fixture->account());
        if (!metadata || !metadata->isValid()) {
            // A sentinel rather than an empty list, so a comparison against real user ids fails
            // and shows why.
            return { QStringLiteral("<no valid metadata>") };
        }
        auto users = metadata->folderUserIds();
        // Sorted so the comparisons do not depend on the order ids are stored in.
        users.sort();
        return users;
    }

    // Returns the first row with the given share type, or an invalid index when there is none;
    // callers use isValid() as the existence test.
    QModelIndex rowOfType(int type) const
    {
        for (int row = 0; row < _model->rowCount(); ++row) {
            if (_model->index(row).data(ShareModel::ShareTypeRole).toInt() == type) {
                return _model->index(row);
            }
        }
        return {};
    }

    int serverShares()
    {
        // Queries the server with Alice's credentials, bypassing the model; "%2FTop" is "/Top"
        // URL-encoded.
        const auto answer = server().request("GET", sharesPath.toUtf8() + "?format=json&path=%2FTop",
            {}, { { "Authorization", server().authorizationHeader() }, { "OCS-APIREQUEST", "true" } });
        // A missing or malformed answer counts as 0 shares.
        return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size();
    }

    // Bob's share of "Top", made through the model and listed by it.
    SharePtr shareWithBob()
    {
        auto sharee = ShareePtr::create(bob, QStringLiteral("Bob"), Sharee::User);
        _model->createNewUserGroupShare(sharee);
        // Key look-up, lock, metadata, unlock, share and the list again: a long chain on a
        // loaded machine.
        if (!QTest::qWaitFor([this] { return rowOfType(Share::TypeUser).isValid(); }, 2 * SyncFixture::defaultTimeoutMs)) {
            // On timeout every recorded request is logged so the step where the chain stopped
            // shows up, and a null SharePtr makes the caller's QVERIFY fail.
            for (const auto &request : server().recordedRequests()) {
                qWarning() << "request seen:" << request.method << request.path;
            }
            return {};
        }
        return rowOfType(Share::TypeUser).data(ShareModel::ShareRole).value<SharePtr>();
    }

private slots:
    void initTestCase()
    {
        // Two users: Alice is the account under test and Bob is the recipient.
        _fixture = std::make_unique<SyncFixture>(QStringList { QStringLiteral("alice"), bob });
        QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        _state = AccountStatePtr(new AccountFixture::CountingState(_fixture->account()));
        _folderMan = std::make_unique<FolderMan>();
    }

    void init()
    {
        // Clears server and local state so each test starts from scratch.
        QVERIFY(_fixture->reset());
        _folders = std::make_unique<EncryptedFolders>(*_fixture);
        QVERIFY2(_folders->equipFixtureAccount(), qPrintable(_folders->errorString()));
        QVERIFY2(_folders->encryptFolder(top), qPrintable(_folders->errorString()));

        // Bob's certificate is on the server, signed by the server's key, where the client
        // looks for it.
        const auto issued = server().request("POST", "/control/e2e/identity",
            QJsonDocument(QJsonObject { { QStringLiteral("user"), bob } }).toJson(QJsonDocument::Compact),
            { { "X-Control-Token", server().controlToken() }, { "Content-Type", "application/json" } });
        QCOMPARE(issued.status, 200);

        // The registry's folder on the fixture's local folder knows the encrypted folder as
        // the fixture's journal does.
        _folder = addRootFolder(*_folderMan, _state.data(), _fixture->localPath());
        QVERIFY(_folder);
        // Without this record the registry folder would not know "Top" as encrypted.
        QVERIFY(_folder->journalDb().setFileRecord(_fixture->journalRecord(top)));

        _model = std::make_unique<ShareModel>();
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->setAccountState(_state.data());
        _model->setLocalPath(_fixture->localPath(top));
        // The row-type check and the share calls below need the initial fetch to have finished.
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted() && !_model->fetchOngoing(), TestUtils::scaledMs(20000));
        // Row 0 describes the shared item itself; the encrypted branch of sharing is only taken
        // when it is typed as an encrypted top-level folder.
        QCOMPARE(_model->index(0).data(ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemTypeEncryptedTopLevelFolder));
        QCOMPARE(folderUsers(), QStringList { QStringLiteral("alice") });
    }

    void cleanup()
    {
        _tester.reset();
        _model.reset();
        // Unloading deletes the registry's folders, so the raw pointer is cleared right after.
        _folderMan->unloadAndDeleteAllFolders();
        _folder = nullptr;
        // Clears faults a test injected, such as the 500 on the metadata PUT in
        // testUnshareRefused.
        server().resetFaults();
    }

    void cleanupTestCase()
    {
        // Released in the reverse order of initTestCase.
        _folderMan.reset();
        _state.reset();
        _noKeychain.reset();
    }

    // Bob gets the folder's key before the server shares the folder with him, and loses it
    // before the share goes.
    void testShareAndUnshare()
    {
        // Taken before sharing; the DELETE count at the end counts only requests made after this
        // mark.
        const auto mark = server().requestMark();
        const auto share = shareWithBob();
        QVERIFY(share);
        QCOMPARE(folderUsers(), (QStringList { QStringLiteral("alice"), bob }));
        QCOMPARE(serverShares(), 1);
        const auto requests = server().recordedRequests();
        qsizetype metadataStored = -1;
        qsizetype posted = -1;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            // Keeps the first metadata store and the last share POST, so the check below requires
            // the key to be stored before the share is made.
            if (requests.at(i).method == "PUT" && requests.at(i).path.startsWith(apiPath + QStringLiteral("meta-data/")) && metadataStored < 0) {
                metadataStored = i;
            }
            if (requests.at(i).method == "POST" && requests.at(i).path == sharesPath) {
                posted = i;
                QCOMPARE(sentParameters(requests.at(i)).value(QStringLiteral("shareWith")), bob);
            }
        }
        QVERIFY(metadataStored >= 0 && posted > metadataStored);
        // The folder lock taken for the metadata update must have been released.
        QVERIFY(!server().e2eFolder(top).locked);

        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        _model->deleteShare(share);
        QTRY_VERIFY_WITH_TIMEOUT(!rowOfType(Share::TypeUser).isValid(), 2 * SyncFixture::defaultTimeoutMs);
        QCOMPARE(serverShares(), 0);
        QCOMPARE(folderUsers(), QStringList { QStringLiteral("alice") });
        QVERIFY(errors.isEmpty());
        QVERIFY(!server().e2eFolder(top).locked);
        // Exactly one DELETE of a share follows the metadata update.
        QVERIFY(server().requestCount("DELETE", sharesPath, mark, TestServer::PathMatch::Prefix) == 1);
    }

    void testUnshareRefused_data()
    {
        QTest::addColumn<bool>("folderSynced");
        QTest::addColumn<int>("code");
        // The metadata cannot be stored: Bob keeps the key, so the share stays too.
        QTest::newRow("metadata update fails") << true << 500;
        // Nothing on this machine holds the folder's metadata.
        QTest::newRow("folder not synced here") << false << 404;
    }

    void testUnshareRefused()
    {
        QFETCH(bool, folderSynced);
        QFETCH(int, code);
        const auto share = shareWithBob();
        QVERIFY(share);
        if (folderSynced) {
            // Only the metadata store of "Top" fails with 500; the other calls in the chain still
            // succeed.
            TestServer::Fault fault;
            fault.method = "PUT";
            fault.path = apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(server().e2eFolder(top).fileId);
            fault.match = TestServer::Fault::Match::Exact;
            fault.status = 500;
            QVERIFY(server().injectFault(fault));
        } else {
            // Leaves no local folder for "/Top", so the model cannot find the folder's metadata
            // and reports 404.
            _folderMan->unloadAndDeleteAllFolders();
            _folder = nullptr;
        }
        // Taken after the share exists, so only requests made by the deletion are counted.
        const auto mark = server().requestMark();
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        _model->deleteShare(share);
        // Checking size() first covers an error emitted before wait() is called.
        QVERIFY(errors.size() == 1 || errors.wait(2 * SyncFixture::defaultTimeoutMs));
        // The first argument of serverError is the status code.
        QCOMPARE(errors.first().at(0).toInt(), code);
        if (!folderSynced) {
            QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Could not find local folder for /Top"));
        }
        // No share DELETE was sent, and the share, its model row and Bob's metadata entry all
        // remain.
        QCOMPARE(server().requestCount("DELETE", sharesPath, mark, TestServer::PathMatch::Prefix), 0);
        QCOMPARE(serverShares(), 1);
        QVERIFY(rowOfType(Share::TypeUser).isValid());
        QCOMPARE(folderUsers(), (QStringList { QStringLiteral("alice"), bob }));
        QVERIFY(!server().e2eFolder(top).locked);
    }
};

QTEST_GUILESS_MAIN(TestEncryptedSharing)
#include "test_encryptedsharing.moc"
