// Another client writes the very name a run is about to upload to or move to, after the
// run's discovery looked and before its propagation gets there. The run must not replace what
// the other client wrote: its request fails on the server's precondition, the item ends
// softly, and the next runs keep both versions (the user's as a conflict copy, or under its
// old name) with both trees and the journal agreeing.

#include "enginerun.h"
#include "rcloneclient.h"
#include "synctestcase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncTree;

namespace {

using ByteMap = QMap<QString, QByteArray>;

// One data row: the starting state and local edits, what the other client writes and how, the
// run's upload settings, and what both trees and the conflict copies must hold once later runs are
// quiet.
struct Race
{
    QStringList synced {};
    QStringList localChanges {};
    ByteMap localFiles {}; // written locally too, with the time 1700000500
    // What the other client writes between discovery and propagation: files by path
    // (a path ending in "/" is a folder).
    ByteMap written {};
    bool byRclone = false; // else by direct WebDAV requests
    bool chunkingNg = false; // the server offers the upload-folder protocol
    qint64 chunkSize = 100 * 1024 * 1024; // the run's initial chunk size
    QString item {}; // the item that meets the other client's version
    // Compared with SyncTree::diff against the server tree after runUntilQuiet.
    QStringList expectedServer {};
    QStringList expectedLocal {}; // without conflict copies
    // Empty for the move rows, where a refused move leaves the file under its old name and no copy
    // is made.
    QStringList conflictCopies {}; // their contents, sorted
};


// Makes the parent folders first, then writes the data; it fails when either step fails or fewer
// bytes than data.size() are written, and empty data succeeds as a zero-byte write.
bool writeFile(const QString &path, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        return false;
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// Registers Race with the meta-type system so that addColumn<Race> and QFETCH can carry a whole
// row as one value.
Q_DECLARE_METATYPE(Race)

class TestSyncEngineRacingWriter : public TestUtils::SyncTestCase
{
    Q_OBJECT

    // The other client's writes; an error text, empty on success.
    QString writeAsOtherClient(const Race &race)
    {
        auto &server = _fixture->server();
        // The rclone path mirrors the written entries in a temporary folder and copies that
        // folder's root onto the server's root in one go; the other path sends one WebDAV request
        // per entry.
        if (race.byRclone) {
            // Removed when this branch returns, after the copy has finished.
            QTemporaryDir source;
            for (auto it = race.written.cbegin(); it != race.written.cend(); ++it) {
                if (!writeFile(source.filePath(it.key()), it.value())) {
                    return QStringLiteral("cannot write ") + it.key();
                }
            }
            TestUtils::RcloneClient other(server);
            // On failure the reason is the client's error text followed by its captured output.
            if (!other.startCopy(source.path(), QString()) || !other.waitForFinished()) {
                return other.errorString() + QString::fromUtf8(other.output());
            }
            return {};
        }
        for (auto it = race.written.cbegin(); it != race.written.cend(); ++it) {
            // QMap iterates keys in sorted order, so a folder such as "B/" comes before "B/y.txt"
            // (a prefix sorts first) and MKCOL runs before the PUT into it.
            const bool folder = it.key().endsWith(QLatin1Char('/'));
            const auto answer = server.davRequest(folder ? "MKCOL" : "PUT", server.user(), it.key(), it.value());
            // 201 (created) and 204 (replaced) both count; any other status stops at once with the
            // path, the status and the response body.
            if (answer.status != 201 && answer.status != 204) {
                return QStringLiteral("%1 %2: %3").arg(it.key()).arg(answer.status).arg(QString::fromUtf8(answer.body));
            }
        }
        return {};
    }

private slots:
    void writtenBetweenDiscoveryAndPropagation_data()
    {
        QTest::addColumn<Race>("race");

        // 70000 bytes is more than four times the 16384-byte initial chunk size the chunked rows
        // set, so those uploads cannot go in one piece.
        const auto big = [](char seed) { return SyncTree::patternData(seed, 70000); };

        // The other client rewrites the file the user edited; after the failed upload, the user's
        // content is expected only in a conflict copy.
        QTest::newRow("edited file, rewritten by the other client")
            << Race{.synced = {"doc.txt=base"},
                   .localChanges = {"doc.txt=mine@1700000500"},
                   .written = {{"doc.txt", "theirs"}},
                   .byRclone = true,
                   .item = "doc.txt",
                   .expectedServer = {"doc.txt=theirs"},
                   .expectedLocal = {"doc.txt=theirs"},
                   .conflictCopies = {"mine"}};
        QTest::newRow("new file, made by the other client under the same name")
            << Race{.synced = {"c.txt=c"},
                   .localChanges = {"A/n.txt=mine@1700000500"},
                   .written = {{"A/n.txt", "theirs"}},
                   .byRclone = true,
                   .item = "A/n.txt",
                   .expectedServer = {"c.txt=c", "A/n.txt=theirs"},
                   .expectedLocal = {"c.txt=c", "A/n.txt=theirs"},
                   .conflictCopies = {"mine"}};
        // With localFiles and no byRclone, the file is written directly with its timestamp and the
        // other client's write goes through a direct PUT.
        QTest::newRow("edited file in old-protocol chunks")
            << Race{.synced = {"doc.bin=base"},
                   .localFiles = {{"doc.bin", big('m')}},
                   .written = {{"doc.bin", "theirs"}},
                   .chunkSize = 16384,
                   .item = "doc.bin",
                   .expectedServer = {"doc.bin=theirs"},
                   .expectedLocal = {"doc.bin=theirs"},
                   .conflictCopies = {SyncTree::contentText(big('m'))}};
        QTest::newRow("new file in old-protocol chunks")
            << Race{.synced = {"c.txt=c"},
                   .localFiles = {{"n.bin", big('m')}},
                   .written = {{"n.bin", "theirs"}},
                   .chunkSize = 16384,
                   .item = "n.bin",
                   .expectedServer = {"c.txt=c", "n.bin=theirs"},
                   .expectedLocal = {"c.txt=c", "n.bin=theirs"},
                   .conflictCopies = {SyncTree::contentText(big('m'))}};
        // chunkingNg makes the server offer the upload-folder protocol, so the 412 must come from
        // the final step of that protocol rather than from a plain PUT.
        QTest::newRow("edited file through an upload folder")
            << Race{.synced = {"doc.bin=base"},
                   .localFiles = {{"doc.bin", big('m')}},
                   .written = {{"doc.bin", "theirs"}},
                   .byRclone = true,
                   .chunkingNg = true,
                   .chunkSize = 16384,
                   .item = "doc.bin",
                   .expectedServer = {"doc.bin=theirs"},
                   .expectedLocal = {"doc.bin=theirs"},
                   .conflictCopies = {SyncTree::contentText(big('m'))}};
        QTest::newRow("new file through an upload folder")
            << Race{.synced = {"c.txt=c"},
                   .localFiles = {{"n.bin", big('m')}},
                   .written = {{"n.bin", "theirs"}},
                   .chunkingNg = true,
                   .chunkSize = 16384,
                   .item = "n.bin",
                   .expectedServer = {"c.txt=c", "n.bin=theirs"},
                   .expectedLocal = {"c.txt=c", "n.bin=theirs"},
                   .conflictCopies = {SyncTree::contentText(big('m'))}};
        // A refused move leaves the user's file under its old name, beside the other one.
        QTest::newRow("file renamed onto a name the other client took")
            << Race{.synced = {"a.txt=a", "c.txt=c"},
                   .localChanges = {"a.txt -> b.txt"},
                   .written = {{"b.txt", "theirs"}},
                   .item = "b.txt",
                   .expectedServer = {"a.txt=a", "b.txt=theirs", "c.txt=c"},
                   .expectedLocal = {"a.txt=a", "b.txt=theirs", "c.txt=c"}};
        // The other client makes B and a file inside it; the local A -> B move must then fail on
        // B.
        QTest::newRow("folder renamed onto a folder the other client made")
            << Race{.synced = {"A/x.txt=x"},
                   .localChanges = {"A -> B"},
                   .written = {{"B/", {}}, {"B/y.txt", "theirs"}},
                   .item = "B",
                   .expectedServer = {"A/x.txt=x", "B/y.txt=theirs"},
                   .expectedLocal = {"A/x.txt=x", "B/y.txt=theirs"}};
    }

    void writtenBetweenDiscoveryAndPropagation()
    {
        QFETCH(Race, race);
        // Only the rclone rows depend on the external tool; the others run without it.
        if (race.byRclone && !TestUtils::RcloneClient::available()) {
            QSKIP("rclone is not installed");
        }
        auto &f = *_fixture;
        if (race.chunkingNg) {
            // Adds the dav chunking "1.0" capability before any run, so the first discovery
            // already sees it.
            QVERIFY(f.mergeServerCapabilities({{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}}));
        }
        QVERIFY2(f.setSynced(race.synced) && f.changeLocal(race.localChanges), qPrintable(f.errorString()));
        // Written after changeLocal, with the fixed time given on the Race field.
        for (auto it = race.localFiles.cbegin(); it != race.localFiles.cend(); ++it) {
            QVERIFY2(f.localWrite(it.key(), it.value(), 1700000500), qPrintable(f.errorString()));
        }

        EngineRun engine(f);
        // The chunk size must be set before the first run, because its uploads are the ones that
        // meet the other client's writes.
        auto options = engine.engine().syncOptions();
        options.initialChunkSize = race.chunkSize;
        engine.engine().setSyncOptions(options);
        // A sentinel text: if the signal never fires, the test fails with it instead of passing on
        // an empty string.
        QString otherClientError = QStringLiteral("the other client never wrote");
        QObject::connect(&engine.engine(), &SyncEngine::aboutToPropagate, &engine.engine(),
            [&](const SyncFileItemVector &) {
                // Writes only once: after the first call the text is empty or an error that lacks
                // the sentinel's prefix, so later propagations, including those of later runs,
                // write nothing.
                if (otherClientError.startsWith(QLatin1String("the other client never"))) {
                    otherClientError = writeAsOtherClient(race);
                }
            });

        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(otherClientError, QString());
        const auto met = first.completedItem(race.item);
        QVERIFY2(met, qPrintable(first.changes().join(QLatin1Char('\n'))));
        // A precondition failure (412) must end the item softly and ask for a follow-up run at
        // once rather than as a hard error.
        QCOMPARE(met->_status, SyncFileItem::SoftError);
        QCOMPARE(met->_httpErrorCode, 412);
        QCOMPARE(first.followUp, SyncEngine::FollowUpNow);
        // Nothing the other client wrote was replaced.
        const auto serverAfterFirst = SyncTree::parse(f.serverTree());
        for (auto it = race.written.cbegin(); it != race.written.cend(); ++it) {
            // Folder keys are skipped; they have no data to compare.
            if (!it.key().endsWith(QLatin1Char('/'))) {
                QCOMPARE(serverAfterFirst.entries().value(it.key()).data, it.value());
            }
        }

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(SyncTree::diff(f.serverTree(), race.expectedServer), QString());
        QStringList local = f.localTree();
        // takeConflictCopies removes the copies from the local list and returns their contents
        // sorted, so the rest can be compared without them.
        QCOMPARE(SyncTree::takeConflictCopies(local), race.conflictCopies);
        QCOMPARE(SyncTree::diff(local, race.expectedLocal), QString());
        // The journal must agree with both trees, not just hold no errors.
        QCOMPARE(f.checkJournal(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineRacingWriter)
#include "test_syncengineracingwriter.moc"
