// The share manager and the share objects against the test server: how replies become share
// objects, the requests of a new share and its permissions, the answers of single changes,
// the sync folders that look again at a shared path, and that no password reaches a log.

#include "accountfixture.h"
#include "filedetails/sharemanager.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "sharingfixture.h"
#include "waiting.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using namespace TWC;
using namespace SharingFixture;

namespace {

// One parsing case: a single share object as the server lists it, the server version the account
// reports, and what the resulting share must look like.
struct ParseRow
{
    QJsonObject share {};
    // The version matters only for link shares without a "url", where it decides the form of the
    // built link.
    QString serverVersion = QStringLiteral("30.0.0");
    QByteArray className {};
    QString link {}; // of a link share, with "%1" for the server's address
    bool passwordSet = false;
    QDate expireDate {};
};

// One single-change case on a fetched share: which share, the change, whether the server refuses
// it, the signal that ends the wait, the state check afterwards and how many sharing requests the
// change may cost.
struct ChangeRow
{
    bool userShare = false; // else the link share
    std::function<void(Share *)> change {};
    // When set, the next sharing answer is a 403, so the change is refused.
    bool refused = false;
    // Given as a SIGNAL() string because the signals differ per row and per share class.
    // QSignalSpy accepts that form.
    const char *signal = nullptr;
    std::function<bool(Share *)> check {};
    // Zero means the change must finish without contacting the server.
    int requests = 1;
};

// Builds a listed share with id 7, owner alice, path /Photos, permissions 1, share_with bob, token
// Tk and a null expiration. Entries in `extra` replace the defaults, because insert overwrites
// existing keys. For example, `share_with` set to null turns the recipient off for a link row.
QJsonObject shareObject(int type, const QJsonObject &extra = {})
{
    QJsonObject object { { QStringLiteral("id"), 7 }, { QStringLiteral("share_type"), type }, { QStringLiteral("uid_owner"), QStringLiteral("alice") },
        { QStringLiteral("uid_file_owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Photos") },
        { QStringLiteral("permissions"), 1 }, { QStringLiteral("share_with"), QStringLiteral("bob") },
        { QStringLiteral("share_with_displayname"), QStringLiteral("Bob") }, { QStringLiteral("token"), QStringLiteral("Tk") },
        { QStringLiteral("expiration"), QJsonValue() } };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

// Nests the array under ocs.data, the layout parseShares reads from.
QJsonDocument listReply(const QJsonArray &shares)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), shares } } } });
}

} // namespace

Q_DECLARE_METATYPE(ParseRow)
Q_DECLARE_METATYPE(ChangeRow)

class TestShareManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    // Points into the fixture, which owns the server. It is valid until cleanupTestCase resets
    // `_f`.
    TestServer *_server = nullptr;


private slots:
    // The folder fixture provides an account with sync folders as well as the server, for the
    // tests on folders and encrypted shares.
    void initTestCase()
    {
        _f = std::make_unique<FolderFixture::Fixture>(QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(_f->isValid());
        _server = _f->server.get();
    }

    // Each test starts from an empty server holding only /Photos and an empty request log.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->makeDir(_server->user(), QStringLiteral("Photos")));
        QVERIFY(_server->clearRecordedRequests());
    }

    void cleanupTestCase() { _f.reset(); }

    void testParse_data()
    {
        QTest::addColumn<ParseRow>("row");
        // Types 0, 1, 4, 6 and 10 all parse into UserGroupShare, 7 into the plain Share class and
        // 3 into LinkShare.
        for (const int type : { 0, 1, 4, 6, 10 }) {
            QTest::addRow("type %d: user or group share", type) << ParseRow { .share = shareObject(type), .className = "TWC::UserGroupShare" };
        }
        QTest::newRow("type 7: plain share") << ParseRow { .share = shareObject(7), .className = "TWC::Share" };
        // A given url is used as it is. With the default share_with text "bob", the link also
        // counts as password protected.
        QTest::newRow("link with url, share_with text: password") << ParseRow {
            .share = shareObject(3, { { QStringLiteral("url"), QStringLiteral("https://h/index.php/s/Tk") } }),
            .className = "TWC::LinkShare", .link = QStringLiteral("https://h/index.php/s/Tk"), .passwordSet = true };
        // Without a url the link is built from the server address and the token. Before 8.0 it
        // takes the public.php form, from 8.0 on the index.php/s/ form. Here share_with is null,
        // so no password is set.
        QTest::newRow("link without url on 7.x") << ParseRow { .share = shareObject(3, { { QStringLiteral("share_with"), QJsonValue() } }),
            .serverVersion = QStringLiteral("7.0.1"), .className = "TWC::LinkShare", .link = QStringLiteral("%1/public.php?service=files&t=Tk") };
        QTest::newRow("link without url on 8.0") << ParseRow { .share = shareObject(3, { { QStringLiteral("share_with"), QJsonValue() } }),
            .serverVersion = QStringLiteral("8.0.0"), .className = "TWC::LinkShare", .link = QStringLiteral("%1/index.php/s/Tk") };
        // Any "password" value marks the share as protected. The expiration "2030-01-31 00:00:00"
        // is read as the date 2030-01-31, without its time.
        QTest::newRow("user share with password and expiry") << ParseRow {
            .share = shareObject(0, { { QStringLiteral("password"), QStringLiteral("$hash") }, { QStringLiteral("expiration"), QStringLiteral("2030-01-31 00:00:00") } }),
            .className = "TWC::UserGroupShare", .passwordSet = true, .expireDate = QDate(2030, 1, 31) };
    }

    void testParse()
    {
        QFETCH(ParseRow, row);
        const auto account = AccountFixture::makeAccount(*_server);
        // Set before parsing, because link building depends on the version.
        account->setServerVersion(row.serverVersion);
        ShareManager manager(account);

        // Parses a prepared document directly, so no request is involved.
        const auto shares = manager.parseShares(listReply({ row.share }));
        QCOMPARE(shares.size(), 1);
        const auto share = shares.first();
        QCOMPARE(QByteArray(share->metaObject()->className()), row.className);
        // The numeric id 7 comes back as the string "7".
        QCOMPARE(share->getId(), QStringLiteral("7"));
        QCOMPARE(share->isPasswordSet(), row.passwordSet);
        // Link shares carry no sharee, while all other classes must name bob from share_with.
        if (const auto link = share.objectCast<LinkShare>()) {
            QCOMPARE(link->getLink().toString(), row.link.arg(_server->url().toString()));
            QVERIFY(!link->getShareWith());
        } else {
            QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        }
        // Only UserGroupShare has an expiry to check. Rows without an expiration expect an invalid
        // QDate.
        if (const auto userShare = share.objectCast<UserGroupShare>()) {
            QCOMPARE(userShare->getExpireDate(), row.expireDate);
        }
    }

    // A 200 page that is not JSON is a failure: no list, no share from an empty document.
    void testReplyThatIsNotJson()
    {
        ShareManager manager(AccountFixture::makeAccount(*_server));
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);

        // The raw answer replaces only the next sharing reply, so it is set again before the
        // second call.
        QVERIFY(_server->setNextSharingRawAnswer(QStringLiteral("<html>Log in</html>")));
        manager.fetchShares(QStringLiteral("/Photos"));
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        // The HTTP status is 200, and that code is what the error reports, since the failure lies
        // in the body.
        QCOMPARE(error.first().at(0).toInt(), 200);

        QVERIFY(_server->setNextSharingRawAnswer(QStringLiteral("<html>Log in</html>")));
        manager.createLinkShare(QStringLiteral("/Photos"), {}, {});
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(created.size(), 0);
        QCOMPARE(_server->apiShares().size(), 0);
    }

    void testLinkNeedsPassword()
    {
        // Sets public.password.enforced to true in the sharing capability, so a link without a
        // password must not be created.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("enforced") }, true));
        ShareManager manager(AccountFixture::makeAccount(*_server));
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);

        manager.createLinkShare(QStringLiteral("/Photos"), {}, {});
        QVERIFY(needsPassword.wait(TestUtils::scaledMs(20000)));
        // This is the dedicated signal, not serverError. Its message mentions the password.
        QVERIFY(needsPassword.first().at(0).toString().contains(QLatin1String("Password")));
        QCOMPARE(error.size(), 0);
        QCOMPARE(created.size(), 0);
        QCOMPARE(_server->apiShares().size(), 0);
    }

    // The share never grants more than the user received on the item.
    void testCreateSharePermissions_data()
    {
        // The bits sent are the wanted ones ANDed with the received ones, unless nothing was
        // received.
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("received"); // 0: nothing received
        QTest::addColumn<int>("sent");
        QTest::newRow("all wanted, 17 received") << 31 << 17 << 17;
        // 15 is binary 01111 and 17 is 10001, and their AND is 1.
        QTest::newRow("15 wanted, 17 received") << 15 << 17 << 1;
        // With no received share the wanted 15 goes out unchanged.
        QTest::newRow("nothing received") << 15 << 0 << 15;
    }

    void testCreateSharePermissions()
    {
        QFETCH(int, wanted);
        QFETCH(int, received);
        QFETCH(int, sent);
        // A zero received value means no received share is set up at all.
        if (received) {
            QVERIFY(_server->addReceivedShare({ .user = _server->user(), .path = QStringLiteral("/Photos"), .permissions = received, .expiration = {} }));
        }
        // Cleared after setting up the received share, so the log holds only the manager's
        // requests.
        QVERIFY(_server->clearRecordedRequests());
        ShareManager manager(AccountFixture::makeAccount(*_server));
        QSignalSpy created(&manager, &ShareManager::shareCreated);

        manager.createShare(QStringLiteral("/Photos"), Share::TypeUser, QStringLiteral("bob"), static_cast<Share::Permissions>(wanted));
        QVERIFY(created.wait(TestUtils::scaledMs(20000)));
        // The manager first reads the shares of the path with a GET and only then posts.
        QCOMPARE(sharingRequests(*_server), QStringList({ QStringLiteral("GET ") + sharesPath, QStringLiteral("POST ") + sharesPath }));
        const auto posts = _server->recordedRequestsTo("POST", sharesPath);
        QCOMPARE(sentParameters(posts.first()).value(QStringLiteral("permissions")), QString::number(sent));
        const auto share = created.first().at(0).value<SharePtr>();
        // The created share comes back as the plain Share class even for a user share. Its
        // permissions are the limited ones.
        QCOMPARE(QByteArray(share->metaObject()->className()), QByteArray("TWC::Share"));
        QCOMPARE(static_cast<int>(share->getPermissions()), sent);
    }

    void testCreateShareUnknownRecipient()
    {
        ShareManager manager(AccountFixture::makeAccount(*_server));
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/Photos"), Share::TypeUser, QStringLiteral("nobody"), static_cast<Share::Permissions>(31));
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        // An unknown recipient gives 404, and the message names the recipient.
        QCOMPARE(error.first().at(0).toInt(), 404);
        QVERIFY(error.first().at(1).toString().contains(QLatin1String("nobody")));
    }

    // Each change is sent; the field changes only with the server's yes.
    void testChanges_data()
    {
        QTest::addColumn<ChangeRow>("row");
        // The casts rely on each row choosing the matching share through userShare: the link
        // share, or the user share for userShare rows.
        const auto link = [](Share *s) { return static_cast<LinkShare *>(s); };
        const auto userShare = [](Share *s) { return static_cast<UserGroupShare *>(s); };

        QTest::newRow("link note accepted") << ChangeRow { .change = [=](Share *s) { link(s)->setNote(QStringLiteral("n")); },
            .signal = SIGNAL(noteSet()), .check = [=](Share *s) { return link(s)->getNote() == QLatin1String("n"); } };
        // A refused link change comes back as the share's serverError, and the note stays empty.
        QTest::newRow("link note refused") << ChangeRow { .change = [=](Share *s) { link(s)->setNote(QStringLiteral("n")); }, .refused = true,
            .signal = SIGNAL(serverError(int, QString)), .check = [=](Share *s) { return link(s)->getNote().isEmpty(); } };
        QTest::newRow("password accepted") << ChangeRow { .change = [](Share *s) { s->setPassword(QStringLiteral("pw")); },
            .signal = SIGNAL(passwordSet()), .check = [](Share *s) { return s->isPasswordSet(); } };
        // Setting an empty password is accepted and leaves the share without one.
        QTest::newRow("empty password accepted") << ChangeRow { .change = [](Share *s) { s->setPassword({}); },
            .signal = SIGNAL(passwordSet()), .check = [](Share *s) { return !s->isPasswordSet(); } };
        // A refused password has its own error signal, separate from serverError.
        QTest::newRow("password refused") << ChangeRow { .change = [](Share *s) { s->setPassword(QStringLiteral("pw")); }, .refused = true,
            .signal = SIGNAL(passwordSetError(int, QString)), .check = [](Share *s) { return !s->isPasswordSet(); } };
        QTest::newRow("label accepted") << ChangeRow { .change = [=](Share *s) { link(s)->setLabel(QStringLiteral("Team")); },
            .signal = SIGNAL(labelSet()), .check = [=](Share *s) { return link(s)->getLabel() == QLatin1String("Team"); } };
        QTest::newRow("hide download accepted") << ChangeRow { .change = [=](Share *s) { link(s)->setHideDownload(true); },
            .signal = SIGNAL(hideDownloadSet()), .check = [=](Share *s) { return link(s)->getHideDownload(); } };
        // The year 2199 is asked for, but the capability set in testChanges limits link expiry to
        // 7 days, so the share must hold the server's date, today plus 7.
        QTest::newRow("expiry clamped by the server") << ChangeRow { .change = [=](Share *s) { link(s)->setExpireDate(QDate(2199, 1, 1)); },
            .signal = SIGNAL(expireDateSet()), .check = [=](Share *s) { return link(s)->getExpireDate() == QDate::currentDate().addDays(7); } };
        QTest::newRow("permissions accepted") << ChangeRow { .userShare = true,
            .change = [](Share *s) { s->setPermissions(SharePermissionRead); },
            .signal = SIGNAL(permissionsSet()), .check = [](Share *s) { return s->getPermissions() == SharePermissionRead; } };
        // After the refusal the permissions stay 31, the value the user share was created with.
        QTest::newRow("permissions refused") << ChangeRow { .userShare = true,
            .change = [](Share *s) { s->setPermissions(SharePermissionRead); }, .refused = true,
            .signal = SIGNAL(serverError(int, QString)), .check = [](Share *s) { return static_cast<int>(s->getPermissions()) == 31; } };
        // On a user share a refused note emits noteSetError, which has no arguments.
        QTest::newRow("user share note refused") << ChangeRow { .userShare = true,
            .change = [=](Share *s) { userShare(s)->setNote(QStringLiteral("n")); }, .refused = true,
            .signal = SIGNAL(noteSetError()), .check = [=](Share *s) { return userShare(s)->getNote().isEmpty(); } };
        // The user share has no expiry, so setting an invalid date changes nothing. expireDateSet
        // still fires, and no request is sent.
        QTest::newRow("user share expiry unchanged: no request") << ChangeRow { .userShare = true,
            .change = [=](Share *s) { userShare(s)->setExpireDate(QDate()); },
            .signal = SIGNAL(expireDateSet()), .check = [=](Share *s) { return !userShare(s)->getExpireDate().isValid(); }, .requests = 0 };
    }

    void testChanges()
    {
        QFETCH(ChangeRow, row);
        // The server clamps link expiry dates to a week.
        QVERIFY(setSharingCapability(*_server, { QStringLiteral("public"), QStringLiteral("expire_date") },
            QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("enforced"), true }, { QStringLiteral("days"), 7 } }));
        // The link share is created first and the user share second. The fetched list keeps that
        // order, which the index choice and the type check below rely on.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=3"));
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=0&shareWith=bob&permissions=31"));
        const auto account = AccountFixture::makeAccount(*_server);
        ShareManager manager(account);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Photos"));
        QVERIFY(fetched.wait(TestUtils::scaledMs(20000)));
        const auto shares = fetched.first().at(0).value<QList<SharePtr>>();
        QCOMPARE(shares.size(), 2);
        // Index 0 is the link share and index 1 the user share.
        const auto share = shares.at(row.userShare ? 1 : 0);
        QCOMPARE(share->getShareType(), row.userShare ? Share::TypeUser : Share::TypeLink);

        if (row.refused) {
            // Only the next sharing answer is refused. The fetch above has already been answered
            // normally.
            QVERIFY(_server->setNextSharingAnswer(403, QStringLiteral("Not allowed")));
        }
        // Cleared after the fetch, so the count covers the change alone.
        QVERIFY(_server->clearRecordedRequests());
        QSignalSpy signal(share.data(), row.signal);
        row.change(share.data());
        // The count is checked first because a signal emitted during the change itself happens
        // before wait() starts, and wait() only catches new emissions.
        QVERIFY(signal.count() == 1 || signal.wait(TestUtils::scaledMs(20000)));
        QVERIFY(row.check(share.data()));
        QCOMPARE(sharingRequests(*_server).size(), row.requests);
    }

    // A share object made locally with id 99, which the server does not have.
    void testDeleteUnknownShare()
    {
        const auto account = AccountFixture::makeAccount(*_server);
        Share share(account, QStringLiteral("99"), QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("Alice"),
            QStringLiteral("/Photos"), Share::TypeUser);
        QSignalSpy error(&share, &Share::serverError);
        QSignalSpy deleted(&share, &Share::shareDeleted);
        share.deleteShare();
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(error.first().at(0).toInt(), 404);
        // A failed delete must not report the share as deleted.
        QCOMPARE(deleted.size(), 0);
    }

    // Folders of the account whose server path holds the shared path look at it again; the
    // innermost one is the folder an encrypted share belongs to.
    void testFoldersHoldingPath()
    {
        // /Photo is a string prefix of /Photos/2024 without holding it, so the photo folder checks
        // that matching goes by whole path segments.
        auto *root = _f->addFolder(QStringLiteral("root"));
        auto *photos = _f->addFolder(QStringLiteral("photos"), QStringLiteral("/Photos"));
        auto *photo = _f->addFolder(QStringLiteral("photo"), QStringLiteral("/Photo"));
        QVERIFY(root && photos && photo);
        // Each folder gets the path relative to its own server path: root sees Photos/2024, while
        // photos and photo see 2024. The records start with the etag "e", as the untouched photo
        // record shows afterwards.
        QVERIFY(root->journalDb().setFileRecord(syncedRecord(QStringLiteral("Photos"), ItemTypeDirectory)));
        QVERIFY(root->journalDb().setFileRecord(syncedRecord(QStringLiteral("Photos/2024"), ItemTypeDirectory)));
        QVERIFY(photos->journalDb().setFileRecord(syncedRecord(QStringLiteral("2024"), ItemTypeDirectory)));
        QVERIFY(photo->journalDb().setFileRecord(syncedRecord(QStringLiteral("2024"), ItemTypeDirectory)));

        // Of the folders holding the path, the innermost one, photos, is chosen. /Other lies only
        // under root, and an account without folders yields no folder.
        QCOMPARE(folderHoldingPath(_f->account, QStringLiteral("/Photos/2024")), photos);
        QCOMPARE(folderHoldingPath(_f->account, QStringLiteral("/Other")), root);
        QCOMPARE(folderHoldingPath(AccountFixture::makeAccount(*_server), QStringLiteral("/Photos")), nullptr);

        TestUtils::LogCapture capture(QStringLiteral("vantory.gui.folder.manager"));
        // Each folder holding the path gets its record's etag set to "_invalid_" and a sync
        // scheduled. Scheduling shows up only in the captured log.
        scheduleRemoteRediscovery(_f->account, QStringLiteral("/Photos/2024"));
        const auto etag = [](Folder *folder, const QString &path) {
            SyncJournalFileRecord rec;
            folder->journalDb().getFileRecord(path, &rec);
            return rec._etag;
        };
        QCOMPARE(etag(root, QStringLiteral("Photos/2024")), QByteArray("_invalid_"));
        QCOMPARE(etag(photos, QStringLiteral("2024")), QByteArray("_invalid_"));
        QCOMPARE(etag(photo, QStringLiteral("2024")), QByteArray("e"));
        // Looks for a "Schedule folder" line that names the folder by its quoted alias.
        const auto scheduled = [&](const char *alias) {
            const auto lines = capture.matching(QStringLiteral("Schedule folder"));
            return std::any_of(lines.cbegin(), lines.cend(), [alias](const auto &line) { return line.message.contains(QLatin1String(alias)); });
        };
        // Scheduling happens later, so the log is polled. Once root and photos appear, photo must
        // still be absent.
        QTRY_VERIFY_WITH_TIMEOUT(scheduled("\"root\"") && scheduled("\"photos\""), TestUtils::scaledMs(20000));
        QVERIFY(!scheduled("\"photo\""));
        // The folders are removed so later tests do not see them under the shared account.
        _f->folderMan->unloadAndDeleteAllFolders();
    }

    // No folder of this account holds /Top, so creation fails at once: the error is checked
    // without waiting, carries code 0, and no request is sent.
    void testEncryptedShareWithoutFolder()
    {
        ShareManager manager(AccountFixture::makeAccount(*_server));
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createE2eeShare(QStringLiteral("/Top"), ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User),
            static_cast<Share::Permissions>(31));
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().at(0).toInt(), 0);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Failed creating share"));
        QCOMPARE(sharingRequests(*_server).size(), 0);
    }

    // The recipient joins the encrypted folder's metadata first; when that fails nothing is
    // posted.
    void testEncryptedShareMetadataFails()
    {
        // The folder top now holds /Top, so the attempt gets past the folder lookup and reaches
        // the metadata step.
        auto *root = _f->addFolder(QStringLiteral("root"));
        auto *top = _f->addFolder(QStringLiteral("top"), QStringLiteral("/Top"));
        QVERIFY(root && top);
        QVERIFY(_server->clearRecordedRequests());
        ShareManager manager(_f->account);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createE2eeShare(QStringLiteral("/Top"), ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User),
            static_cast<Share::Permissions>(31));
        // The error may come during the call or later, so the count is checked before waiting.
        QVERIFY(error.size() == 1 || error.wait(TestUtils::scaledMs(20000)));
        QVERIFY(error.first().at(0).toInt() != 200);
        // No share is posted after the metadata step fails.
        QCOMPARE(_server->recordedRequestsTo("POST", sharesPath).size(), 0);
        _f->folderMan->unloadAndDeleteAllFolders();
    }

    // A reply's passwords stay out of the debug log, as do the values the jobs send and the
    // link's token and address, which open the link to anybody who reads the log.
    void testNoPasswordInLogs()
    {
        TestUtils::LogCapture capture(QString(), true);
        // Turns on debug output for the application's categories, so anything that would leak is
        // actually written. It is turned off again once the calls are done.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.debug=true"));
        const auto account = AccountFixture::makeAccount(*_server);
        ShareManager manager(account);
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        const auto linkPassword = QStringLiteral("Link-Secret-4711");
        const auto userPassword = QStringLiteral("User-Secret-0815");
        manager.createLinkShare(QStringLiteral("/Photos"), {}, linkPassword);
        QVERIFY(linkCreated.wait(TestUtils::scaledMs(20000)));
        // An email share with its own password, so a second password passes through the jobs.
        manager.createShare(QStringLiteral("/Photos"), Share::TypeEmail, QStringLiteral("bob@example.org"), static_cast<Share::Permissions>(1), userPassword);
        QVERIFY(created.wait(TestUtils::scaledMs(20000)));
        const auto share = linkCreated.first().at(0).value<QSharedPointer<LinkShare>>();
        QSignalSpy passwordSet(share.data(), &Share::passwordSet);
        const auto generated = QStringLiteral("Generated-Secret-1234");
        // Changing the password afterwards sends a third secret through a single-change request.
        share->setPassword(generated);
        QVERIFY(passwordSet.wait(TestUtils::scaledMs(20000)));
        manager.fetchShares(QStringLiteral("/Photos"));
        QVERIFY(fetched.wait(TestUtils::scaledMs(20000)));
        QLoggingCategory::setFilterRules(QString());

        // This line proves that debug replies were logged, so the absence checks below are
        // meaningful.
        QVERIFY(capture.contains(QStringLiteral("Shares reply")));
        const auto token = share->getToken();
        QVERIFY(!token.isEmpty());
        // Every password, the token and the full link must be absent from every captured line.
        for (const auto &secret : { linkPassword, userPassword, generated, token, share->getLink().toString() }) {
            QVERIFY2(!capture.contains(secret), qPrintable(secret));
        }
    }
};

// Runs the tests under a core application without GUI.
QTEST_GUILESS_MAIN(TestShareManager)
#include "test_sharemanager.moc"
