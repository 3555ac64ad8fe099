/*
 * Tests Account::listRemoteFolder, which lists a remote folder into a QPromise of
 * PlaceholderCreateInfo entries and is reached by name through QMetaObject::invokeMethod.
 * initTestCase builds a tree under A on the test server and a shared journal that already knows
 * B/known.txt, relative to the sync root /A/. The tests check which entries are kept and how their
 * paths are formed, the mount flag against the server version, listings that cannot start or that
 * fail, and a journal that goes away while a listing runs. Log captures count the account's
 * messages for each case.
 */
#include "networkfixture.h"
#include "account/account.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tempfolder.h"
#include "testserver.h"

#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace TWC;

namespace {

// Credentials that are not ready yet (still being fetched).
class PendingCredentials : public NetworkFixture::PasswordCredentials
{
public:
    // Real user and password, but ready() always reports false, so the account must not start a
    // listing with them.
    PendingCredentials()
        : PasswordCredentials(QStringLiteral("alice"), QStringLiteral("x"))
    {
    }
    bool ready() const override { return false; }
};

} // namespace

class TestRemoteFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;
    // Holds the shared journal that most listings read to skip entries already known.
    TestUtils::TempFolder _dir;
    std::unique_ptr<SyncJournalDb> _journal;

    // Lists through the meta-object system, as the placeholder code reaches the slot;
    // `afterStart` runs once the listing has been asked for.
    QList<PlaceholderCreateInfo> list(const AccountPtr &account, const QString &root, const QString &subPath,
        SyncJournalDb *journal = nullptr, const std::function<void()> &afterStart = {})
    {
        // Lives on this function's stack; the waiting below keeps it alive until the slot has
        // finished filling it.
        QPromise<PlaceholderCreateInfo> promise;
        auto future = promise.future();
        // Argument types are spelled with their namespace because invocation by name only works
        // when they match the slot's signature; when it does not match, invoked is false.
        const bool invoked = QMetaObject::invokeMethod(account.data(), "listRemoteFolder",
            Q_ARG(QPromise<TWC::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, root), Q_ARG(QString, subPath),
            Q_ARG(TWC::SyncJournalDb *, journal ? journal : _journal.get()));
        // The call runs the slot directly on this thread, so afterStart runs once the listing has
        // been asked for and before its answer is handled.
        if (invoked && afterStart) {
            afterStart();
        }
        if (!invoked || !NetworkFixture::waitUntil([&future] { return future.isFinished(); })) {
            // A single entry with an impossible path makes any expected-list comparison fail
            // visibly, rather than letting it pass as an empty listing.
            return { PlaceholderCreateInfo { QStringLiteral("<not finished>"), {}, {}, {} } };
        }
        return future.results();
    }

    static QStringList paths(const QList<PlaceholderCreateInfo> &entries)
    {
        QStringList result;
        for (const auto &entry : entries) {
            result << entry.relativePath;
        }
        // Sorted so that comparisons do not depend on the order of the listing.
        result.sort();
        return result;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        const QString user = _server->user();
        QVERIFY(_server->makeDir(user, QStringLiteral("A")));
        QVERIFY(_server->makeDir(user, QStringLiteral("A/B")));
        QVERIFY(_server->makeDir(user, QStringLiteral("A/B/sub")));
        QVERIFY(_server->putFile(user, QStringLiteral("A/B/one.txt"), "12345"));
        QVERIFY(_server->putFile(user, QStringLiteral("A/B/known.txt"), "k"));
        // Given a permission string below that testEntriesBelowTheSyncRoot expects to be skipped
        // as non-readable.
        QVERIFY(_server->putFile(user, QStringLiteral("A/B/secret.txt"), "s"));
        QVERIFY(_server->putFile(user, QStringLiteral("A/top.txt"), "t"));
        QVERIFY(_server->setProperties(user, QStringLiteral("A/B/secret.txt"),
            QJsonObject { { QStringLiteral("tw:permissions"), QStringLiteral("WDNV") } }));

        _journal = _dir.makeJournal();
        SyncJournalFileRecord known;
        // Relative to the sync root /A/, so A/B/known.txt counts as already known and is skipped.
        known._path = "B/known.txt";
        known._type = ItemTypeFile;
        known._etag = "e";
        known._fileId = "00000009ocid";
        known._inode = 9;
        known._modtime = 1700000000;
        QVERIFY(_journal->setFileRecord(known));
    }

    void testEntriesBelowTheSyncRoot()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        // Root "/A/" with subpath "A/B": entries come back relative to the root, such as
        // "B/one.txt".
        const auto entries = list(account, QStringLiteral("/A/"), QStringLiteral("A/B"));

        // The listed folder itself, known and unreadable entries are left out.
        QCOMPARE(paths(entries), (QStringList { QStringLiteral("B/one.txt"), QStringLiteral("B/sub") }));
        // One log line each for the known file, the unreadable file and the started listing.
        QCOMPARE(log.count(QStringLiteral("skip existing item")), 1);
        QCOMPARE(log.count(QStringLiteral("skip non-readable item")), 1);
        QCOMPARE(log.count(QStringLiteral("ls col job started")), 1);

        for (const auto &entry : entries) {
            QCOMPARE(entry.remoteInfo.name, entry.name);
            // The wide name must round-trip to the same name.
            QCOMPARE(QString::fromStdWString(entry.wideName), entry.name);
            if (entry.name == QLatin1String("sub")) {
                QVERIFY(entry.remoteInfo.isDirectory);
                QCOMPARE(entry.remoteInfo.size, 0);
            } else {
                QCOMPARE(entry.name, QStringLiteral("one.txt"));
                QVERIFY(!entry.remoteInfo.isDirectory);
                // 5 is the length of the "12345" content written in initTestCase; folders report
                // size 0.
                QCOMPARE(entry.remoteInfo.size, 5);
                QVERIFY(!entry.remoteInfo.etag.isEmpty());
                QVERIFY(!entry.remoteInfo.fileId.isEmpty());
            }
        }
    }

    void testEntriesOfTheSyncRoot()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        // Listing the root itself gives its direct children.
        QCOMPARE(paths(list(account, QStringLiteral("/A/"), QStringLiteral("A/"))),
            (QStringList { QStringLiteral("B"), QStringLiteral("top.txt") }));
        // A path outside the sync root is taken as it is.
        QCOMPARE(paths(list(account, QStringLiteral("/Other/"), QStringLiteral("A/B/sub"))), QStringList());
        // Under a root the path is not below, the path keeps its "A/" prefix; the empty sub folder
        // gives nothing.
        QCOMPARE(paths(list(account, QStringLiteral("/Other/"), QStringLiteral("A"))),
            (QStringList { QStringLiteral("A/B"), QStringLiteral("A/top.txt") }));
    }

    // Servers that report mount roots have "M" checked against them.
    void testMountedFlag()
    {
        const QString user = _server->user();
        // Permission "GM" together with a null mount-root property on top.txt.
        QVERIFY(_server->setProperties(user, QStringLiteral("A/top.txt"),
            QJsonObject { { QStringLiteral("tw:permissions"), QStringLiteral("GM") },
                { QStringLiteral("vy:is-mount-root"), QJsonValue() } }));
        auto account = NetworkFixture::makeAccount(*_server);

        // Runs a fresh listing of A and returns whether top.txt carries the Mounted permission.
        const auto mountedOf = [&] {
            for (const auto &entry : list(account, QStringLiteral("/A/"), QStringLiteral("A"))) {
                if (entry.name == QLatin1String("top.txt")) {
                    return entry.remoteInfo.remotePerm.hasPermission(RemotePermissions::Mounted);
                }
            }
            return false;
        };
        // With no server version set, M is kept as the permission string gives it.
        QVERIFY(mountedOf());
        account->setServerVersion(QStringLiteral("28.0.3"));
        // 28.0.3 is the first version for which serverHasMountRootProperty holds, per the version
        // tests, so M is now checked against the property and dropped.
        QVERIFY(!mountedOf());
        // Puts top.txt back to plain properties for the later tests.
        QVERIFY(_server->setProperties(user, QStringLiteral("A/top.txt"), QJsonObject {}));
    }

    void testListingThatCannotStart()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        account->setCredentials(new PendingCredentials);
        // Cleared first, so the emptiness check below refers only to this listing.
        QVERIFY(_server->clearRecordedRequests());
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        QCOMPARE(paths(list(account, QStringLiteral("/A/"), QStringLiteral("A/B"))), QStringList());
        QCOMPARE(log.count(QStringLiteral("credentials are not ready")), 1);
        // Not one request reached the server.
        QVERIFY(_server->recordedRequests().isEmpty());
    }

    // The journal belongs to the sync folder, which can be removed while the listing runs: the
    // journal is destroyed, or closed for good while the folder's run winds down. The listing
    // then ends without entries (it can no longer tell the known ones) and never reads it.
    void testJournalGoneWhileListing_data()
    {
        // True destroys the journal; false keeps the object but closes it for removal.
        QTest::addColumn<bool>("destroyed"); // else closed for removal
        QTest::newRow("gone") << true;
        QTest::newRow("closed for removal") << false;
    }

    void testJournalGoneWhileListing()
    {
        QFETCH(bool, destroyed);
        auto account = NetworkFixture::makeAccount(*_server);
        TestUtils::TempFolder dir;
        auto journal = dir.makeJournal();
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        // Runs after the listing has been started and before its answer is handled.
        const auto entries = list(account, QStringLiteral("/A/"), QStringLiteral("A/B"), journal.get(), [&journal, destroyed] {
            if (destroyed) {
                journal.reset();
            } else {
                journal->closeForRemoval();
            }
        });
        QCOMPARE(paths(entries), QStringList());
        // The listing did start; the entries are lost only because the journal went away.
        QCOMPARE(log.count(QStringLiteral("ls col job started")), 1);
        QCOMPARE(log.count(QStringLiteral("the folder's journal is gone")), 1);
    }

    void testListingThatFails()
    {
        auto account = NetworkFixture::makeAccount(*_server);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        // A folder that does not exist on the server yields no entries.
        QCOMPARE(paths(list(account, QStringLiteral("/A/"), QStringLiteral("A/missing"))), QStringList());
        const auto errors = log.matching(QStringLiteral("error"));
        // At least one warning-level line must mention the listing job.
        QVERIFY(std::any_of(errors.cbegin(), errors.cend(), [](const TestUtils::CapturedLine &line) {
            return line.type == QtWarningMsg && line.message.contains(QStringLiteral("ls col job"));
        }));
    }
};

// Supplies a main() with a QCoreApplication; the .moc include is needed for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestRemoteFolder)
#include "test_remotefolder.moc"
