// The DELETE and MOVE jobs against the loopback test server: the request each sends (verb,
// target, headers) and what the server did with it.

#include "servertestcase.h"

#include "webdav/deletejob.h"
#include "webdav/movejob.h"
#include "testfiles.h"
#include "utility.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace TWC;
using namespace NetworkFixture;

using HeaderMap = QMap<QByteArray, QByteArray>;

namespace {

// One row of testDeleteHeaders: the headers handed to the DeleteJob constructor, the folder token
// and trash-bin flag set on the job afterwards, and the header values the recorded DELETE must
// then carry.
struct DeleteHeaderRow
{
    // Passed as the job's third constructor argument; the rows expect an entry here to replace the
    // job's token header of the same name, but not its trash-bin header.
    HeaderMap headers {};
    // Given to setFolderToken; the rows expect it as the value of "e2e-token", and an empty token
    // to leave that header out.
    QByteArray folderToken {};
    // Given to setSkipTrashbin; when true the rows expect "X-VY-Skip-Trashbin: true", when false
    // the header absent.
    bool skipTrashbin = false;
    // empty value: must be absent
    HeaderMap expected {};
};

// One row of testDeleteOutcome: which constructor builds the job, and the HTTP status and reply
// error the finished slot must see.
struct DeleteOutcomeRow
{
    // When true the job gets a full URL built from davUrl and path; otherwise the path relative to
    // the account's DAV root.
    bool byUrl = false;
    QString path {};
    int status = 0;
    // Kept as int so the table holds a plain value; compared with reply->error() after the same
    // conversion.
    int error = 0;
};

// One row of testMove: the source relative to the user's DAV root, the unencoded target, and the
// status the job must report.
struct MoveRow
{
    QString source {};
    QString target {};
    // as the Destination header must carry it
    QByteArray encodedTarget {};
    // 201 for a new name, 204 where the target existed, 404 for a missing source; at 400 or above
    // the test stops after the header checks.
    int status = 0;
};

} // namespace

// Lets each row struct travel through QTest::addColumn and QFETCH as a single cell, so a data row
// is one designated initialiser.
Q_DECLARE_METATYPE(DeleteHeaderRow)
Q_DECLARE_METATYPE(DeleteOutcomeRow)
Q_DECLARE_METATYPE(MoveRow)

class TestDeleteMoveJobs : public ServerTestCase
{
    Q_OBJECT

    QString serverPath(const QString &relative) const { return _server->userDir() + QLatin1Char('/') + relative; }

    // The server's DAV target for relative with percent-encoding removed, the form both delete
    // tests pass to recordedRequestsTo; the encoded form is checked separately against rawPath.
    QString davPath(const QString &relative) const
    {
        return QUrl::fromPercentEncoding(_server->davTarget({}, relative));
    }

private slots:
    void testDeleteHeaders_data()
    {
        QTest::addColumn<DeleteHeaderRow>("row");

        // All three header names with empty values, so the plain row checks that none of them is
        // sent.
        const HeaderMap noneOfThem{{"e2e-token", {}}, {"X-VY-Skip-Trashbin", {}}, {"If", {}}};
        QTest::newRow("plain") << DeleteHeaderRow{.expected = noneOfThem};
        // Lists e2e-token as empty too, so the row fails if the trash-bin flag also brought the
        // token header along.
        QTest::newRow("permanent")
            << DeleteHeaderRow{.skipTrashbin = true, .expected = {{"X-VY-Skip-Trashbin", "true"}, {"e2e-token", {}}}};
        QTest::newRow("folder token")
            << DeleteHeaderRow{.folderToken = "tok", .expected = {{"e2e-token", "tok"}, {"X-VY-Skip-Trashbin", {}}}};
        QTest::newRow("caller's headers") << DeleteHeaderRow{.headers = {{"If", "(<opaquelocktoken:t>)"}, {"X-A", "1"}},
            .expected = {{"If", "(<opaquelocktoken:t>)"}, {"X-A", "1"}}};
        // The caller's entry of the same name wins over the job's own.
        QTest::newRow("caller replaces the folder token") << DeleteHeaderRow{.headers = {{"e2e-token", "caller"}},
            .folderToken = "tok", .expected = {{"e2e-token", "caller"}}};
        // The opposite of the row above: the job's own trash-bin value replaces a caller's entry
        // of the same name.
        QTest::newRow("trash bin request wins over the caller") << DeleteHeaderRow{
            .headers = {{"X-VY-Skip-Trashbin", "false"}}, .skipTrashbin = true,
            .expected = {{"X-VY-Skip-Trashbin", "true"}}};
    }

    void testDeleteHeaders()
    {
        QFETCH(DeleteHeaderRow, row);
        const auto &headers = row.headers;
        const auto &folderToken = row.folderToken;
        const auto &skipTrashbin = row.skipTrashbin;
        const auto &expected = row.expected;
        // The name holds a blank, so the request target must be encoded; the file exists so the
        // server can answer with success.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/a file.txt"), "x");

        auto job = new DeleteJob(_account, QStringLiteral("dir/a file.txt"), headers);
        job->setFolderToken(folderToken);
        job->setSkipTrashbin(skipTrashbin);
        // Counts finishedSignal emissions; exactly one is expected, however the headers were
        // combined.
        QSignalSpy finished(job, &DeleteJob::finishedSignal);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(finished.count(), 1);

        // Matching by the decoded path finds the request whatever encoding the blank got; the next
        // check pins the raw encoding to the server's own davTarget.
        const auto requests = _server->recordedRequestsTo("DELETE", davPath(QStringLiteral("dir/a file.txt")));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _server->davTarget({}, QStringLiteral("dir/a file.txt")));
        // For each expected header the value must match, and an empty expected value also requires
        // hasHeader to be false, so a header sent present but empty fails the row.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(requests.first().header(it.key()), it.value());
            QCOMPARE(requests.first().hasHeader(it.key()), !it.value().isEmpty());
        }
        QCOMPARE(requests.first().bodyLength, 0);
        // The file is gone from the server's user folder, so the request was carried out and not
        // only sent.
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("dir/a file.txt"))));
    }

    // The receiver reads the outcome from the reply inside its slot.
    void testDeleteOutcome_data()
    {
        QTest::addColumn<DeleteOutcomeRow>("row");

        QTest::newRow("file") << DeleteOutcomeRow{.path = "f.txt", .status = 204, .error = int(QNetworkReply::NoError)};
        QTest::newRow("folder with content, by URL")
            << DeleteOutcomeRow{.byUrl = true, .path = "dir", .status = 204, .error = int(QNetworkReply::NoError)};
        QTest::newRow("missing") << DeleteOutcomeRow{.path = "nothing.txt", .status = 404,
            .error = int(QNetworkReply::ContentNotFoundError)};
    }

    void testDeleteOutcome()
    {
        QFETCH(DeleteOutcomeRow, row);
        const auto &byUrl = row.byUrl;
        const auto &path = row.path;
        const auto &status = row.status;
        const auto &error = row.error;
        // Both files are written in every row, so "dir" is a folder with content; "nothing.txt" is
        // never written and gives 404.
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");

        auto job = byUrl ? new DeleteJob(_account, Utility::concatUrlPath(_account->davUrl(), path), {})
                         : new DeleteJob(_account, path, {});
        // -1 is no status or error any row expects, so a slot that never ran fails the comparisons
        // below.
        int seenStatus = -1;
        int seenError = -1;
        connect(job, &DeleteJob::finishedSignal, this, [&](QNetworkReply *reply) {
            seenStatus = httpStatusOf(reply);
            seenError = reply->error();
        });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(seenStatus, status);
        QCOMPARE(seenError, error);
        // Holds for the missing row as well, where nothing existed to begin with.
        QVERIFY(!QFileInfo::exists(serverPath(path)));
        // A single DELETE per row, also for the folder: its contents are not removed one request
        // at a time.
        QCOMPARE(_server->recordedRequestsTo("DELETE", davPath(path)).size(), 1);
    }

    void testMove_data()
    {
        QTest::addColumn<MoveRow>("row");

        QTest::newRow("rename with a blank") << MoveRow{.source = "dir/f.txt", .target = "dir/new name.txt",
            .encodedTarget = "dir/new%20name.txt", .status = 201};
        QTest::newRow("into a subfolder")
            << MoveRow{.source = "f.txt", .target = "dir/sub/f.txt", .encodedTarget = "dir/sub/f.txt", .status = 201};
        QTest::newRow("folder with content")
            << MoveRow{.source = "dir", .target = "moved", .encodedTarget = "moved", .status = 201};
        // The Destination must percent-encode '#', '?', '%', '&', '+' and the UTF-8 bytes of 'ü'
        // (C3 BC), while '~' stays as it is.
        QTest::newRow("reserved and non-ASCII bytes") << MoveRow{.source = "f.txt", .target = "a#b?c%d&ü+~.txt",
            .encodedTarget = "a%23b%3Fc%25d%26%C3%BC%2B~.txt", .status = 201};
        // dir/f.txt already exists with "old", so the move replaces it and the server answers 204
        // instead of 201.
        QTest::newRow("replaces an existing file")
            << MoveRow{.source = "f.txt", .target = "dir/f.txt", .encodedTarget = "dir/f.txt", .status = 204};
        QTest::newRow("missing source")
            << MoveRow{.source = "nothing.txt", .target = "x.txt", .encodedTarget = "x.txt", .status = 404};
    }

    void testMove()
    {
        QFETCH(MoveRow, row);
        const auto &source = row.source;
        const auto &target = row.target;
        const auto &encodedTarget = row.encodedTarget;
        const auto &status = row.status;
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "old");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");
        // The source's file id from a listing of depth "0"; value(0) yields a default entry where
        // the source is missing, as in the 404 row, which returns before using it.
        const auto idBefore = _server->listEntries({}, source, "0").value(0).properties.value(
            QStringLiteral("{http://tallowin.org/ns}fileid"));

        // The account's DAV path followed by the unencoded target; the Destination check below
        // shows the job encoding it.
        const auto destination = _account->davUrl().path() + target;
        auto job = new MoveJob(_account, source, destination);
        int seenStatus = -1;
        connect(job, &MoveJob::finishedSignal, this,
            [&] { seenStatus = job->httpStatus(); });
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(seenStatus, status);

        const auto requests = _server->recordedRequests("MOVE", QStringLiteral("/"));
        QCOMPARE(requests.size(), 1);
        // The account's DAV path encoded with '/' kept, then the row's encoded target: "dir/new
        // name.txt" becomes that path followed by "dir/new%20name.txt".
        QCOMPARE(requests.first().header("Destination"),
            QUrl::toPercentEncoding(_account->davUrl().path(), "/") + encodedTarget);
        // No Overwrite header is sent, so the server's default applies, which the 204 row relies
        // on to replace dir/f.txt.
        QVERIFY(!requests.first().hasHeader("Overwrite"));
        // A failed move changes nothing on the server, so the existence and id checks would not
        // apply.
        if (status >= 400) {
            return;
        }
        QVERIFY(!QFileInfo::exists(serverPath(source)));
        QVERIFY(QFileInfo::exists(serverPath(target)));
        // The server keeps the moved entry's id.
        QCOMPARE(_server->listEntries({}, target, "0").value(0).properties.value(QStringLiteral("{http://tallowin.org/ns}fileid")),
            idBefore);
    }

    // With a full source URL, the caller's headers go along and may replace the Destination.
    void testMoveByUrlWithHeaders()
    {
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("g.txt"), "g");

        const auto base = _account->davUrl().path();
        // With "Overwrite: F" and g.txt present, the server must refuse with 412 and leave g.txt
        // holding "g".
        auto job = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("f.txt")),
            base + QStringLiteral("g.txt"), {{"Overwrite", "F"}, {"X-Extra", "1"}});
        int seenStatus = -1;
        connect(job, &MoveJob::finishedSignal, this,
            [&] { seenStatus = job->httpStatus(); });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(seenStatus, 412);
        QCOMPARE(TestUtils::readFile(serverPath(QStringLiteral("g.txt"))), QByteArray("g"));

        // The caller's Destination entry replaces the one made from the constructor argument, so
        // f.txt lands at h.txt and g.txt is left as it was.
        auto replaced = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("f.txt")),
            base + QStringLiteral("g.txt"), {{"Destination", (base + QStringLiteral("h.txt")).toUtf8()}});
        replaced->start();
        QVERIFY(waitForDeletion(replaced));
        QVERIFY(QFileInfo::exists(serverPath(QStringLiteral("h.txt"))));
        QCOMPARE(TestUtils::readFile(serverPath(QStringLiteral("g.txt"))), QByteArray("g"));

        const auto requests = _server->recordedRequests("MOVE", QStringLiteral("/"));
        QCOMPARE(requests.size(), 2);
        // The first request carried the caller's extra headers unchanged, Overwrite among them.
        QCOMPARE(requests.first().header("Overwrite"), QByteArray("F"));
        QCOMPARE(requests.first().header("X-Extra"), QByteArray("1"));
        QCOMPARE(requests.last().header("Destination"), (base + QStringLiteral("h.txt")).toUtf8());
    }
};

// Builds a main that runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDeleteMoveJobs)
#include "test_deletemovejobs.moc"
