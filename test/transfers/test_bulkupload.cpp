// Whole sync runs with a server that takes uploads in bulk: small new and changed files go in
// few multi-file requests, the others as before. A file the server did not confirm as stored
// is never reported as uploaded nor recorded in the journal, whatever went wrong with the
// request; it ends softly and the next run sends it on its own. A bulk upload replaces on the
// server only the version discovery saw.

#include "enginerun.h"
#include "synctestcase.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncFixture;
using TestUtils::SyncTree;
using TestUtils::TestServer;

namespace {

const QString bulkPath = QStringLiteral("/remote.php/dav/bulk");
const QString davFiles = QStringLiteral("/remote.php/dav/files/alice/");

QString statusName(SyncFileItem::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(status));
}

// A bulk request that does not bring its files home.
struct FailedRequestRow
{
    TestServer::Fault fault {}; // on the bulk request; its body names every file as stored
    QJsonObject control {}; // PUT /control/bulkupload: the server stores, then answers so
    QStringList unconfirmed {}; // the files that end softly
    QStringList storedAnyway {}; // of those, the files the server has after the failed run
};

// A local change whose bulk upload meets a server that changed since discovery.
struct ConditionRow
{
    QStringList synced {};
    QStringList localChanges {};
    QStringList serverChangesAfterDiscovery {};
    int ifMatchParts = 0; // parts that carry the condition
    int ifNoneMatchParts = 0;
    QString refused {};
    QStringList serverAfter {}; // after the refused run
    QStringList expected {}; // in the end, without conflict copies
    QStringList conflictCopies {};
};

} // namespace

Q_DECLARE_METATYPE(FailedRequestRow)
Q_DECLARE_METATYPE(ConditionRow)

class TestBulkUpload : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QJsonObject bulkControl(const QByteArray &verb, const QJsonObject &body = {})
    {
        auto &server = _fixture->server();
        const auto result = server.request(verb, "/control/bulkupload", QJsonDocument(body).toJson(QJsonDocument::Compact),
            { { "X-Control-Token", server.controlToken() }, { "Content-Type", "application/json" } });
        return result.status == 200 ? QJsonDocument::fromJson(result.body).object() : QJsonObject();
    }

    // The capability, as the account reads it from the server.
    bool offerBulk()
    {
        return _fixture->mergeServerCapabilities({ { QStringLiteral("dav"), QJsonObject{ { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });
    }

    // The X-File-Path of every part, one list per bulk request.
    QList<QStringList> bulkRequests()
    {
        QList<QStringList> out;
        const auto requests = bulkControl("GET").value(QStringLiteral("requests")).toArray();
        for (const auto &request : requests) {
            QStringList paths;
            for (const auto &path : request.toArray()) {
                paths << path.toString();
            }
            out << paths;
        }
        return out;
    }

    QStringList puts() const
    {
        QStringList paths;
        for (const auto &request : _fixture->server().recordedRequests("PUT", davFiles)) {
            paths << request.path.mid(davFiles.size());
        }
        paths.sort();
        return paths;
    }

    // How often each file was reported, and the files not reported Success.
    static QMap<QString, int> reportCounts(const EngineRun::Result &result)
    {
        QMap<QString, int> counts;
        for (const auto &item : result.completed) {
            if (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE && !item->isDirectory()) {
                ++counts[item->_file];
            }
        }
        return counts;
    }

    static QStringList failedFiles(const EngineRun::Result &result)
    {
        QStringList files;
        for (const auto &item : result.completed) {
            if (item->_status != SyncFileItem::Success && item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE) {
                files << item->_file;
            }
        }
        files.sort();
        return files;
    }

    // checkJournal() of the files after a run that uploaded into a new folder: the folder's
    // record takes the server's ETag from the next run's listing.
    QString checkFileRecords()
    {
        QStringList problems = _fixture->checkJournal().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        problems.removeIf([this](const QString &line) {
            const auto path = line.mid(15).section(QLatin1Char(':'), 0, 0);
            return QFileInfo(_fixture->localPath(path)).isDir();
        });
        return problems.join(QLatin1Char('\n'));
    }

    // checkFileRecords() of a run after which `unrecorded` must have no record (also where
    // the server has the file).
    QString checkJournalWithout(const QStringList &unrecorded)
    {
        QStringList problems = checkFileRecords().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const auto &path : unrecorded) {
            problems.removeAll(QStringLiteral("no record      ") + path);
            if (_fixture->journalRecord(path).isValid()) {
                problems << QStringLiteral("recorded       ") + path;
            }
        }
        return problems.join(QLatin1Char('\n'));
    }

    static QStringList files(const QString &prefix, int count, const QString &suffix = {})
    {
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            lines << QStringLiteral("%1%2.txt=content %2%3@1700000100").arg(prefix).arg(i, 2, 10, QLatin1Char('0')).arg(suffix);
        }
        return lines;
    }

private slots:
    // Many small new files go in one request, each with a condition that the name is still
    // free; a large one and a folder go as before. The next run has nothing to do.
    void manySmallFilesInOneRequest()
    {
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        QVERIFY2(f.changeLocal(files(QStringLiteral("A/n"), 20) + files(QStringLiteral("m"), 10)), qPrintable(f.errorString()));
        const QByteArray large(300 * 1024, 'L');
        QVERIFY2(f.localWrite(QStringLiteral("A/large.bin"), large, 1700000100), qPrintable(f.errorString()));

        EngineRun engine(f);
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(failedFiles(result), QStringList());
        const auto requests = bulkRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().size(), 30);
        QVERIFY(requests.first().contains(QStringLiteral("/A/n07.txt")));
        QCOMPARE(puts(), QStringList{ QStringLiteral("A/large.bin") });
        const auto bulk = f.server().recordedRequestsTo("POST", bulkPath);
        QCOMPARE(bulk.size(), 1);
        QVERIFY(bulk.first().bodyKept);
        QCOMPARE(bulk.first().body.count("\r\nIf-None-Match: *\r\n"), 30);
        QCOMPARE(bulk.first().body.count("\r\nIf-Match:"), 0);
        for (const auto &[file, count] : reportCounts(result).asKeyValueRange()) {
            QVERIFY2(count == 1, qPrintable(file));
        }
        QCOMPARE(SyncTree::diff(f.serverTree(), f.localTree()), QString());
        QCOMPARE(checkFileRecords(), QString());

        QVERIFY(f.server().clearRecordedRequests());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.server().recordedRequests("POST", QStringLiteral("/")).size(), 0);
        QCOMPARE(f.checkSidesEqual(), QString());
        QCOMPARE(f.checkJournal(), QString());
    }

    // The server refuses one file of a request: only that file is reported, once, as failed,
    // and has no record; the next run sends it alone, by itself, and all is in step.
    void oneFailedFileRetriedAlone()
    {
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        const auto tree = files(QStringLiteral("f"), 10);
        QVERIFY2(f.changeLocal(tree), qPrintable(f.errorString()));
        QVERIFY(!bulkControl("PUT", { { "fail", QJsonObject{ { "/f05.txt", "Injected refusal" } } } }).isEmpty());

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(failedFiles(first), QStringList{ QStringLiteral("f05.txt") });
        const auto refused = first.completedItem(QStringLiteral("f05.txt"));
        QCOMPARE(refused->_errorString, QStringLiteral("Injected refusal"));
        const auto counts = reportCounts(first);
        QCOMPARE(counts.size(), 10);
        for (const auto &[file, count] : counts.asKeyValueRange()) {
            QVERIFY2(count == 1, qPrintable(file));
        }
        QCOMPARE(bulkRequests().size(), 1);
        QStringList server = tree;
        server.removeAt(5);
        QCOMPARE(SyncTree::diff(f.serverTree(), server), QString());
        QCOMPARE(SyncTree::diff(f.localTree(), tree), QString());
        QCOMPARE(checkJournalWithout({ QStringLiteral("f05.txt") }), QString());

        QVERIFY(!bulkControl("PUT", { { "fail", QJsonObject() } }).isEmpty());
        QVERIFY(f.server().clearRecordedRequests());
        const auto second = engine.run();
        QVERIFY(second.finished && second.success);
        QCOMPARE(f.server().recordedRequestsTo("POST", bulkPath).size(), 0);
        QCOMPARE(puts(), QStringList{ QStringLiteral("f05.txt") });
        QCOMPARE(f.checkSynced(tree), QString());
        QCOMPARE(engine.runUntilQuiet(), QString());
    }

    // More files than one request takes go in several, each file in exactly one of them; a
    // file refused in the first does not stop the others.
    void severalRequests()
    {
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        QStringList tree;
        for (int i = 0; i < 130; ++i) {
            tree << QStringLiteral("F/%1.txt=%1@1700000100").arg(i, 3, 10, QLatin1Char('0'));
        }
        QVERIFY2(f.changeLocal(tree), qPrintable(f.errorString()));
        QVERIFY(!bulkControl("PUT", { { "fail", QJsonObject{ { "/F/007.txt", "Injected refusal" } } } }).isEmpty());

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(failedFiles(first), QStringList{ QStringLiteral("F/007.txt") });
        const auto requests = bulkRequests();
        // The second goes while the first travels: they may arrive in either order.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(std::max(requests.at(0).size(), requests.at(1).size()), 100);
        QCOMPARE(std::min(requests.at(0).size(), requests.at(1).size()), 30);
        QSet<QString> sent;
        for (const auto &request : requests) {
            for (const auto &path : request) {
                QVERIFY2(!sent.contains(path), qPrintable(path));
                sent.insert(path);
            }
        }
        QCOMPARE(sent.size(), 130);
        QCOMPARE(reportCounts(first).size(), 130);
        QCOMPARE(checkJournalWithout({ QStringLiteral("F/007.txt") }), QString());

        QVERIFY(!bulkControl("PUT", { { "fail", QJsonObject() } }).isEmpty());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(tree), QString());
    }

    // A request takes files until their bytes pass the run's largest chunk size, not the
    // chunk size a single upload starts with: 70 files of 90,000 bytes with a largest chunk
    // of 5,000,000 bytes go in a request of 56 (the last one taken carries it past the
    // limit) and one of 14.
    void batchBytesFollowTheLargestChunkSize()
    {
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        const QByteArray content(90000, 'b');
        QStringList tree;
        for (int i = 0; i < 70; ++i) {
            const auto name = QStringLiteral("B/%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY2(f.localWrite(name, content, 1700000100), qPrintable(f.errorString()));
            tree << name + QLatin1Char('=') + QString::fromLatin1(content) + QStringLiteral("@1700000100");
        }
        EngineRun engine(f);
        auto options = engine.engine().syncOptions();
        options.initialChunkSize = 1000 * 1000;
        options.setMaxChunkSize(5000 * 1000);
        QCOMPARE(options.maxChunkSize(), 5000 * 1000);
        engine.engine().setSyncOptions(options);

        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        auto sizes = QList<qsizetype>();
        for (const auto &request : bulkRequests()) {
            sizes << request.size();
        }
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<qsizetype>{ 14, 56 }));
        QCOMPARE(puts(), QStringList());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(tree), QString());
    }

    // However the request fails, no file of it counts as uploaded unless the server's
    // answer of success names it as stored with an ETag; the next run, without bulk for
    // those files, ends with both sides equal.
    void failedRequest_data()
    {
        QTest::addColumn<FailedRequestRow>("row");
        const QStringList all{ QStringLiteral("b0.txt"), QStringLiteral("b1.txt"), QStringLiteral("b2.txt") };

        // Whatever the body says: every file named as stored, with an ETag.
        QJsonObject claims;
        for (const auto &file : all) {
            claims.insert(QLatin1Char('/') + file,
                QJsonObject{ { "error", false }, { "etag", "claimed" }, { "fileid", "00000099claimed" }, { "permissions", "RGDNVW" } });
        }
        const auto claimBody = QJsonDocument(claims).toJson(QJsonDocument::Compact);
        const TestServer::Headers json{ { "Content-Type", "application/json" } };

        TestServer::Fault drop;
        drop.method = "POST";
        drop.path = bulkPath;
        drop.count = -1;
        drop.drop = true;
        QTest::newRow("dropped connection") << FailedRequestRow{ .fault = drop, .unconfirmed = all };

        auto serverError = drop;
        serverError.drop = false;
        serverError.status = 500;
        serverError.body = claimBody;
        serverError.headers = json;
        QTest::newRow("an error status with a body that claims success") << FailedRequestRow{ .fault = serverError, .unconfirmed = all };

        auto notJson = serverError;
        notJson.status = 200;
        notJson.body = "<html>Gateway says hello</html>";
        notJson.headers = { { "Content-Type", "text/html" } };
        QTest::newRow("an answer that cannot be read") << FailedRequestRow{ .fault = notJson, .unconfirmed = all };

        QTest::newRow("a file left out of the answer") << FailedRequestRow{
            .control = { { "omit", QJsonArray{ "/b1.txt" } } },
            .unconfirmed = { QStringLiteral("b1.txt") },
            .storedAnyway = { QStringLiteral("b1.txt") } };
        QTest::newRow("a file answered without an ETag") << FailedRequestRow{
            .control = { { "noEtag", QJsonArray{ "/b2.txt" } } },
            .unconfirmed = { QStringLiteral("b2.txt") },
            .storedAnyway = { QStringLiteral("b2.txt") } };
    }

    void failedRequest()
    {
        QFETCH(FailedRequestRow, row);
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        const QStringList tree{ "b0.txt=zero@1700000100", "b1.txt=one@1700000100", "b2.txt=two@1700000100" };
        QVERIFY2(f.changeLocal(tree), qPrintable(f.errorString()));
        if (!row.fault.path.isEmpty()) {
            QVERIFY(f.server().injectFault(row.fault));
        }
        if (!row.control.isEmpty()) {
            QVERIFY(!bulkControl("PUT", row.control).isEmpty());
        }

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        QVERIFY(!f.server().recordedRequestsTo("POST", bulkPath).isEmpty());
        for (const auto &file : std::as_const(row.unconfirmed)) {
            const auto item = first.completedItem(file);
            QVERIFY2(item, qPrintable(file));
            QCOMPARE(statusName(item->_status), statusName(SyncFileItem::SoftError));
            QVERIFY(!item->_errorString.isEmpty());
        }
        QCOMPARE(failedFiles(first), row.unconfirmed);
        for (const auto &[file, count] : reportCounts(first).asKeyValueRange()) {
            QVERIFY2(count == 1, qPrintable(file));
        }
        QStringList server;
        for (const auto &line : tree) {
            const auto file = line.section(QLatin1Char('='), 0, 0);
            if (!row.unconfirmed.contains(file) || row.storedAnyway.contains(file)) {
                server << line;
            }
        }
        QCOMPARE(SyncTree::diff(f.serverTree(), server), QString());
        QCOMPARE(SyncTree::diff(f.localTree(), tree), QString());
        QCOMPARE(checkJournalWithout(row.unconfirmed), QString());

        QVERIFY(f.server().resetFaults());
        QVERIFY(!bulkControl("PUT", { { "omit", QJsonArray() }, { "noEtag", QJsonArray() } }).isEmpty());
        QVERIFY(f.server().clearRecordedRequests());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.server().recordedRequestsTo("POST", bulkPath).size(), 0);
        QCOMPARE(f.checkSynced(tree), QString());
    }

    // The server's version changed between discovery and the upload: the part's condition
    // fails, the server keeps its version, the local one survives as a conflict copy.
    void conditionalOnWhatDiscoverySaw_data()
    {
        QTest::addColumn<ConditionRow>("row");
        QTest::newRow("changed file") << ConditionRow{
            .synced = { "doc.txt=base", "other.txt=o" },
            .localChanges = { "doc.txt=mine@1700000500", "other.txt=o2@1700000500" },
            .serverChangesAfterDiscovery = { "doc.txt=theirs@1700000300" },
            .ifMatchParts = 2,
            .refused = QStringLiteral("doc.txt"),
            .serverAfter = { "doc.txt=theirs", "other.txt=o2" },
            .expected = { "doc.txt=theirs", "other.txt=o2" },
            .conflictCopies = { "mine" } };
        QTest::newRow("new file whose name was taken meanwhile") << ConditionRow{
            .synced = { "other.txt=o" },
            .localChanges = { "doc.txt=mine@1700000500", "other.txt=o2@1700000500" },
            .serverChangesAfterDiscovery = { "doc.txt=theirs@1700000300" },
            .ifMatchParts = 1,
            .ifNoneMatchParts = 1,
            .refused = QStringLiteral("doc.txt"),
            .serverAfter = { "doc.txt=theirs", "other.txt=o2" },
            .expected = { "doc.txt=theirs", "other.txt=o2" },
            .conflictCopies = { "mine" } };
    }

    void conditionalOnWhatDiscoverySaw()
    {
        QFETCH(ConditionRow, row);
        auto &f = *_fixture;
        QVERIFY(offerBulk());
        QVERIFY2(f.setSynced(row.synced) && f.changeLocal(row.localChanges), qPrintable(f.errorString()));
        const auto syncedRecord = f.journalRecord(row.refused);

        EngineRun engine(f);
        bool changed = false;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(), [&](const SyncFileItemVector &) {
            if (!changed) {
                changed = true;
                QVERIFY(f.changeServer(row.serverChangesAfterDiscovery));
            }
        });
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY(changed);
        QCOMPARE(failedFiles(first), QStringList{ row.refused });
        const auto bulk = f.server().recordedRequestsTo("POST", bulkPath);
        QCOMPARE(bulk.size(), 1);
        QCOMPARE(bulk.first().body.count("\r\nIf-Match:"), row.ifMatchParts);
        QCOMPARE(bulk.first().body.count("\r\nIf-None-Match: *\r\n"), row.ifNoneMatchParts);
        if (syncedRecord.isValid()) {
            QVERIFY(bulk.first().body.contains("If-Match: \"" + syncedRecord._etag + '"'));
        }
        QCOMPARE(SyncTree::diff(f.serverTree(), row.serverAfter), QString());
        // The refused file keeps the record of what was synced (or none); the other one is
        // recorded as the server now has it.
        QCOMPARE(f.journalRecord(row.refused)._etag, syncedRecord._etag);
        QCOMPARE(f.journalRecord(QStringLiteral("other.txt"))._etag, f.serverEntry(QStringLiteral("other.txt")).etag);

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), row.expected), QString());
        QStringList local = f.localTree();
        QCOMPARE(SyncTree::takeConflictCopies(local), row.conflictCopies);
        QCOMPARE(SyncTree::diff(local, row.expected), QString());
        QCOMPARE(f.checkJournal(), QString());
    }
};

QTEST_GUILESS_MAIN(TestBulkUpload)
#include "test_bulkupload.moc"
