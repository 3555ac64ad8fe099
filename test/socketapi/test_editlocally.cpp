// Edit-locally links: parsing, the checks before the server is asked, the verification request
// and its answers, and the job that finds, syncs, locks and opens the file, against the test
// server with the loading dialog and notifications recorded through their seam.

#include "folderfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "integration/editlocallyjob.h"
#include "integration/editlocallymanager.h"
#include "integration/editlocallyverificationjob.h"
#include "integration/traynotices.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {
const QString token128 = QString(QStringLiteral("aB3")).repeated(42) + QStringLiteral("xy");

struct ParseRow
{
    QString link {};
    QString userId {};
    QString relPath {};
    QString token {};
};

struct OpenRow
{
    QString path {};
    bool locking = false; // the server offers file locks
    int lockStatus = 0; // the status the server answers the lock with; 0: its own
    bool lockedBefore = false; // the user's token lock is on the file already
    QString notice {}; // the notification of the lock
};

// Stands in for the desktop's opener of local files; it is called on a worker thread.
class FileOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls() const
    {
        QMutexLocker lock(&_mutex);
        return _urls;
    }
public slots:
    void open(const QUrl &url)
    {
        QMutexLocker lock(&_mutex);
        _urls.append(url);
    }

private:
    mutable QMutex _mutex;
    QList<QUrl> _urls;
};

// What the edit-locally classes showed through the tray.
struct TrayRecord
{
    QStringList calls {};

    TrayRecord()
    {
        TrayNotices::setHandlers({ .openLoadingDialog = [this](const QString &name) { calls.append(QStringLiteral("open:") + name); },
            .closeLoadingDialog = [this] { calls.append(QStringLiteral("close")); },
            .showMessage = [this](const QString &title, const QString &, QSystemTrayIcon::MessageIcon) { calls.append(QStringLiteral("message:") + title); } });
    }
    ~TrayRecord() { TrayNotices::setHandlers({}); }
};
} // namespace
Q_DECLARE_METATYPE(ParseRow)
Q_DECLARE_METATYPE(OpenRow)

class TestEditLocally : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

    // A registry whose account (alice on the test server) the account manager knows.
    struct Setup
    {
        FolderFixture::Fixture f;
        TrayRecord tray;
        FileOpener opener;

        Setup()
        {
            f.connect();
            AccountManager::instance()->addAccount(f.account);
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        }
        ~Setup() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
        QString userId() const { return f.server->user() + QStringLiteral("@127.0.0.1:") + QString::number(f.server->port()); }
        QUrl link(const QString &path, const QString &token) const
        {
            return QUrl(QStringLiteral("ostriva://open/%1/%2?token=%3").arg(userId(), path, token));
        }
        // Hands the link over and waits until its job, or the verification, is over.
        void handle(const QUrl &url)
        {
            auto *manager = EditLocallyManager::instance();
            manager->handleRequest(url);
            TWC_TRY_VERIFY(manager->pendingVerificationCount() == 0 && manager->runningJobCount() == 0);
        }
    };

private slots:
    void initTestCase() { _noKeychain = std::make_unique<AccountFixture::NoKeychain>(); }
    void cleanup() { AccountManager::instance()->shutdown(); }

    void parse_data()
    {
        QTest::addColumn<ParseRow>("row");
        const QString t = QStringLiteral("?token=") + token128;
        QTest::newRow("plain") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h/Documents/Report.odt") + t, .userId = QStringLiteral("alice@h"),
            .relPath = QStringLiteral("Documents/Report.odt"), .token = token128 };
        QTest::newRow("doubled and trailing slashes") << ParseRow { .link = QStringLiteral("ostriva://open//alice@h//Documents///Report.odt/") + t,
            .userId = QStringLiteral("alice@h"), .relPath = QStringLiteral("Documents/Report.odt"), .token = token128 };
        QTest::newRow("only a user id") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h") + t, .userId = {}, .relPath = {}, .token = {} };
        QTest::newRow("no token") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h/a.txt"), .userId = QStringLiteral("alice@h"),
            .relPath = QStringLiteral("a.txt"), .token = {} };
        QTest::newRow("two tokens") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h/a.txt") + t + QStringLiteral("&token=other"),
            .userId = QStringLiteral("alice@h"), .relPath = QStringLiteral("a.txt"), .token = token128 };
        QTest::newRow("%20") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h/My%20Docs/a.txt") + t, .userId = QStringLiteral("alice@h"),
            .relPath = QStringLiteral("My Docs/a.txt"), .token = token128 };
        QTest::newRow("%2F") << ParseRow { .link = QStringLiteral("ostriva://open/alice@h/a%2Fb.txt") + t, .userId = QStringLiteral("alice@h"),
            .relPath = QStringLiteral("a/b.txt"), .token = token128 };
    }

    void parse()
    {
        QFETCH(ParseRow, row);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl::fromUserInput(row.link));
        QCOMPARE(data.userId, row.userId);
        QCOMPARE(data.relPath, row.relPath);
        QCOMPARE(data.token, row.token);
    }

    void checks_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("valid");
        QTest::newRow("128") << token128 << QStringLiteral("a/b.txt") << true;
        QTest::newRow("127") << token128.left(127) << QStringLiteral("a/b.txt") << false;
        QTest::newRow("129") << token128 + QLatin1Char('x') << QStringLiteral("a/b.txt") << false;
        QTest::newRow("hyphen") << token128.left(127) + QLatin1Char('-') << QStringLiteral("a/b.txt") << false;
        QTest::newRow("..") << token128 << QStringLiteral("a/../b.txt") << false;
        QTest::newRow(".") << token128 << QStringLiteral("./b.txt") << false;
        QTest::newRow("a/./b") << token128 << QStringLiteral("a/./b") << false;
    }

    // Each refused link ends in the one generic error, with the dialog closed and no request.
    void checks()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(bool, valid);
        QCOMPARE(EditLocallyVerificationJob::isTokenValid(token) && EditLocallyVerificationJob::isRelPathValid(relPath), valid);
        if (valid) {
            return;
        }
        Setup s;
        TestUtils::LogCapture log;
        const int mark = s.f.server->requestMark();
        s.handle(s.link(relPath, token));
        QCOMPARE(s.tray.calls,
            (QStringList { QStringLiteral("open:"), QStringLiteral("close"), QStringLiteral("message:Could not validate the request to open a file from server.") }));
        QCOMPARE(s.f.server->requestCount("", QStringLiteral("/ocs/"), mark), 0);
        QVERIFY(!log.contains(token));
    }

    void accounts_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("found");
        QTest::newRow("no port") << QStringLiteral("alice@127.0.0.1") << true;
        QTest::newRow("the account's port") << QStringLiteral("alice@127.0.0.1:<port>") << true;
        QTest::newRow(":443") << QStringLiteral("alice@127.0.0.1:443") << false;
        QTest::newRow("another user") << QStringLiteral("bob@127.0.0.1") << false;
    }

    void accounts()
    {
        QFETCH(QString, userId);
        QFETCH(bool, found);
        Setup s;
        const auto state = AccountManager::instance()->accountFromUserId(QString(userId).replace(QStringLiteral("<port>"), QString::number(s.f.server->port())));
        QCOMPARE(state ? state->account() : AccountPtr(), found ? s.f.account : AccountPtr());
    }

    void verification_data()
    {
        QTest::addColumn<int>("fault"); // the answer the server is made to give; 0: its own; -1: dropped
        QTest::addColumn<bool>("verified");
        QTest::newRow("200") << 0 << true;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("404") << 404 << false;
        // The network layer sends a request again after a dropped connection.
        QTest::newRow("dropped once") << -1 << true;
    }

    void verification()
    {
        QFETCH(int, fault);
        QFETCH(bool, verified);
        Setup s;
        s.f.server->makeDir(s.f.server->user(), QStringLiteral("Documents"));
        s.f.server->putFile(s.f.server->user(), QStringLiteral("Documents/Report.odt"), "odt");
        const QString token = s.f.server->issueLocalEditingToken(s.f.server->user(), QStringLiteral("Documents/Report.odt"));
        QCOMPARE(token.size(), 128);
        const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token;
        if (fault > 0) {
            s.f.server->injectStatus("POST", path, fault);
        } else if (fault < 0) {
            s.f.server->injectDrop("POST", path);
        }
        // Every category at every level, the HTTP log's request and reply lines among them.
        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        s.handle(s.link(QStringLiteral("Documents/Report.odt"), token));
        QVERIFY(log.contains(QStringLiteral("openlocaleditor/[redacted]")));
        const auto leaks = log.matching(token);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.value(0).category + QLatin1Char(' ') + leaks.value(0).message));
        const auto posts = s.f.server->recordedRequestsTo("POST", path);
        // A dropped request may be sent again; each carries the same.
        QVERIFY(!posts.isEmpty());
        QCOMPARE(posts.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(posts.first().parameters, QByteArray("path=/Documents%2FReport.odt"));
        // The server's own check of the path item ("/Documents%2FReport.odt") let it through.
        if (fault == 0) {
            QCOMPARE(posts.first().status, 200);
        }
        // Verified, the job starts (and finds no folder here); refused, the generic error.
        QCOMPARE(s.tray.calls.value(2), verified ? QStringLiteral("open:Report.odt") : QStringLiteral("message:Could not validate the request to open a file from server."));
        QCOMPARE(s.tray.calls.mid(0, 2), (QStringList { QStringLiteral("open:"), QStringLiteral("close") }));
    }

    // The server's own check: the token is bound to its user and path.
    void serverTokenCheck()
    {
        Setup s;
        const QString token = s.f.server->issueLocalEditingToken(s.f.server->user(), QStringLiteral("a.txt"));
        s.handle(s.link(QStringLiteral("b.txt"), token));
        QCOMPARE(s.tray.calls.value(2), QStringLiteral("message:Could not validate the request to open a file from server."));
        QCOMPARE(s.f.server->recordedRequestsTo("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token).value(0).status, 403);
    }

    void folderOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("alias"); // empty: none
        QTest::newRow("/Docs") << QStringLiteral("Docs/a.txt") << QStringLiteral("docs");
        QTest::newRow("/Docs2") << QStringLiteral("Docs2/a.txt") << QStringLiteral("docs2");
        QTest::newRow("excluded below /Docs") << QStringLiteral("Docs/Old/a.txt") << QString();
        QTest::newRow("root file") << QStringLiteral("a.txt") << QString();
    }

    void folderOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, alias);
        Setup s;
        auto *docs = s.f.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        s.f.addFolder(QStringLiteral("docs2"), QStringLiteral("/Docs2"));
        docs->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Old/") });
        auto *folder = EditLocallyJob::folderHoldingPath(path, s.f.account->userIdAtHostWithPort());
        QCOMPARE(folder, alias.isEmpty() ? nullptr : s.f.folderMan->folder(alias));
    }

    // The main road: a file of the folder's root and a nested one not yet local are synced,
    // locked with a token lock where the server offers locks, and opened; a lock that fails or
    // was there before is told in a notification and the file is opened all the same.
    void openFile_data()
    {
        QTest::addColumn<OpenRow>("row");
        QTest::newRow("root file") << OpenRow { .path = QStringLiteral("Report.odt") };
        QTest::newRow("nested file, locked") << OpenRow { .path = QStringLiteral("Sub/Deep/Report.odt"), .locking = true,
            .notice = QStringLiteral("message:File Report.odt now locked.") };
        QTest::newRow("lock refused with 423") << OpenRow { .path = QStringLiteral("Report.odt"), .locking = true, .lockStatus = 423,
            .notice = QStringLiteral("message:File Report.odt could not be locked.") };
        QTest::newRow("locked before") << OpenRow { .path = QStringLiteral("Report.odt"), .locking = true, .lockedBefore = true,
            .notice = QStringLiteral("message:File Report.odt already locked.") };
    }

    void openFile()
    {
        QFETCH(OpenRow, row);
        const QString path = row.path;
        const bool locking = row.locking;
        Setup s;
        if (locking) {
            auto capabilities = s.f.server->capabilities();
            auto files = capabilities.value(QLatin1String("files")).toObject();
            files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
            capabilities.insert(QStringLiteral("files"), files);
            s.f.server->setCapabilities(capabilities);
            s.f.account->setCapabilities(s.f.server->capabilities().toVariantMap());
        }
        auto *folder = s.f.addFolder(QStringLiteral("A"));
        const QStringList pieces = path.split(QLatin1Char('/'));
        for (int i = 1; i < pieces.size(); ++i) {
            s.f.server->makeDir(s.f.server->user(), pieces.mid(0, i).join(QLatin1Char('/')));
        }
        s.f.server->putFile(s.f.server->user(), path, "content");
        const QString davPath = QStringLiteral("/remote.php/dav/files/alice/") + path;
        if (row.lockStatus) {
            s.f.server->injectStatus("LOCK", davPath, row.lockStatus);
        }
        if (row.lockedBefore) {
            TestUtils::TestServer::Lock lock;
            lock.owner = s.f.server->user();
            lock.ownerType = 2;
            lock.timeout = 1800;
            QVERIFY(!s.f.server->setLock(s.f.server->user(), path, lock).isEmpty());
        }
        const QString token = s.f.server->issueLocalEditingToken(s.f.server->user(), path);
        const int mark = s.f.server->requestMark();
        s.handle(s.link(path, token));

        const QString local = folder->path() + path;
        QTRY_COMPARE_WITH_TIMEOUT(s.opener.urls(), QList<QUrl> { QUrl::fromLocalFile(local) }, TestUtils::scaledMs(10000));
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("content"));
        const int propfinds = s.f.server->requestCount("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/") + pieces.mid(0, pieces.size() - 1).join(QLatin1Char('/')), mark);
        // The parent's listing, only for a file below the folder's root.
        if (pieces.size() > 1) {
            QVERIFY(propfinds > 0);
        }
        if (locking) {
            const auto locks = s.f.server->recordedRequests("LOCK", davPath);
            QCOMPARE(locks.size(), row.lockedBefore ? 0 : 1);
            if (!row.lockedBefore) {
                QCOMPARE(locks.first().header("X-User-Lock-Type"), QByteArray("2"));
            }
            SyncJournalFileRecord record;
            folder->journalDb().getFileRecord(path, &record);
            QCOMPARE(record._lockstate._locked, row.lockStatus == 0);
            QVERIFY2(s.tray.calls.contains(row.notice), qPrintable(s.tray.calls.join(QLatin1Char('|'))));
        }
        QCOMPARE(s.tray.calls.last(), QStringLiteral("close"));
    }

    // The desktop cannot open the file: the error is shown and reported before `finished`, and
    // the loading dialog is closed once, so that nothing of the job is left for a later one.
    void openFailure()
    {
        Setup s;
        s.f.addFolder(QStringLiteral("A"));
        s.f.server->putFile(s.f.server->user(), QStringLiteral("Report.odt"), "content");
        // A handler the desktop cannot call: the opening fails.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &s.opener, "refuse");
        EditLocallyJob job(s.f.stateRef, QStringLiteral("Report.odt"));
        QStringList ends;
        connect(&job, &EditLocallyJob::error, this, [&ends] { ends.append(QStringLiteral("error")); });
        connect(&job, &EditLocallyJob::finished, this, [&ends] { ends.append(QStringLiteral("finished")); });
        job.startSetup();
        TWC_TRY_VERIFY(ends.contains(QStringLiteral("finished")));
        // What was queued before the end is delivered now.
        QCoreApplication::processEvents();
        QCOMPARE(ends, (QStringList { QStringLiteral("error"), QStringLiteral("finished") }));
        QCOMPARE(s.tray.calls.count(QStringLiteral("close")), 1);
        QCOMPARE(s.tray.calls.first(), QStringLiteral("open:Report.odt"));
        QCOMPARE(s.tray.calls.last(), QStringLiteral("message:Could not open Report.odt"));
        QVERIFY(QFileInfo::exists(s.f.folderMan->folder(QStringLiteral("A"))->path() + QStringLiteral("Report.odt")));
    }

    void endsOnce_data()
    {
        QTest::addColumn<int>("listingStatus"); // what the late listing is answered with; 0: the listing
        QTest::newRow("listing arrives") << 0;
        QTest::newRow("listing fails") << 500;
    }

    // A job ended by its folder's removal does nothing more when the listing it waited for
    // comes in after all.
    void endsOnce()
    {
        QFETCH(int, listingStatus);
        Setup s;
        auto *folder = s.f.addFolder(QStringLiteral("A"));
        s.f.server->makeDir(s.f.server->user(), QStringLiteral("Sub"));
        s.f.server->putFile(s.f.server->user(), QStringLiteral("Sub/a.txt"), "x");
        const QString listing = QStringLiteral("/remote.php/dav/files/alice/Sub");
        TestUtils::TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = listing;
        fault.delayMs = 2000;
        fault.status = listingStatus;
        QVERIFY(s.f.server->injectFault(fault));
        const int mark = s.f.server->requestMark();
        EditLocallyJob job(s.f.stateRef, QStringLiteral("Sub/a.txt"));
        QStringList ends;
        connect(&job, &EditLocallyJob::error, this, [&ends](const QString &message) { ends.append(message); });
        connect(&job, &EditLocallyJob::finished, this, [&ends] { ends.append(QStringLiteral("finished")); });
        QSignalSpy replies(s.f.account->networkAccessManager(), &QNetworkAccessManager::finished);
        job.startSetup();
        QTRY_VERIFY_WITH_TIMEOUT(s.f.server->requestCount("PROPFIND", listing, mark, TestUtils::TestServer::PathMatch::Prefix) > 0, TestUtils::scaledMs(10000));
        replies.clear();
        s.f.folderMan->removeFolder(folder);
        QCOMPARE(ends, QStringList { QStringLiteral("Could not find a file for local editing. Make sure it is not excluded via selective sync.") });
        // The listing's answer, and whatever it queued, is handled.
        QVERIFY(replies.wait(TestUtils::scaledMs(10000)));
        QCoreApplication::processEvents();
        QCOMPARE(ends.size(), 1);
        QCOMPARE(s.tray.calls.count(QStringLiteral("close")), 1);
        QCOMPARE(s.tray.calls.filter(QStringLiteral("message:")).size(), 1);
        QVERIFY(s.opener.urls().isEmpty());
    }

    // A folder that leaves the registry while the job waits for the listing ends it with error A.
    void folderRemovedDuringListing()
    {
        Setup s;
        auto *folder = s.f.addFolder(QStringLiteral("A"));
        s.f.server->makeDir(s.f.server->user(), QStringLiteral("Sub"));
        s.f.server->putFile(s.f.server->user(), QStringLiteral("Sub/a.txt"), "x");
        s.f.server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Sub"), 2000);
        const QString token = s.f.server->issueLocalEditingToken(s.f.server->user(), QStringLiteral("Sub/a.txt"));
        auto *manager = EditLocallyManager::instance();
        manager->handleRequest(s.link(QStringLiteral("Sub/a.txt"), token));
        QTRY_COMPARE_WITH_TIMEOUT(manager->runningJobCount(), 1, TestUtils::scaledMs(10000));
        s.f.folderMan->removeFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(manager->runningJobCount(), 0, TestUtils::scaledMs(10000));
        QVERIFY(s.tray.calls.contains(QStringLiteral("message:Could not find a file for local editing. Make sure it is not excluded via selective sync.")));
        QVERIFY(s.opener.urls().isEmpty());
    }
};

QTEST_MAIN(TestEditLocally)
#include "test_editlocally.moc"
