// The share API jobs: every operation as the server received it (method, path, parameters),
// and the sharee search.

#include "accountfixture.h"
#include "filedetails/ocsshareejob.h"
#include "filedetails/ocssharejob.h"
#include "sharingfixture.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using namespace TWC;
using namespace SharingFixture;

namespace {

struct JobRow
{
    // Builds the job for the given account and makes the call under test. The signals are
    // connected only after this returns, so the reply must arrive later through the event loop,
    // where the timed wait in testOperations picks it up.
    std::function<OcsJob *(AccountPtr)> start {};
    QByteArray method {};
    QString path {}; // below the endpoint
    QMap<QString, QString> parameters {};
    // Rows that leave this unset expect `stored` to stay an invalid QVariant. That holds for jobs
    // that emit no shareJobFinished, and for jobs whose value carries nothing.
    QVariant stored {}; // the value an update carries back
};

// Wraps a call on a fresh OcsShareJob into a `start` function, so each row only names the method
// and its arguments. The job is handed back as its OcsJob base.
template <typename Operation>
std::function<OcsJob *(AccountPtr)> shareJob(Operation operation)
{
    // The operation is captured by value because the row, and this lambda with it, outlives
    // testOperations_data and the locals that the operation captured.
    return [operation](AccountPtr account) {
        auto job = new OcsShareJob(std::move(account));
        operation(job);
        return job;
    };
}

using Params = QMap<QString, QString>;

} // namespace

// Needed so the struct can be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(JobRow)

class TestShareJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

private slots:
    // Test mode keeps QStandardPaths away from the user's real locations. The server knows two
    // users, and the createShare row sends to the second one, bob.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestServer>(QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // Runs before every row, so each job meets the same state: a fresh server, /Photos and the
    // link share whose id the single-share rows use.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->makeDir(_server->user(), QStringLiteral("Photos")));
        // Share 1, a link, for the operations on one share.
        QVERIFY(createShareOnServer(*_server, "path=%2FPhotos&shareType=3"));
        // Clearing here leaves the job's own request as the only recorded one, which the size
        // check of one relies on.
        QVERIFY(_server->clearRecordedRequests());
    }

    void cleanupTestCase() { _server.reset(); }

    void testOperations_data()
    {
        QTest::addColumn<JobRow>("row");
        const auto path = QStringLiteral("/Photos");
        const auto id = QStringLiteral("1");

        // The caller passes only subfiles, yet reshares=true is expected as well, so the job adds
        // it on its own alongside the path.
        QTest::newRow("getShares") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->getShares(path, { { QStringLiteral("subfiles"), QStringLiteral("false") } }); }),
            .method = "GET", .parameters = Params { { "path", path }, { "reshares", "true" }, { "subfiles", "false" } } };
        // An extra "path" entry overrides the path argument. The expected map holds only /Missing,
        // not both values.
        QTest::newRow("getShares: another path replaces the first") << JobRow {
            .start = shareJob([=](OcsShareJob *j) { j->getShares(path, { { QStringLiteral("path"), QStringLiteral("/Missing") } }); }),
            .method = "GET", .parameters = Params { { "path", "/Missing" }, { "reshares", "true" } } };
        QTest::newRow("getSharedWithMe") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->getSharedWithMe(path); }),
            .method = "GET", .parameters = Params { { "path", path }, { "shared_with_me", "true" } } };
        // Deleting sends no parameters. The id travels in the path, so the expected map is empty
        // and the request goes to the endpoint plus "/1".
        QTest::newRow("deleteShare") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->deleteShare(id); }), .method = "DELETE", .path = "/1" };
        QTest::newRow("setExpireDate") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setExpireDate(id, QDate(2031, 1, 31)); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "expireDate", "2031-01-31" } }, .stored = QDate(2031, 1, 31) };
        // An invalid QDate is sent as an empty expireDate. The stored value is a QVariant holding
        // a null QDate, which is not the same as an empty QVariant.
        QTest::newRow("setExpireDate: none") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setExpireDate(id, QDate()); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "expireDate", "" } }, .stored = QDate() };
        // The plus sign, space and ampersand check the encoding. In form encoding "+" reads as a
        // space and "&" splits parameters, so the server must still record the literal text.
        QTest::newRow("setPassword") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setPassword(id, QStringLiteral("a+b &c")); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "password", "a+b &c" } }, .stored = QStringLiteral("a+b &c") };
        // A non-ASCII note checks that the text reaches the server unchanged.
        QTest::newRow("setNote") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setNote(id, QStringLiteral("für dich")); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "note", "für dich" } }, .stored = QStringLiteral("für dich") };
        QTest::newRow("setName") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setName(id, QStringLiteral("n")); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "name", "n" } }, .stored = QStringLiteral("n") };
        QTest::newRow("setLabel") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setLabel(id, QStringLiteral("Team")); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "label", "Team" } }, .stored = QStringLiteral("Team") };
        // 31 is binary 11111, all five low permission bits set. It is sent as the decimal text
        // "31" and carried back as the int 31.
        QTest::newRow("setPermissions: all five") << JobRow {
            .start = shareJob([=](OcsShareJob *j) { j->setPermissions(id, static_cast<Share::Permissions>(31)); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "permissions", "31" } }, .stored = 31 };
        // Booleans go out as the words "true" and "false", not as digits.
        QTest::newRow("setHideDownload") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setHideDownload(id, true); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "hideDownload", "true" } }, .stored = true };
        QTest::newRow("setPublicUpload") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->setPublicUpload(id, false); }),
            .method = "PUT", .path = "/1", .parameters = Params { { "publicUpload", "false" } }, .stored = false };
        // An empty name and password are left out of the request entirely rather than sent as
        // empty values.
        QTest::newRow("createLinkShare: no name, no password") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->createLinkShare(path, {}, {}); }),
            .method = "POST", .parameters = Params { { "path", path }, { "shareType", "3" } } };
        QTest::newRow("createLinkShare") << JobRow { .start = shareJob([=](OcsShareJob *j) { j->createLinkShare(path, QStringLiteral("n"), QStringLiteral("pw")); }),
            .method = "POST", .parameters = Params { { "path", path }, { "shareType", "3" }, { "name", "n" }, { "password", "pw" } } };
        // This differs from a plain link share only by the added permissions=4.
        QTest::newRow("createSecureFileDropLinkShare") << JobRow {
            .start = shareJob([=](OcsShareJob *j) { j->createSecureFileDropLinkShare(path, {}, {}); }),
            .method = "POST", .parameters = Params { { "path", path }, { "shareType", "3" }, { "permissions", "4" } } };
        // The permissions given (17 = 16 + 1) are passed through untouched. TypeUser goes out as
        // shareType 0.
        QTest::newRow("createShare carries its permissions") << JobRow {
            .start = shareJob([=](OcsShareJob *j) { j->createShare(path, Share::TypeUser, QStringLiteral("bob"), static_cast<Share::Permissions>(17)); }),
            .method = "POST", .parameters = Params { { "path", path }, { "shareType", "0" }, { "shareWith", "bob" }, { "permissions", "17" } } };
        // The sharee job is not an OcsShareJob, so the qobject_cast in testOperations fails for it
        // and `stored` stays invalid, as this row expects.
        QTest::newRow("getSharees") << JobRow {
            .start = [](AccountPtr account) {
                auto job = new OcsShareeJob(std::move(account));
                // The arguments map in order to search, itemType, page, perPage and lookup. The
                // space in "bo b" checks the encoding.
                job->getSharees(QStringLiteral("bo b"), QStringLiteral("folder"), 1, 50, true);
                return static_cast<OcsJob *>(job);
            },
            .method = "GET",
            .parameters = Params { { "search", "bo b" }, { "itemType", "folder" }, { "page", "1" }, { "perPage", "50" }, { "lookup", "true" } } };
    }

    void testOperations()
    {
        QFETCH(JobRow, row);
        // A fresh account per row, pointed at the shared test server.
        const auto account = AccountFixture::makeAccount(*_server);

        QVariant stored;
        int finishedCount = 0;
        int errors = 0;
        auto job = row.start(account);
        // Errors are counted so the wait also ends when the job fails, and then the error check
        // reports it instead of a timeout.
        connect(job, &OcsJob::ocsError, this, [&] { ++errors; });
        connect(job, &OcsJob::jobFinished, this, [&] { ++finishedCount; });
        if (auto shareJob = qobject_cast<OcsShareJob *>(job)) {
            connect(shareJob, &OcsShareJob::shareJobFinished, this, [&](const QJsonDocument &, const QVariant &value) { stored = value; });
        }
        // Waits until either signal has fired once, with a timeout scaled for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount + errors, 1, TestUtils::scaledMs(20000));
        QCOMPARE(errors, 0);

        // Only the sharee row is a GET carrying "search", so it alone goes to the sharees
        // endpoint. All others go to the shares endpoint plus the row's path, for example "/1".
        const auto endpoint = row.method == "GET" && row.parameters.contains(QStringLiteral("search")) ? shareesPath : sharesPath;
        const auto requests = _server->recordedRequestsTo(row.method, endpoint + row.path);
        QCOMPARE(requests.size(), 1);
        // The whole parameter map is compared, so an extra or missing parameter fails the row, not
        // just a wrong value.
        QCOMPARE(sentParameters(requests.first()), row.parameters);
        QCOMPARE(stored, row.stored);
    }
};

// A core application without GUI is enough, because the jobs only need an event loop and
// networking.
QTEST_GUILESS_MAIN(TestShareJobs)
#include "test_sharejobs.moc"
