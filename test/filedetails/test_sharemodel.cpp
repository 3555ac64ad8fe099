// The share list model end to end: a folder of the registry with its journal, the account of
// the test server, the model loading the item's shares and changing them, with
// QAbstractItemModelTester attached.

#include "accountfixture.h"
#include "filedetails/sharemodel.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "sharingfixture.h"
#include "waiting.h"
#include "webdav/davnamespaces.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace TWC;
using namespace SharingFixture;

namespace {

// A list answer in place of the server's, for shapes the server does not make itself.
QByteArray listBody(const QJsonArray &shares)
{
    // The meta block carries status code 200 and message OK, so the model reads the answer as a
    // successful OCS reply.
    const QJsonObject meta { { QStringLiteral("statuscode"), 200 }, { QStringLiteral("message"), QStringLiteral("OK") } };
    // Wraps the array as ocs.meta plus ocs.data and serializes it. An empty array, as deleteShare
    // passes, gives a successful answer that lists no shares.
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), shares } } } }).toJson();
}

// Builds one share of /Photos shared by alice with permissions 31. fileOwner defaults to alice,
// the account's user, so the share counts as the file owner's. Passing another owner, as share 5
// in testListingRules does, gives a share the model must leave out.
QJsonObject userShare(int id, const QString &with, const QString &displayName, const QString &fileOwner = QStringLiteral("alice"), int type = 0)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("share_type"), type }, { QStringLiteral("uid_owner"), QStringLiteral("alice") },
        { QStringLiteral("uid_file_owner"), fileOwner }, { QStringLiteral("path"), QStringLiteral("/Photos") }, { QStringLiteral("permissions"), 31 },
        { QStringLiteral("share_with"), with }, { QStringLiteral("share_with_displayname"), displayName } };
}

// A random-bytes source that fills nothing and reports 0 bytes. Installed through
// ShareModel::setRandomBytesSource, it makes generatePassword return an empty string, as
// testNoRandomBytes checks.
int failingRandomBytes(unsigned char *, int)
{
    return 0;
}

} // namespace

// QtTest runs each private slot in turn. Slots run between init and cleanup; initTestCase and
// cleanupTestCase run once around them all. Every slot shares one fixture, so init must rebuild
// the server content and journal records that a previous slot may have changed.
class TestShareModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    // Points into _f, which owns the server; it stays valid until cleanupTestCase resets _f.
    TestServer *_server = nullptr;
    // Owned by the fixture's folder manager; it is registered once in initTestCase and reused by
    // every slot.
    Folder *_folder = nullptr;
    // Declared before _tester, so default member destruction tears down the tester first and it
    // never watches a dead model.
    std::unique_ptr<ShareModel> _model;
    // The tester checks every change the model makes against the item-model rules while it is
    // attached.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    // Joins the folder's clean local root and a path relative to it. For example, "Photos" becomes
    // the local Photos folder under the root folder.
    QString localPath(const QString &relative) const { return _folder->cleanPath() + QLatin1Char('/') + relative; }

    // Writes a synced journal record for the path. The optional callback may alter the record
    // first, as testEncryptedItems does for its encryption fields. A failed write fails the
    // current test through QVERIFY.
    void addRecord(const QString &path, ItemType type, const std::function<void(SyncJournalFileRecord &)> &change = {})
    {
        auto rec = syncedRecord(path, type);
        if (change) {
            change(rec);
        }
        QVERIFY(_folder->journalDb().setFileRecord(rec));
    }

    // Copies the server's current capabilities into the account. It is needed after each
    // setSharingCapability call, because the model reads capabilities from the account, not from
    // the server.
    void refreshCapabilities() { _f->account->setCapabilities(_server->capabilities().toVariantMap()); }

    // A model on the item, loaded up to its first share list.
    void load(const QString &relative)
    {
        // The old tester goes before the old model is replaced, so it is never left attached to a
        // destroyed model.
        _tester.reset();
        _model = std::make_unique<ShareModel>();
        // QtTest reporting turns any model-rule violation into a failure of the running slot.
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The account comes first: setting the path is what starts the load, and it needs the
        // account to build its requests.
        _model->setAccountState(_f->state);
        _model->setLocalPath(localPath(relative));
        // Both conditions are needed: the initial fetch may be flagged complete while a follow-up
        // request is still out. The timeout scales with the test environment.
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted() && !_model->fetchOngoing(), TestUtils::scaledMs(20000));
    }

    // Reads each row's share type in model order, so a comparison with it also checks row order.
    QList<int> rowTypes() const
    {
        QList<int> types;
        for (int row = 0; row < _model->rowCount(); ++row) {
            types.append(_model->index(row).data(ShareModel::ShareTypeRole).toInt());
        }
        return types;
    }

    // The row types in sorted order: the PROPFIND's internal link and the share list arrive in
    // either order.
    QList<int> typeSet() const
    {
        // Copies the model-order list before sorting, leaving rowTypes untouched.
        auto types = rowTypes();
        std::sort(types.begin(), types.end());
        return types;
    }

    // Returns the first row with that share type, or an invalid index when there is none. That is
    // why tests wait on isValid() before reading data from it.
    QModelIndex rowOfType(int type) const
    {
        for (int row = 0; row < _model->rowCount(); ++row) {
            if (_model->index(row).data(ShareModel::ShareTypeRole).toInt() == type) {
                return _model->index(row);
            }
        }
        return {};
    }

    // ShareRole yields the value that the model's FromQml methods take as their share argument.
    QVariant shareOfType(int type) const { return rowOfType(type).data(ShareModel::ShareRole); }

    // Counts every request to method and path recorded since the last clearRecordedRequests, which
    // init calls before each slot.
    int requestsSince(const QByteArray &method, const QString &path) { return _server->recordedRequestsTo(method, path).size(); }


private slots:
    void initTestCase()
    {
        // Creates two users; alice is the server user, so the item paths below sit under
        // /remote.php/dav/files/alice.
        _f = std::make_unique<FolderFixture::Fixture>(QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(_f->isValid());
        _server = _f->server.get();
        // A single sync folder named root serves every slot; testSuffixPlaceholder adds and
        // removes its own second folder.
        _folder = _f->addFolder(QStringLiteral("root"));
        QVERIFY(_folder);
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->makeDir(_server->user(), QStringLiteral("Photos")));
        QVERIFY(_server->putFile(_server->user(), QStringLiteral("Photos/a.txt"), "a"));
        QVERIFY(_server->makeDir(_server->user(), QStringLiteral("Other")));
        // Journal records make the items known to the folder as synced. testEncryptedItems
        // overwrites one of them, so init rewrites all three each time.
        addRecord(QStringLiteral("Photos"), ItemTypeDirectory);
        addRecord(QStringLiteral("Photos/a.txt"), ItemTypeFile);
        addRecord(QStringLiteral("Other"), ItemTypeDirectory);
        // Capabilities may have been changed by the previous slot, so the account is refreshed
        // from the freshly reset server.
        refreshCapabilities();
        // An empty date clears the fake today that testLinkChanges sets.
        ShareModel::setTodayForTesting({});
        // Null restores the default random-bytes source, in case a slot installed
        // failingRandomBytes and stopped before restoring it.
        ShareModel::setRandomBytesSource(nullptr);
        // Clears last, so the setup requests above are not counted by the slot.
        QVERIFY(_server->clearRecordedRequests());
    }

    void cleanup()
    {
        // Tester before model, for the same reason as in load.
        _tester.reset();
        _model.reset();
        // Removes injected delays and canned answers so they cannot leak into the next slot.
        QVERIFY(_server->resetFaults());
    }

    void cleanupTestCase()
    {
        // Folders are unloaded and deleted while the fixture's account and server still exist, and
        // only then is the fixture destroyed.
        _f->folderMan->unloadAndDeleteAllFolders();
        _f.reset();
    }

    void testLoad()
    {
        load(QStringLiteral("Photos"));
        // The item is looked up once with a Depth 0 PROPFIND, which asks about the item itself and
        // not its children.
        const auto propfinds = _server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Photos"));
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(propfinds.first().header("Depth"), QByteArray("0"));
        // Each property the model needs must be named in the request body; QVERIFY2 reports which
        // name is missing.
        for (const auto *name : { "share-permissions", "fileid", "privatelink", "owner-id", "owner-display-name" }) {
            QVERIFY2(propfinds.first().body.contains(name), name);
        }
        QVERIFY(propfinds.first().body.contains(TWC::DavNamespaces::ocs()));
        // Two share listings go out: one for the item's shares with reshares, and one for shares
        // received by the user.
        const auto gets = _server->recordedRequestsTo("GET", sharesPath);
        QCOMPARE(gets.size(), 2);
        QStringList asked; // both at once: either may arrive first
        for (const auto &get : gets) {
            const auto sent = sentParameters(get);
            // Reduces each request to one key: "shared_with_me" when that parameter is present,
            // otherwise the value of reshares.
            asked.append(sent.contains(QStringLiteral("shared_with_me")) ? QStringLiteral("shared_with_me") : sent.value(QStringLiteral("reshares")));
        }
        asked.sort();
        QCOMPARE(asked, QStringList({ QStringLiteral("shared_with_me"), QStringLiteral("true") }));
        // With no shares yet, the rows are the internal link from the PROPFIND plus a placeholder
        // link row.
        QTRY_COMPARE_WITH_TIMEOUT(typeSet(), QList<int>({ Share::TypeInternalLink, Share::TypePlaceholderLink }), TestUtils::scaledMs(20000));
        const auto entry = _server->listEntries(_server->user(), QStringLiteral("Photos"), "0").first();
        // The internal link row shows the private link that the server reports for the item.
        QCOMPARE(rowOfType(Share::TypeInternalLink).data(ShareModel::LinkRole).toString(),
            entry.properties.value(QStringLiteral("{http://tallowin.org/ns}privatelink")));
        QVERIFY(_model->canShare());

        // A new link replaces the placeholder; deleting the last link brings it back.
        QSignalSpy changed(_model.get(), &ShareModel::sharesChanged);
        // Creating a link posts it to the server. The placeholder must then give way to the real
        // link row.
        _model->createNewLinkShare();
        QTRY_COMPARE_WITH_TIMEOUT(typeSet(), QList<int>({ Share::TypeInternalLink, Share::TypeLink }), TestUtils::scaledMs(20000));
        // With no password capability set, no password is generated, so the row has none.
        QVERIFY(rowOfType(Share::TypeLink).data(ShareModel::PasswordRole).isNull());
        _model->deleteShareFromQml(shareOfType(Share::TypeLink));
        QTRY_COMPARE_WITH_TIMEOUT(typeSet(), QList<int>({ Share::TypeInternalLink, Share::TypePlaceholderLink }), TestUtils::scaledMs(20000));
        // The delete also reached the server, which now holds no shares.
        QCOMPARE(_server->apiShares().size(), 0);
    }

    // A server that asks for optional link passwords gets a generated one with the new link;
    // the row does not show it, as the model never stored it under the new share's id.
    void testOptionalLinkPassword()
    {
        // Turns on the public link option that asks for an optional password.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("askForOptionalPassword") }, true));
        refreshCapabilities();
        load(QStringLiteral("Photos"));
        _model->createNewLinkShare();
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).isValid(), TestUtils::scaledMs(20000));
        // The password sent with the POST has at least 24 characters, the lower bound that
        // testGeneratePassword checks for generatePassword.
        QVERIFY(_server->apiShares().first().toObject().value(QStringLiteral("password")).toString().size() >= 24);
        QVERIFY(rowOfType(Share::TypeLink).data(ShareModel::PasswordProtectEnabledRole).toBool());
        // Protection is shown as on, yet PasswordRole stays null because the generated password
        // was never stored under the share's id.
        QVERIFY(rowOfType(Share::TypeLink).data(ShareModel::PasswordRole).isNull());
    }

    void testLinkPasswordEnforced()
    {
        // An enforced link password means the model cannot create a link without one.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("enforced") }, true));
        refreshCapabilities();
        load(QStringLiteral("Photos"));
        // The model asks the view for a password instead of posting right away.
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForLinkShare);
        _model->createNewLinkShare();
        QVERIFY(asked.wait(TestUtils::scaledMs(20000)));
        // Supplying the password completes the link creation that was held back.
        _model->createNewLinkShareWithPassword(QStringLiteral("typed pw"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).isValid(), TestUtils::scaledMs(20000));
        QVERIFY(rowOfType(Share::TypeLink).data(ShareModel::PasswordProtectEnabledRole).toBool());
    }

    void testUserShareRefetches()
    {
        load(QStringLiteral("Photos"));
        // Baseline of share listings after the load, so only the requests caused by the new share
        // are counted.
        const int before = requestsSince("GET", sharesPath);
        // Bob is a user sharee; the model posts the share and then refetches the list.
        _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeUser).isValid(), TestUtils::scaledMs(20000));
        // shared_with_me before the POST, the list after it.
        QCOMPARE(requestsSince("GET", sharesPath), before + 2);
        const auto row = rowOfType(Share::TypeUser);
        QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("Bob"));
        // A user row's avatar comes from the server's avatars endpoint for that user id at size
        // 64.
        QVERIFY(row.data(ShareModel::AvatarUrlRole).toString().endsWith(QLatin1String("remote.php/dav/avatars/bob/64.png")));
        // The sharees list now holds bob, the single user shared with.
        QCOMPARE(_model->sharees().size(), 1);
        // The POST carries permissions 31, the same value the server reports for this item.
        QCOMPARE(sentParameters(_server->recordedRequestsTo("POST", sharesPath).first()).value(QStringLiteral("permissions")), QStringLiteral("31"));
    }

    // Only the latest load sets the item's file id and internal link.
    void testEarlierPropfindDropped()
    {
        // Delays the Other PROPFIND by 1500 ms, so its answer arrives after the later Photos load
        // has already finished.
        QVERIFY(_server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Other"), 1500));
        _model = std::make_unique<ShareModel>();
        _model->setAccountState(_f->state);
        _model->setLocalPath(localPath(QStringLiteral("Other")));
        // Changing the path at once starts a load for Photos, which supersedes the still-pending
        // Other load.
        _model->setLocalPath(localPath(QStringLiteral("Photos")));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeInternalLink).isValid(), TestUtils::scaledMs(20000));
        // Waits until the delayed request has at least reached the server before checking the
        // model.
        QTRY_COMPARE_WITH_TIMEOUT(requestsSince("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Other")), 1, TestUtils::scaledMs(20000));
        QTest::qWait(200); // the late answer is handled in the event loop, if at all
        const auto photos = _server->listEntries(_server->user(), QStringLiteral("Photos"), "0").first();
        // The late Other answer must neither add a second internal link nor replace the Photos
        // link.
        QCOMPARE(rowTypes().count(Share::TypeInternalLink), 1);
        QCOMPARE(rowOfType(Share::TypeInternalLink).data(ShareModel::LinkRole).toString(),
            photos.properties.value(QStringLiteral("{http://tallowin.org/ns}privatelink")));
    }

    // The account state goes while the item's PROPFIND is out: the late answer and a new
    // link asked for afterwards find no account, and the rows go with it.
    void testAccountStateRemoved()
    {
        // Holds the item's PROPFIND for 3000 ms, so the account state can be removed while it is
        // still out.
        QVERIFY(_server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Photos"), 3000));
        // A separate state on the same account, so deleting it leaves the fixture's own state in
        // place.
        auto *state = new AccountFixture::CountingState(_f->account);
        _model = std::make_unique<ShareModel>();
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->setAccountState(state);
        _model->setLocalPath(localPath(QStringLiteral("Photos")));
        // The placeholder row appears before the PROPFIND answers, which shows the load has
        // started.
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypePlaceholderLink).isValid(), TestUtils::scaledMs(20000));
        // The load's two share listings (the item's shares, those shared with the user) went
        // out with the PROPFIND: on a loaded machine they may reach the server only later, and
        // must not count as sent after the account went.
        QTRY_COMPARE_WITH_TIMEOUT(sharingRequests(*_server).size(), 2, TestUtils::scaledMs(20000));
        // The delayed PROPFIND keeps the fetch outstanding at the moment the state goes.
        QVERIFY(_model->fetchOngoing());
        QStringList answered;
        // Records the URL path of every finished reply on the account's network manager, including
        // the delayed PROPFIND.
        const auto watch = connect(_f->account->networkAccessManager(), &QNetworkAccessManager::finished, this,
            [&answered](QNetworkReply *reply) { answered.append(reply->url().path()); });
        // Deleting the state must clear the model's pointer and empty the rows at once, as the
        // next two checks show.
        delete state;
        QVERIFY(!_model->accountState());
        QCOMPARE(_model->rowCount(), 0);
        // From here on, any recorded sharing request would have been sent after the account went.
        QVERIFY(_server->clearRecordedRequests());
        // With no account, asking for a new link must send nothing.
        _model->createNewLinkShare();
        // Waits for the delayed PROPFIND to finish, so its late handling is part of the test.
        QTRY_VERIFY_WITH_TIMEOUT(answered.contains(QStringLiteral("/remote.php/dav/files/alice/Photos")), TestUtils::scaledMs(20000));
        // Lets the model handle the finished reply before the rows are checked.
        QCoreApplication::processEvents();
        disconnect(watch);
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(sharingRequests(*_server).size(), 0);
    }

    // A view names the account before the item: that is no load and no warning. The model's
    // routine steps stay out of the log unless debug logging is asked for.
    void testQuietUntilPathSet()
    {
        // Captures messages from the model's log category for the rest of this slot.
        TestUtils::LogCapture capture(QStringLiteral("com.doduvozired.sharemodel"));
        _model = std::make_unique<ShareModel>();
        _model->setAccountState(_f->state);
        // An account without a path starts no fetch.
        QVERIFY(!_model->fetchOngoing());
        QCOMPARE(capture.lines().size(), 0);
        // Setting the path is what starts the load.
        _model->setLocalPath(localPath(QStringLiteral("Photos")));
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted() && !_model->fetchOngoing(), TestUtils::scaledMs(20000));
        // Exactly one PROPFIND: naming the account earlier issued none.
        QCOMPARE(requestsSince("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Photos")), 1);
        for (const auto &line : capture.lines()) {
            // Routine load steps must log neither debug nor warning messages by default; the
            // failing message is printed.
            QVERIFY2(line.type != QtDebugMsg && line.type != QtWarningMsg, qPrintable(line.message));
        }
        // Taking the path away again is not routine: the rows go, and the log says why.
        _model->setLocalPath(QString());
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(capture.contains(QStringLiteral("Not updating share model data")));
    }

    void testEmailShareAsksForPassword()
    {
        // Enforced passwords for mail shares mean a mail sharee cannot be shared with until a
        // password is given.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("sharebymail"), QStringLiteral("password"), QStringLiteral("enforced") }, true));
        refreshCapabilities();
        load(QStringLiteral("Photos"));
        QVERIFY(_server->clearRecordedRequests());
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForEmailSharee);
        _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("a@example.org"), QStringLiteral("a@example.org"), Sharee::Email));
        // The request for a password is emitted synchronously, before any event loop runs.
        QCOMPARE(asked.size(), 1);
        // Gives any request that might have been sent time to reach the server.
        QTest::qWait(100);
        QCOMPARE(sharingRequests(*_server).size(), 0);
    }

    void testPermissionChanges()
    {
        // The only share on the freshly reset server; the PUTs below go to id 1, which the checks
        // expect it to have.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=0&shareWith=bob&permissions=31"));
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeUser).isValid(), TestUtils::scaledMs(20000));
        const auto share = shareOfType(Share::TypeUser);
        // Only the permission changes below are counted from here on.
        QVERIFY(_server->clearRecordedRequests());

        // A second toggle while the first is in flight is ignored.
        _model->toggleShareAllowEditingFromQml(share, false);
        QVERIFY(rowOfType(Share::TypeUser).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // This call comes while the flag is set, so it is dropped, and resharing stays allowed
        // below.
        _model->toggleShareAllowResharingFromQml(share, false);
        QTRY_VERIFY_WITH_TIMEOUT(!rowOfType(Share::TypeUser).data(ShareModel::IsSharePermissionsChangeInProgress).toBool(), TestUtils::scaledMs(20000));
        // One PUT, from the editing change only.
        QCOMPARE(requestsSince("PUT", sharesPath + QStringLiteral("/1")), 1);
        QVERIFY(!rowOfType(Share::TypeUser).data(ShareModel::EditingAllowedRole).toBool());
        QVERIFY(rowOfType(Share::TypeUser).data(ShareModel::ResharingAllowedRole).toBool());

        // A refused change leaves the flag set: the model takes no further permission change,
        // and the view keeps those controls off.
        QVERIFY(_server->setNextSharingAnswer(403, QStringLiteral("No")));
        QSignalSpy error(_model.get(), &ShareModel::serverError);
        // The refused change reports a server error and keeps the old resharing value.
        _model->toggleShareAllowResharingFromQml(share, false);
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        QVERIFY(rowOfType(Share::TypeUser).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QVERIFY(rowOfType(Share::TypeUser).data(ShareModel::ResharingAllowedRole).toBool());
        // Both calls meet the flag that stays set after the refusal, so neither sends a request.
        _model->toggleShareAllowResharingFromQml(share, false);
        _model->changePermissionModeFromQml(share, ShareModel::ModeUploadAndEditing);
        QTest::qWait(100);
        // Two PUTs in all: the accepted editing change and the refused resharing change.
        QCOMPARE(requestsSince("PUT", sharesPath + QStringLiteral("/1")), 2);
    }

    void testPermissionMode_data()
    {
        // Permissions value of the share as created on the server.
        QTest::addColumn<int>("before");
        // Mode asked for, stored as int and cast back to ShareModel::SharePermissionsMode in the
        // test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        // Each row gives the permissions value the single PUT must carry for that starting value
        // and mode.
        QTest::newRow("31 to view only") << 31 << int(ShareModel::ModeViewOnly) << QStringLiteral("1");
        QTest::newRow("1 to upload and editing") << 1 << int(ShareModel::ModeUploadAndEditing) << QStringLiteral("15");
        QTest::newRow("1 to file drop") << 1 << int(ShareModel::ModeFileDropOnly) << QStringLiteral("4");
        // A share already in the asked mode: no request and no in-progress flag.
        QTest::newRow("31 already upload and editing") << 31 << int(ShareModel::ModeUploadAndEditing) << QString();
        QTest::newRow("17 already view only") << 17 << int(ShareModel::ModeViewOnly) << QString();
    }

    void testPermissionMode()
    {
        QFETCH(int, before);
        QFETCH(int, mode);
        QFETCH(QString, sent);
        // The starting permissions go into the create request, so the server reports exactly that
        // value.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=0&shareWith=bob&permissions=" + QByteArray::number(before)));
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeUser).isValid(), TestUtils::scaledMs(20000));
        QVERIFY(_server->clearRecordedRequests());
        // The int from the data table is cast back to the model's mode enum.
        _model->changePermissionModeFromQml(shareOfType(Share::TypeUser), static_cast<ShareModel::SharePermissionsMode>(mode));
        if (sent.isEmpty()) {
            // When the mode already matches, the row is never marked as changing. index(0) is read
            // directly, so the check relies on the user share sitting in row 0.
            QVERIFY(!_model->index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
            QTest::qWait(100);
            QCOMPARE(sharingRequests(*_server).size(), 0);
            return;
        }
        // Waits until the row reports the new mode, which happens after the PUT's answer.
        QTRY_COMPARE_WITH_TIMEOUT(rowOfType(Share::TypeUser).data(ShareModel::CurrentPermissionModeRole).toInt(), mode, TestUtils::scaledMs(20000));
        const auto puts = _server->recordedRequestsTo("PUT", sharesPath + QStringLiteral("/1"));
        QCOMPARE(puts.size(), 1);
        // The PUT carries permissions and no other parameter.
        QCOMPARE(sentParameters(puts.first()), (QMap<QString, QString> { { QStringLiteral("permissions"), sent } }));
    }

    void testLinkChanges()
    {
        // shareType=3 creates a public link, which shows as the TypeLink row.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=3"));
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).isValid(), TestUtils::scaledMs(20000));
        const auto share = shareOfType(Share::TypeLink);
        // Reads the first share from the server on each call, so each check sees the current
        // server state.
        const auto server = [this] { return _server->apiShares().first().toObject(); };

        _model->toggleHideDownloadFromQml(share, true);
        // The flag shows after the server has answered, and the in-progress mark is already
        // cleared.
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).data(ShareModel::HideDownloadEnabledRole).toBool(), TestUtils::scaledMs(20000));
        QVERIFY(!rowOfType(Share::TypeLink).data(ShareModel::IsHideDownloadEnabledChangeInProgress).toBool());
        QCOMPARE(server().value(QStringLiteral("hide_download")).toInt(), 1);

        // Tomorrow of the last day of a year is the first of the next.
        ShareModel::setTodayForTesting(QDate(2026, 12, 31));
        // Turning expiry on without a date picks tomorrow of the fake today.
        _model->toggleShareExpirationDateFromQml(share, true);
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).data(ShareModel::ExpireDateEnabledRole).toBool(), TestUtils::scaledMs(20000));
        // The server stores the date as year, month and day with a midnight time.
        QCOMPARE(server().value(QStringLiteral("expiration")).toString(), QStringLiteral("2027-01-01 00:00:00"));
        // The row gives expiry as milliseconds since the epoch at UTC midnight of that day.
        QCOMPARE(rowOfType(Share::TypeLink).data(ShareModel::ExpireDateRole).toLongLong(),
            QDate(2027, 1, 1).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch());
        // One hour past midnight on 2027-03-05. The server gets only the date, so the hour is
        // dropped.
        _model->setShareExpireDateFromQml(share, QDate(2027, 3, 5).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch() + 3600000);
        QTRY_COMPARE_WITH_TIMEOUT(server().value(QStringLiteral("expiration")).toString(), QStringLiteral("2027-03-05 00:00:00"), TestUtils::scaledMs(20000));
        // Turning expiry off clears the date on the server, which then returns a null expiration.
        _model->toggleShareExpirationDateFromQml(share, false);
        QTRY_VERIFY_WITH_TIMEOUT(!rowOfType(Share::TypeLink).data(ShareModel::ExpireDateEnabledRole).toBool(), TestUtils::scaledMs(20000));
        QVERIFY(server().value(QStringLiteral("expiration")).isNull());

        _model->setShareNoteFromQml(share, QStringLiteral("for you"));
        QTRY_COMPARE_WITH_TIMEOUT(rowOfType(Share::TypeLink).data(ShareModel::NoteRole).toString(), QStringLiteral("for you"), TestUtils::scaledMs(20000));
        // A non-empty note turns the note flag on.
        QVERIFY(rowOfType(Share::TypeLink).data(ShareModel::NoteEnabledRole).toBool());

        _model->setLinkShareLabelFromQml(share, QStringLiteral("Team"));
        // A link with a label shows it in parentheses after "Share link".
        QTRY_COMPARE_WITH_TIMEOUT(rowOfType(Share::TypeLink).data(Qt::DisplayRole).toString(), QStringLiteral("Share link (Team)"), TestUtils::scaledMs(20000));
        QCOMPARE(server().value(QStringLiteral("label")).toString(), QStringLiteral("Team"));

        // Turning protection on generates a password and sends it to the server.
        _model->toggleSharePasswordProtectFromQml(share, true);
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).data(ShareModel::PasswordProtectEnabledRole).toBool(), TestUtils::scaledMs(20000));
        // Unlike a new link, an existing link shows the password the model set, and it matches the
        // one on the server.
        QCOMPARE(rowOfType(Share::TypeLink).data(ShareModel::PasswordRole).toString(), server().value(QStringLiteral("password")).toString());
    }

    void testListingRules()
    {
        // Three shares with the same display name Bob and different ids, one for Carol, and one
        // for Dave whose file owner is not alice.
        const QJsonArray shares { userShare(1, QStringLiteral("bob1"), QStringLiteral("Bob")), userShare(2, QStringLiteral("bob2"), QStringLiteral("Bob")),
            userShare(3, QStringLiteral("bob3"), QStringLiteral("Bob")), userShare(4, QStringLiteral("carol"), QStringLiteral("Carol")),
            userShare(5, QStringLiteral("dave"), QStringLiteral("Dave"), QStringLiteral("someone else")) };
        // Replaces the server's listing answer with the shares above.
        TestServer::Fault list;
        list.method = "GET";
        list.path = sharesPath;
        list.status = 200;
        list.body = listBody(shares);
        list.headers = { { "Content-Type", "application/json" } };
        // Two answers, because both listings get this canned list and either may come first.
        list.count = 2; // the list and shared_with_me alike: the order they arrive in is open
        QVERIFY(_server->injectFault(list));
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeInternalLink).isValid(), TestUtils::scaledMs(20000));
        // Names of all rows except the internal link, in model order.
        const auto names = [this] {
            QStringList out;
            for (int row = 0; row < _model->rowCount(); ++row) {
                if (_model->index(row).data(ShareModel::ShareTypeRole).toInt() != Share::TypeInternalLink) {
                    out.append(_model->index(row).data(Qt::DisplayRole).toString());
                }
            }
            return out;
        };
        // The file owner's shares only; the placeholder comes with the first row.
        QCOMPARE(names(), QStringList({ QStringLiteral("Bob (bob1)"), QStringLiteral("Link share"), QStringLiteral("Bob (bob2)"),
                              QStringLiteral("Bob (bob3)"), QStringLiteral("Carol") }));

        // The marks follow their rows up when a row above goes; the last one alike loses it.
        const auto deleteShare = [this](int id) {
            // The canned DELETE answer stands in for the server, which never held these shares.
            TestServer::Fault removed;
            removed.method = "DELETE";
            removed.path = sharesPath + QStringLiteral("/") + QString::number(id);
            removed.status = 200;
            removed.body = listBody({});
            removed.headers = { { "Content-Type", "application/json" } };
            QVERIFY(_server->injectFault(removed));
            const int before = _model->rowCount();
            // Finds the row whose ShareIdRole matches the id given as text.
            const auto rows = _model->match(_model->index(0), ShareModel::ShareIdRole, QString::number(id));
            QCOMPARE(rows.size(), 1);
            _model->deleteShareFromQml(rows.first().data(ShareModel::ShareRole));
            // The delete is done once the row count drops by one.
            QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), before - 1, TestUtils::scaledMs(20000));
        };
        deleteShare(1);
        // Two Bobs remain, so both keep their ids.
        QCOMPARE(names(), QStringList({ QStringLiteral("Link share"), QStringLiteral("Bob (bob2)"), QStringLiteral("Bob (bob3)"), QStringLiteral("Carol") }));
        deleteShare(2);
        // Only one Bob is left, so his row shows the plain name.
        QCOMPARE(names(), QStringList({ QStringLiteral("Link share"), QStringLiteral("Bob"), QStringLiteral("Carol") }));
        // Two sharees remain: the last Bob and Carol.
        QCOMPARE(_model->sharees().size(), 2);
    }

    // A placeholder file of a folder in suffix mode is shared under its server name.
    void testSuffixPlaceholder()
    {
        // A second folder in suffix mode whose remote root is /Photos.
        auto *folder = addSuffixFolder(*_f, QStringLiteral("suffix"), QStringLiteral("/Photos"));
        QVERIFY(folder);
        // The local name of a placeholder is the server name plus the folder's suffix.
        const auto placeholder = QStringLiteral("a.txt") + folder->vfs()->fileSuffix();
        QVERIFY(folder->journalDb().setFileRecord(syncedRecord(placeholder, ItemTypeVirtualFile)));

        _model = std::make_unique<ShareModel>();
        _model->setAccountState(_f->state);
        // The model gets the local placeholder path, suffix included.
        _model->setLocalPath(folder->cleanPath() + QLatin1Char('/') + placeholder);
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted() && !_model->fetchOngoing(), TestUtils::scaledMs(20000));
        // The PROPFIND goes to the server name, without the suffix.
        QCOMPARE(_server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Photos/a.txt")).size(), 1);
        const auto gets = _server->recordedRequestsTo("GET", sharesPath);
        QVERIFY(!gets.isEmpty());
        // The share listing also asks for the server path.
        QCOMPARE(sentParameters(gets.first()).value(QStringLiteral("path")), QStringLiteral("/Photos/a.txt"));
        // The model goes before the folder it refers to is removed.
        _model.reset();
        _f->folderMan->removeFolder(folder);
    }

    void testSharedWithYou_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << 0 << QStringLiteral("Today");
        // An expiry two days past still shows as Today.
        QTest::newRow("expired") << -2 << QStringLiteral("Today");
        QTest::newRow("tomorrow") << 1 << QStringLiteral("1 day");
        QTest::newRow("five days") << 5 << QStringLiteral("5 days");
    }

    void testSharedWithYou()
    {
        QFETCH(int, days);
        QFETCH(QString, text);
        // Expiry dates are sent in the server's date-time text form at midnight.
        const auto expiry = QDate::currentDate().addDays(days).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
        // A share of /Photos received by the user from a different owner.
        QVERIFY(_server->addReceivedShare({ .user = _server->user(), .path = QStringLiteral("/Photos"), .owner = QStringLiteral("sharer"),
            .ownerDisplayName = QStringLiteral("Sharer S"), .permissions = 31, .expiration = expiry }));
        load(QStringLiteral("Photos"));
        // The owner shows once the shared-with-me listing has been read.
        QTRY_VERIFY_WITH_TIMEOUT(_model->displayShareOwner(), TestUtils::scaledMs(20000));
        QCOMPARE(_model->shareOwnerDisplayName(), QStringLiteral("Sharer S"));
        // The avatar URL combines the owner's user id with the local account id.
        QCOMPARE(_model->shareOwnerAvatar(), QStringLiteral("image://avatars/user-id=sharer/local-account:") + _f->account->id());
        QVERIFY(_model->sharedWithMeExpires());
        // The remaining time is counted in days from today.
        QCOMPARE(_model->sharedWithMeRemainingTimeString(), text);
    }

    // Without default permissions the first load makes no manager; the PROPFIND's 31 does.
    void testPermissionFromPropfind()
    {
        // Default permissions of 0 leave the first load without permissions to build a manager
        // from.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("default_permissions") }, 0));
        refreshCapabilities();
        load(QStringLiteral("Photos"));
        // Sharing is still possible, because the PROPFIND's permissions take over.
        QVERIFY(_model->canShare());
        const auto requests = _server->recordedRequests();
        // Index of the first PROPFIND and the first share listing in recording order.
        int propfind = -1;
        int list = -1;
        for (int i = 0; i < requests.size(); ++i) {
            if (requests.at(i).method == "PROPFIND" && propfind < 0) {
                propfind = i;
            }
            if (requests.at(i).method == "GET" && requests.at(i).path == sharesPath && list < 0) {
                list = i;
            }
        }
        // The listing waits for the PROPFIND, since its permissions are needed first.
        QVERIFY(propfind >= 0 && list > propfind);
    }

    void testEncryptedItems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("mangledName");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("top-level folder, format 2.0") << QStringLiteral("Photos") << QByteArray() << 4
                                                      << QList<int> { Share::TypeSecureFileDropPlaceholderLink } << false;
        QTest::newRow("top-level folder, format 1.2") << QStringLiteral("Photos") << QByteArray() << 3
                                                      << QList<int> { Share::TypeSecureFileDropPlaceholderLink } << true;
        // A sub-folder gets no rows and cannot be shared.
        QTest::newRow("sub-folder") << QStringLiteral("Other") << QByteArray("f00d") << 4 << QList<int> {} << true;
    }

    void testEncryptedItems()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, mangledName);
        QFETCH(int, status);
        QFETCH(QList<int>, rows);
        QFETCH(bool, disabled);
        // The encryption fields are set on the journal record before the load reads it.
        addRecord(path, ItemTypeDirectory, [&](SyncJournalFileRecord &rec) {
            rec._e2eMangledName = mangledName;
            rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(status);
        });
        load(path);
        // Rows may still change after the load, so the check waits for the expected list.
        QTRY_COMPARE_WITH_TIMEOUT(rowTypes(), rows, TestUtils::scaledMs(20000));
        QCOMPARE(_model->isShareDisabledEncryptedFolder(), disabled);
        if (!rows.isEmpty()) {
            // The placeholder row marks the item as an encrypted top-level folder.
            QCOMPARE(_model->index(0).data(ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemTypeEncryptedTopLevelFolder));
        }
        // Rewrites a plain record, so later slots do not see an encrypted folder.
        addRecord(path, ItemTypeDirectory);
    }

    void testRoles()
    {
        // Link expiry is enforced at 7 days at most.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("expire_date") },
            QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("enforced"), true }, { QStringLiteral("days"), 7 } }));
        refreshCapabilities();
        // A link created with a password; the model did not set it itself.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=3&password=pw"));
        // The group sharee Staff is made known to the server so the group share resolves to it.
        QVERIFY(_server->setSharees({ { QStringLiteral("groups"), QJsonArray { QJsonObject {
            { QStringLiteral("label"), QStringLiteral("Staff") }, { QStringLiteral("shareWith"), QStringLiteral("staff") }, { QStringLiteral("shareType"), 1 } } } } }));
        // A group share with permissions 17.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=1&shareWith=staff&permissions=17"));
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeGroup).isValid(), TestUtils::scaledMs(20000));

        const auto link = rowOfType(Share::TypeLink);
        QCOMPARE(link.data(ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/public.svg"));
        QVERIFY(link.data(ShareModel::LinkRole).toUrl().path().startsWith(QLatin1String("/index.php/s/")));
        QVERIFY(link.data(ShareModel::PasswordProtectEnabledRole).toBool());
        QVERIFY(link.data(ShareModel::PasswordRole).isNull()); // not set by this model
        QVERIFY(link.data(ShareModel::ExpireDateEnforcedRole).toBool());
        // The maximum expiry is today plus 7 days, at UTC midnight in milliseconds.
        QCOMPARE(link.data(ShareModel::EnforcedMaximumExpireDateRole).toLongLong(),
            QDate::currentDate().addDays(7).startOfDay(QTimeZone::utc()).toMSecsSinceEpoch());
        // The link reports view-only mode.
        QCOMPARE(link.data(ShareModel::CurrentPermissionModeRole).toInt(), int(ShareModel::ModeViewOnly));

        const auto group = rowOfType(Share::TypeGroup);
        // Group rows add "(group)" to the label.
        QCOMPARE(group.data(Qt::DisplayRole).toString(), QStringLiteral("Staff (group)"));
        QCOMPARE(group.data(ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/wizard-groupware.svg"));
        QVERIFY(group.data(ShareModel::AvatarUrlRole).toString().isEmpty());
        QVERIFY(!group.data(ShareModel::ExpireDateEnforcedRole).toBool());
        // A share that is not a link has no enforced maximum, so the role is 0.
        QCOMPARE(group.data(ShareModel::EnforcedMaximumExpireDateRole).toLongLong(), 0);
        QVERIFY(group.data(ShareModel::ResharingAllowedRole).toBool());
        QVERIFY(!group.data(ShareModel::EditingAllowedRole).toBool());

        // The internal link row has no note and no hide-download flag.
        const auto placeholder = rowOfType(Share::TypeInternalLink);
        QVERIFY(!placeholder.data(ShareModel::NoteEnabledRole).toBool());
        QVERIFY(placeholder.data(ShareModel::NoteRole).isNull());
        QVERIFY(!placeholder.data(ShareModel::HideDownloadEnabledRole).toBool());
        // The QML role name differs from the enum name.
        QCOMPARE(_model->roleNames().value(ShareModel::IsHideDownloadEnabledChangeInProgress), QByteArray("isHideDownloadInProgress"));
    }

    void testAvatarOfOddId()
    {
        _model = std::make_unique<ShareModel>();
        _model->setAccountState(_f->state);
        // A user share with a sharee id that contains a slash and a question mark.
        auto share = QSharedPointer<Share>::create(_f->account, QStringLiteral("1"), QStringLiteral("alice"), QStringLiteral("alice"), QString(),
            QStringLiteral("/Photos"), Share::TypeUser, false, SharePermissions {}, ShareePtr::create(QStringLiteral("a/b?c"), QStringLiteral("A"), Sharee::User));
        _model->setLocalPath(localPath(QStringLiteral("Photos")));
        // slotAddShare is called by name through the meta-object, so the call works without public
        // access; the share type must be known to the meta-type system for Q_ARG.
        QMetaObject::invokeMethod(_model.get(), "slotAddShare", Q_ARG(TWC::SharePtr, share));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeUser).isValid(), TestUtils::scaledMs(20000));
        const auto avatar = rowOfType(Share::TypeUser).data(ShareModel::AvatarUrlRole).toString();
        // The id is percent-encoded inside the avatar path.
        QVERIFY2(avatar.endsWith(QLatin1String("/avatars/a%2Fb%3Fc/64.png")), qPrintable(avatar));
    }

    void testGeneratePassword()
    {
        const QString digits = QStringLiteral("0123456789");
        const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        // The special characters that passwords must contain at least one of.
        const QString special = QString::fromUtf8("\u00aa\u00ba\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=[]<>;:@~");
        const auto has = [](const QString &password, const QString &set) {
            return std::any_of(password.cbegin(), password.cend(), [&](QChar c) { return set.contains(c); });
        };
        // Ten thousand runs, so a rarely broken rule is likely to show.
        for (int i = 0; i < 10000; ++i) {
            const auto password = ShareModel::generatePassword();
            // Length is 24 to 28 characters.
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            QVERIFY2(has(password, digits) && has(password, upper) && has(password, lower) && has(password, special), qPrintable(password));
        }
    }

    // Without random bytes there is no password and nothing is sent.
    void testNoRandomBytes()
    {
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=3"));
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("askForOptionalPassword") }, true));
        refreshCapabilities();
        load(QStringLiteral("Photos"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOfType(Share::TypeLink).isValid(), TestUtils::scaledMs(20000));
        // The model now gets no random bytes.
        ShareModel::setRandomBytesSource(&failingRandomBytes);
        QVERIFY(ShareModel::generatePassword().isEmpty());
        QVERIFY(_server->clearRecordedRequests());
        QSignalSpy error(_model.get(), &ShareModel::serverError);
        // The password cannot be generated, so a server error is emitted and nothing is sent.
        _model->toggleSharePasswordProtectFromQml(shareOfType(Share::TypeLink), true);
        // A new link also needs a generated password here, so it fails in the same way.
        _model->createNewLinkShare();
        // Both errors are emitted synchronously.
        QCOMPARE(error.size(), 2);
        QTest::qWait(100);
        QCOMPARE(sharingRequests(*_server).size(), 0);
        // Restores the default source; init does so as well.
        ShareModel::setRandomBytesSource(nullptr);
    }
};

// Creates the application object and runs the slots. The moc include is needed because the
// Q_OBJECT class sits in this file.
QTEST_MAIN(TestShareModel)
#include "test_sharemodel.moc"
