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

class TestDeleteMoveJobs : public ServerTestCase
{
    Q_OBJECT

    QString serverPath(const QString &relative) const { return _server->userDir() + QLatin1Char('/') + relative; }

    QString davPath(const QString &relative) const
    {
        return QUrl::fromPercentEncoding(_server->davTarget({}, relative));
    }

private slots:
    void testDeleteHeaders_data()
    {
        QTest::addColumn<HeaderMap>("headers");
        QTest::addColumn<QByteArray>("folderToken");
        QTest::addColumn<bool>("skipTrashbin");
        QTest::addColumn<HeaderMap>("expected"); // empty value: must be absent

        const HeaderMap noneOfThem{{"e2e-token", {}}, {"X-VY-Skip-Trashbin", {}}, {"If", {}}};
        QTest::newRow("plain") << HeaderMap() << QByteArray() << false << noneOfThem;
        QTest::newRow("permanent") << HeaderMap() << QByteArray() << true
                                   << HeaderMap{{"X-VY-Skip-Trashbin", "true"}, {"e2e-token", {}}};
        QTest::newRow("folder token") << HeaderMap() << QByteArray("tok") << false
                                      << HeaderMap{{"e2e-token", "tok"}, {"X-VY-Skip-Trashbin", {}}};
        QTest::newRow("caller's headers") << HeaderMap{{"If", "(<opaquelocktoken:t>)"}, {"X-A", "1"}} << QByteArray() << false
                                          << HeaderMap{{"If", "(<opaquelocktoken:t>)"}, {"X-A", "1"}};
        // The caller's entry of the same name wins over the job's own.
        QTest::newRow("caller replaces the folder token") << HeaderMap{{"e2e-token", "caller"}} << QByteArray("tok") << false
                                                          << HeaderMap{{"e2e-token", "caller"}};
        QTest::newRow("trash bin request wins over the caller") << HeaderMap{{"X-VY-Skip-Trashbin", "false"}} << QByteArray()
                                                                << true << HeaderMap{{"X-VY-Skip-Trashbin", "true"}};
    }

    void testDeleteHeaders()
    {
        QFETCH(HeaderMap, headers);
        QFETCH(QByteArray, folderToken);
        QFETCH(bool, skipTrashbin);
        QFETCH(HeaderMap, expected);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/a file.txt"), "x");

        auto job = new DeleteJob(_account, QStringLiteral("dir/a file.txt"), headers);
        job->setFolderToken(folderToken);
        job->setSkipTrashbin(skipTrashbin);
        QSignalSpy finished(job, &DeleteJob::finishedSignal);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(finished.count(), 1);

        const auto requests = _server->recordedRequestsTo("DELETE", davPath(QStringLiteral("dir/a file.txt")));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().rawPath, _server->davTarget({}, QStringLiteral("dir/a file.txt")));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(requests.first().header(it.key()), it.value());
            QCOMPARE(requests.first().hasHeader(it.key()), !it.value().isEmpty());
        }
        QCOMPARE(requests.first().bodyLength, 0);
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("dir/a file.txt"))));
    }

    // The receiver reads the outcome from the reply inside its slot.
    void testDeleteOutcome_data()
    {
        QTest::addColumn<bool>("byUrl");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");

        QTest::newRow("file") << false << "f.txt" << 204 << int(QNetworkReply::NoError);
        QTest::newRow("folder with content, by URL") << true << "dir" << 204 << int(QNetworkReply::NoError);
        QTest::newRow("missing") << false << "nothing.txt" << 404 << int(QNetworkReply::ContentNotFoundError);
    }

    void testDeleteOutcome()
    {
        QFETCH(bool, byUrl);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, error);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");

        auto job = byUrl ? new DeleteJob(_account, Utility::concatUrlPath(_account->davUrl(), path), {})
                         : new DeleteJob(_account, path, {});
        int seenStatus = -1;
        int seenError = -1;
        connect(job, &DeleteJob::finishedSignal, this, [&](QNetworkReply *reply) {
            seenStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            seenError = reply->error();
        });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(seenStatus, status);
        QCOMPARE(seenError, error);
        QVERIFY(!QFileInfo::exists(serverPath(path)));
        QCOMPARE(_server->recordedRequestsTo("DELETE", davPath(path)).size(), 1);
    }

    void testMove_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("encodedTarget"); // as the Destination header must carry it
        QTest::addColumn<int>("status");

        QTest::newRow("rename with a blank") << "dir/f.txt" << "dir/new name.txt" << QByteArray("dir/new%20name.txt") << 201;
        QTest::newRow("into a subfolder") << "f.txt" << "dir/sub/f.txt" << QByteArray("dir/sub/f.txt") << 201;
        QTest::newRow("folder with content") << "dir" << "moved" << QByteArray("moved") << 201;
        QTest::newRow("reserved and non-ASCII bytes") << "f.txt" << "a#b?c%d&ü+~.txt"
                                                      << QByteArray("a%23b%3Fc%25d%26%C3%BC%2B~.txt") << 201;
        QTest::newRow("replaces an existing file") << "f.txt" << "dir/f.txt" << QByteArray("dir/f.txt") << 204;
        QTest::newRow("missing source") << "nothing.txt" << "x.txt" << QByteArray("x.txt") << 404;
    }

    void testMove()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QByteArray, encodedTarget);
        QFETCH(int, status);
        TestUtils::writeFile(_server->userDir(), QStringLiteral("f.txt"), "f");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/f.txt"), "old");
        TestUtils::writeFile(_server->userDir(), QStringLiteral("dir/sub/g.txt"), "g");
        const auto idBefore = _server->listEntries({}, source, "0").value(0).properties.value(
            QStringLiteral("{http://tallowin.org/ns}fileid"));

        const auto destination = _account->davUrl().path() + target;
        auto job = new MoveJob(_account, source, destination);
        int seenStatus = -1;
        connect(job, &MoveJob::finishedSignal, this,
            [&] { seenStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(seenStatus, status);

        const auto requests = _server->recordedRequests("MOVE", QStringLiteral("/"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Destination"),
            QUrl::toPercentEncoding(_account->davUrl().path(), "/") + encodedTarget);
        QVERIFY(!requests.first().hasHeader("Overwrite"));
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
        auto job = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("f.txt")),
            base + QStringLiteral("g.txt"), {{"Overwrite", "F"}, {"X-Extra", "1"}});
        int seenStatus = -1;
        connect(job, &MoveJob::finishedSignal, this,
            [&] { seenStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(seenStatus, 412);
        QCOMPARE(TestUtils::readFile(serverPath(QStringLiteral("g.txt"))), QByteArray("g"));

        auto replaced = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), QStringLiteral("f.txt")),
            base + QStringLiteral("g.txt"), {{"Destination", (base + QStringLiteral("h.txt")).toUtf8()}});
        replaced->start();
        QVERIFY(waitForDeletion(replaced));
        QVERIFY(QFileInfo::exists(serverPath(QStringLiteral("h.txt"))));
        QCOMPARE(TestUtils::readFile(serverPath(QStringLiteral("g.txt"))), QByteArray("g"));

        const auto requests = _server->recordedRequests("MOVE", QStringLiteral("/"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().header("Overwrite"), QByteArray("F"));
        QCOMPARE(requests.first().header("X-Extra"), QByteArray("1"));
        QCOMPARE(requests.last().header("Destination"), (base + QStringLiteral("h.txt")).toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestDeleteMoveJobs)
#include "test_deletemovejobs.moc"
