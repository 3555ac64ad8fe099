// The discovery phase alone against the test server, a real local folder and a real journal:
// each row sets up the three sides, changes them with a few steps and compares every item
// discovery emits with the expected lines ("path[ -> target] INSTRUCTION direction type").

#include "synctestcase.h"
#include "discoveryrun.h"
#include "discoverysteps.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using TestUtils::SyncFixture;

namespace {

// The synced starting point of most rows, as "path=content" entries: two files and a nested folder
// B in A, one file in C and one at the top; every expected line below refers to these paths.
const QStringList baseTree{ QStringLiteral("A/a1.txt=one"), QStringLiteral("A/a2.txt=two"),
    QStringLiteral("A/B/b1.txt=bee"), QStringLiteral("C/c1.txt=sea"), QStringLiteral("top.txt=top") };

} // namespace

// Runs discovery alone over the fixture that the SyncTestCase base holds as _fixture; each test
// brings server, local folder and journal into one synced state, alters them, then reads the
// emitted items, the phase's scheduling fields or the journal.
class TestDiscovery : public TestUtils::SyncTestCase
{
    Q_OBJECT

    void prepare(const QStringList &synced, const QStringList &steps)
    {
        // setSynced makes the three sides agree on the list, and the steps then run in the given
        // order, so a later step sees what an earlier one did. A failed QVERIFY2 here returns from
        // prepare only, which is why callers check QTest::currentTestFailed before running
        // discovery.
        QVERIFY2(_fixture->setSynced(synced), qPrintable(_fixture->errorString()));
        for (const auto &step : steps) {
            QVERIFY2(DiscoveryTest::applyStep(*_fixture, step), qPrintable(step + QStringLiteral(": ") + _fixture->errorString()));
        }
    }

private slots:
    // Each row lists its steps and every line discovery must emit; the lines may appear in any
    // order, because testItems sorts them before comparing.
    void testItems_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        // An untouched tree gives no line at all; testProcessingLine shows that unchanged entries
        // are still emitted as items, so items without an instruction give no line.
        QTest::newRow("in sync") << QStringList{} << QStringList{};
        // One side changed.
        QTest::newRow("server new file") << QStringList{ "sw A/new.txt=fresh@1600000000" }
                                         << QStringList{ "A UPDATE_METADATA Down Directory", "A/new.txt NEW Down File" };
        // Server-side changes also list the parent folder as UPDATE_METADATA Down; the local-side
        // rows further down have no such parent line.
        QTest::newRow("server changed file") << QStringList{ "sw A/a1.txt=changed" }
                                             << QStringList{ "A UPDATE_METADATA Down Directory", "A/a1.txt SYNC Down File" };
        QTest::newRow("server deleted file") << QStringList{ "srm C/c1.txt" } << QStringList{ "C UPDATE_METADATA Down Directory", "C/c1.txt REMOVE Down File" };
        // A folder removed on the server yields one REMOVE item for each entry under it, not a
        // single item for the folder.
        QTest::newRow("server deleted folder") << QStringList{ "srm A" }
                                               << QStringList{ "A REMOVE Down Directory", "A/B REMOVE Down Directory",
                                                      "A/B/b1.txt REMOVE Down File", "A/a1.txt REMOVE Down File",
                                                      "A/a2.txt REMOVE Down File" };
        // Each new folder is an item of its own; no parent line appears for the top of the tree,
        // as with the top-level rename further down.
        QTest::newRow("server nested folders")
            << QStringList{ "sw N/x.txt=x@1600000000", "sw N/M/y.txt=y@1600000000" }
            << QStringList{ "N NEW Down Directory", "N/M NEW Down Directory", "N/M/y.txt NEW Down File",
                   "N/x.txt NEW Down File" };
        // Local changes, unlike server ones, bring no UPDATE_METADATA line for the parent folder.
        QTest::newRow("local new file") << QStringList{ "lw C/new.txt=mine" } << QStringList{ "C/new.txt NEW Up File" };
        QTest::newRow("local changed file") << QStringList{ "lw top.txt=edited" } << QStringList{ "top.txt SYNC Up File" };
        QTest::newRow("local deleted file") << QStringList{ "lrm A/a2.txt" } << QStringList{ "A/a2.txt REMOVE Up File" };
        // As on the server, a locally removed folder gives a REMOVE item for each entry under it.
        QTest::newRow("local deleted folder") << QStringList{ "lrm A/B" }
                                              << QStringList{ "A/B REMOVE Up Directory", "A/B/b1.txt REMOVE Up File" };
        QTest::newRow("local nested folders") << QStringList{ "lw L/K/k.txt=k" }
                                              << QStringList{ "L NEW Up Directory", "L/K NEW Up Directory",
                                                     "L/K/k.txt NEW Up File" };
        // Both sides.
        QTest::newRow("both changed") << QStringList{ "sw top.txt=theirs", "lw top.txt=ours!" }
                                      << QStringList{ "top.txt CONFLICT None File" };
        // Removed on both sides leaves nothing to do, so there is no line.
        QTest::newRow("both deleted") << QStringList{ "srm top.txt", "lrm top.txt" } << QStringList{};
        // A changed file wins over a deletion on the other side: here it comes back down as NEW,
        // and in the next row it goes up as NEW.
        QTest::newRow("server changed, local deleted") << QStringList{ "sw C/c1.txt=newer", "lrm C/c1.txt" }
                                                       << QStringList{ "C UPDATE_METADATA Down Directory", "C/c1.txt NEW Down File" };
        QTest::newRow("local changed, server deleted") << QStringList{ "srm C/c1.txt", "lw C/c1.txt=kept" }
                                                       << QStringList{ "C UPDATE_METADATA Down Directory", "C/c1.txt NEW Up File" };
        // The server sends a checksum and this client never uploaded the file: a conflict,
        // even for equal content, since discovery reads no file content here.
        QTest::newRow("both new, same content and time")
            << QStringList{ "sw same.txt=equal@1600000000", "lw same.txt=equal@1600000000" }
            << QStringList{ "same.txt CONFLICT None File" };
        // Different content and different times still give one CONFLICT item, with direction None.
        QTest::newRow("both new, different") << QStringList{ "sw new.txt=server@1600000000", "lw new.txt=local@1600000100" }
                                             << QStringList{ "new.txt CONFLICT None File" };
        // Type changes.
        // A new entry inside a folder the other side deleted keeps the folders above it.
        QTest::newRow("server deleted folder, local new file inside")
            << QStringList{ "srm A", "lw A/B/new.txt=mine" }
            << QStringList{ "A NEW Up Directory", "A/B NEW Up Directory", "A/B/b1.txt REMOVE Down File",
                   "A/B/new.txt NEW Up File", "A/a1.txt REMOVE Down File", "A/a2.txt REMOVE Down File" };
        // The locally removed folder is recreated from the server because a new file arrived in
        // it, while the old file inside is still removed on the server (REMOVE Up).
        QTest::newRow("local deleted folder, server new file inside")
            << QStringList{ "lrm A/B", "sw A/B/new.txt=fresh@1600000000" }
            << QStringList{ "A UPDATE_METADATA Down Directory", "A/B NEW Down Directory",
                   "A/B/b1.txt REMOVE Up File", "A/B/new.txt NEW Down File" };
        // A removal and a new folder at the same path merge into one TYPE_CHANGE item rather than
        // a REMOVE and a NEW.
        QTest::newRow("server file became folder") << QStringList{ "srm top.txt", "sw top.txt/in.txt=x@1600000000" }
                                                   << QStringList{ "top.txt TYPE_CHANGE Down Directory",
                                                          "top.txt/in.txt NEW Down File" };
        QTest::newRow("local file became folder") << QStringList{ "lrm top.txt", "lw top.txt/in.txt=x" }
                                                  << QStringList{ "top.txt TYPE_CHANGE Up Directory",
                                                         "top.txt/in.txt NEW Up File" };
        // Server renames keep the file id. Entries below a renamed folder are reported under
        // their new path and move with it; their original path stays on the item.
        QTest::newRow("server rename file") << QStringList{ "smv top.txt renamed.txt" }
                                            << QStringList{ "top.txt -> renamed.txt RENAME Down File" };
        // A move between folders lists both parents, A and C, as UPDATE_METADATA Down beside the
        // RENAME item, whose line shows source -> target.
        QTest::newRow("server move file") << QStringList{ "smv A/a1.txt C/a1.txt" }
                                          << QStringList{ "A UPDATE_METADATA Down Directory", "A/a1.txt -> C/a1.txt RENAME Down File",
                                                 "C UPDATE_METADATA Down Directory" };
        // Each child is a RENAME item of its own, and because it is reported under its new path,
        // its line shows that path on both sides of the arrow.
        QTest::newRow("server rename folder") << QStringList{ "smv A Z" }
                                              << QStringList{ "A -> Z RENAME Down Directory",
                                                     "Z/B -> Z/B RENAME Down Directory",
                                                     "Z/B/b1.txt -> Z/B/b1.txt RENAME Down File",
                                                     "Z/a1.txt -> Z/a1.txt RENAME Down File",
                                                     "Z/a2.txt -> Z/a2.txt RENAME Down File" };
        // A local edit of the source stops the rename: the new name is downloaded as a new file
        // and the edited old one is uploaded as new.
        QTest::newRow("server rename, local changed source")
            << QStringList{ "smv top.txt renamed.txt", "lw top.txt=local edit" }
            << QStringList{ "renamed.txt NEW Down File", "top.txt NEW Up File" };
        // A matching file id with other content is no rename: other.txt arrives as NEW and top.txt
        // gets only UPDATE_METADATA.
        QTest::newRow("server file id reused by other content")
            << QStringList{ "sw other.txt=something else@1600000000", "jfileid top.txt other.txt" }
            << QStringList{ "other.txt NEW Down File", "top.txt UPDATE_METADATA Down File" };
        // Local renames keep the inode.
        QTest::newRow("local rename file") << QStringList{ "lmv top.txt renamed.txt" }
                                           << QStringList{ "top.txt -> renamed.txt RENAME Up File" };
        // Unlike the server move above, a local move brings no parent lines.
        QTest::newRow("local move file") << QStringList{ "lmv A/a1.txt C/a1.txt" }
                                         << QStringList{ "A/a1.txt -> C/a1.txt RENAME Up File" };
        QTest::newRow("local rename folder") << QStringList{ "lmv A Z" }
                                             << QStringList{ "A -> Z RENAME Up Directory",
                                                    "Z/B -> Z/B RENAME Up Directory",
                                                    "Z/B/b1.txt -> Z/B/b1.txt RENAME Up File",
                                                    "Z/a1.txt -> Z/a1.txt RENAME Up File",
                                                    "Z/a2.txt -> Z/a2.txt RENAME Up File" };
        // Changed content stops a local rename too: the new name goes up as new and the old one is
        // removed on the server.
        QTest::newRow("local rename with changed content") << QStringList{ "lmv top.txt renamed.txt", "lw renamed.txt=different" }
                                                           << QStringList{ "renamed.txt NEW Up File",
                                                                  "top.txt REMOVE Up File" };
        // An inode reused by a file of another size is not taken as a rename: a NEW and a REMOVE
        // take its place.
        QTest::newRow("local inode reused by another file")
            << QStringList{ "lrm top.txt", "lw other.txt=unrelated and longer", "jinode top.txt other.txt" }
            << QStringList{ "other.txt NEW Up File", "top.txt REMOVE Up File" };
        // While the source still exists the new file is no rename target: copy.txt goes up as NEW
        // and top.txt stays, with only UPDATE_METADATA.
        QTest::newRow("local copy keeps the source") << QStringList{ "lw copy.txt=top@1700000000", "jinode top.txt copy.txt" }
                                                     << QStringList{ "copy.txt NEW Up File", "top.txt UPDATE_METADATA Down File" };
    }

    void testItems()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        prepare(baseTree, steps);
        // prepare reports failures through QVERIFY, which leaves prepare only; returning here
        // keeps discovery from running on a half-built tree.
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        expected.sort();
        // Sorting expected lets each row list lines in any order; joining both lists with " // "
        // turns a mismatch into two single-line strings that are easy to compare.
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
    }

    // Entries whose data discovery does not take as they come: times out of range, server
    // entries that lack data, an e-mail file whose content did not change.
    void testItemChecks_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("errors"); // "path|part of its error text"

        // The text begins with "|" so that appending it to a path gives the "path|part of its
        // error text" form of the errors column.
        const QString badTime = QStringLiteral("|Cannot sync due to invalid modification time");
        // 4354819200: 2108-01-01, beyond the 32 bits of an unsigned time.
        QTest::newRow("server file dated 1970") << QStringList{ "sw C/zero.txt=z@0" }
                                                << QStringList{ "C UPDATE_METADATA Down Directory", "C/zero.txt ERROR Down File" }
                                                << QStringList{ "C/zero.txt" + badTime };
        // Beside a time too late for 32 bits, a time of 0 (the row above) is refused as well, for
        // server and local files alike.
        QTest::newRow("server file dated after 2106")
            << QStringList{ "sw A/a1.txt=late@4354819200" }
            << QStringList{ "A UPDATE_METADATA Down Directory", "A/a1.txt ERROR Down File" }
            << QStringList{ "A/a1.txt" + badTime };
        // The server would list the time back, and the download side refuse it on every run.
        QTest::newRow("new local file dated after 2106") << QStringList{ "lw late.txt=l@4354819200" }
                                                         << QStringList{ "late.txt ERROR Up File" }
                                                         << QStringList{ "late.txt" + badTime };
        QTest::newRow("new local file dated 1970") << QStringList{ "lw zero.txt=z@0" }
                                                   << QStringList{ "zero.txt ERROR Up File" }
                                                   << QStringList{ "zero.txt" + badTime };
        // The content grew, so the file would have to go up with its bad time: an ERROR item. In
        // the next row the size stays and no error is raised.
        QTest::newRow("changed local file dated after 2106") << QStringList{ "lw top.txt=longer@4354819200" }
                                                             << QStringList{ "top.txt ERROR Up File" }
                                                             << QStringList{ "top.txt" + badTime };
        // Same size: the journal's time goes back onto the file instead.
        QTest::newRow("local file re-dated after 2106") << QStringList{ "lw top.txt=top@4354819200" }
                                                        << QStringList{ "top.txt UPDATE_METADATA Down File" } << QStringList{};
        // A folder with the same time raises no error: it goes up as NEW, and so does the file in
        // it.
        QTest::newRow("new local folder dated after 2106") << QStringList{ "lw L/l.txt=l", "ltouch L 4354819200" }
                                                           << QStringList{ "L NEW Up Directory", "L/l.txt NEW Up File" }
                                                           << QStringList{};

        // Each error below is this text after "File" or "Folder", according to the entry's type.
        const QString missing = QStringLiteral(" is not accessible on the server.");
        // Each row takes one property away from a server entry, which then becomes an ERROR item
        // with direction None instead of being synced.
        QTest::newRow("server file without file id") << QStringList{ "sw new.txt=n@1600000000", "sprop new.txt tw:id" }
                                                     << QStringList{ "new.txt ERROR None File" }
                                                     << QStringList{ "new.txt|File" + missing };
        // Even a file the journal already knows is refused when its permissions are missing.
        QTest::newRow("known server file without permissions")
            << QStringList{ "sprop top.txt tw:permissions" } << QStringList{ "top.txt ERROR None File" }
            << QStringList{ "top.txt|File" + missing };
        QTest::newRow("server file without size") << QStringList{ "sw new.txt=n@1600000000", "sprop new.txt getcontentlength" }
                                                  << QStringList{ "new.txt ERROR None File" }
                                                  << QStringList{ "new.txt|File" + missing };
        QTest::newRow("server folder without ETag") << QStringList{ "smkdir N", "sprop N getetag" }
                                                    << QStringList{ "N ERROR None Directory" }
                                                    << QStringList{ "N|Folder" + missing };

        // The content is read only for e-mail files of unchanged size.
        QTest::newRow("e-mail file re-dated, same content") << QStringList{ "lw Mail.EML=hello@1700000100" }
                                                            << QStringList{ "Mail.EML UPDATE_METADATA Up File" } << QStringList{};
        // Both e-mail rows keep the size ("hello" and "jello" have five letters each), so the
        // content decides: equal gives UPDATE_METADATA Up, different gives SYNC Up.
        QTest::newRow("e-mail file changed, same size") << QStringList{ "lw Mail.EML=jello@1700000100" }
                                                        << QStringList{ "Mail.EML SYNC Up File" } << QStringList{};
        // The same re-dating of a non-e-mail file is a SYNC, since its content is not read.
        QTest::newRow("other file re-dated, same content") << QStringList{ "lw Mail.txt=hello@1700000100" }
                                                           << QStringList{ "Mail.txt SYNC Up File" } << QStringList{};
    }

    void testItemChecks()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, errors);
        // The two mail files join the base tree so that the rows can re-date them against a known
        // synced state.
        prepare(baseTree + QStringList{ "Mail.EML=hello", "Mail.txt=hello" }, steps);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
        // Each entry splits at "|" into a path and a text fragment; the item at that path must
        // exist and its error string must contain the fragment.
        for (const auto &error : std::as_const(errors)) {
            const auto parts = error.split(QLatin1Char('|'));
            const auto item = result.item(parts.at(0));
            QVERIFY2(item, qPrintable(parts.at(0)));
            QVERIFY2(item->_errorString.contains(parts.at(1)), qPrintable(item->_errorString));
        }
    }

    void testLockSchedulesAnotherRun_data()
    {
        QTest::addColumn<qint64>("lockedAgo"); // seconds before the run
        QTest::addColumn<int>("timeout"); // seconds; 0: the lock never ends
        QTest::addColumn<qint64>("delay"); // the run asked for after so many seconds; -1: none

        // 160 - 100 leaves 60 seconds of the lock; the run is asked for 61 seconds later.
        QTest::newRow("ends in a minute") << qint64(100) << 160 << qint64(61);
        // 160 - 158 leaves 2 seconds, yet the delay asked for is 5: the check at the end accepts
        // nothing below 5 seconds.
        QTest::newRow("about to end") << qint64(158) << 160 << qint64(5);
        // A timeout of 0 never runs out, so no run is scheduled for the file.
        QTest::newRow("never ends") << qint64(10) << 0 << qint64(-1);
    }

    // A file another user locked is looked at again once the lock has run out.
    void testLockSchedulesAnotherRun()
    {
        QFETCH(qint64, lockedAgo);
        QFETCH(int, timeout);
        QFETCH(qint64, delay);
        prepare(baseTree, {});
        QVERIFY(_fixture->mergeServerCapabilities({ { "files", QJsonObject{ { "locking", "1.0" } } } }));
        TestUtils::TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        // The lock's start is set back from the current time, so by the run roughly lockedAgo
        // seconds of it have passed.
        lock.time = QDateTime::currentSecsSinceEpoch() - lockedAgo;
        lock.timeout = timeout;
        // A non-empty return from setLock is taken as the lock having been set.
        QVERIFY(!_fixture->server().setLock(_fixture->user(), QStringLiteral("A/a1.txt"), lock).isEmpty());

        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        const auto &scheduled = result.phase->filesNeedingScheduledSync;
        // With no delay expected, the file must not be in the schedule at all.
        if (delay < 0) {
            QVERIFY(!scheduled.contains(QStringLiteral("A/a1.txt")));
            return;
        }
        QVERIFY(result.phase->anotherSyncNeeded);
        QVERIFY(scheduled.contains(QStringLiteral("A/a1.txt")));
        // The clock moves on between the lock and the run.
        const auto asked = scheduled.value(QStringLiteral("A/a1.txt"));
        // The accepted range allows up to three seconds between setting the lock and the run, and
        // never goes below 5: for the 61-second row asked must lie in 58..61, for the 5-second row
        // it must be exactly 5.
        QVERIFY2(asked <= delay && asked >= std::max<qint64>(5, delay - 3), qPrintable(QString::number(asked)));
    }

    // A lock the journal still holds but the server dropped cancels the run scheduled for it.
    void testUnlockUnschedules()
    {
        prepare(baseTree, {});
        QVERIFY(_fixture->mergeServerCapabilities({ { "files", QJsonObject{ { "locking", "1.0" } } } }));
        // Only the journal is marked locked; the server holds no lock on top.txt, which is the
        // mismatch the run must notice.
        QVERIFY(_fixture->journalAlter(QStringLiteral("top.txt"),
            [](SyncJournalFileRecord &record) { record._lockstate._locked = true; }));
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        // The file is listed for unscheduling, and nothing is scheduled.
        QCOMPARE(result.phase->filesToUnschedule, QStringList{ QStringLiteral("top.txt") });
        QVERIFY(result.phase->filesNeedingScheduledSync.isEmpty());
    }

    void testServerRenameDoesNotDownload()
    {
        prepare(baseTree, { "smv A/a1.txt C/moved.txt" });
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(result.finished);
        const auto item = result.item(QStringLiteral("A/a1.txt"));
        QVERIFY(item);
        QCOMPARE(item->_originalFile, QStringLiteral("A/a1.txt"));
        QCOMPARE(item->_renameTarget, QStringLiteral("C/moved.txt"));
        // The item carries the inode the journal recorded, and the phase maps the old path to the
        // new one in serverRenames, so the rename can be applied to the local file already there.
        QCOMPARE(item->_inode, _fixture->journalRecord(QStringLiteral("A/a1.txt"))._inode);
        QCOMPARE(result.phase->serverRenames.value(QStringLiteral("A/a1.txt")), QStringLiteral("C/moved.txt"));
    }

    void testProcessingLine_data()
    {
        QTest::addColumn<bool>("debugLog");
        QTest::newRow("info log") << false;
        QTest::newRow("debug log") << true;
    }

    // The delete jobs log the line discovery wrote for their entry; an entry that needs nothing
    // carries it only when discovery's debug log shows it.
    void testProcessingLine()
    {
        QFETCH(bool, debugLog);
        // Four changes: a server removal, a local removal, a server move and a local edit, which
        // is why at least four items with work are expected below.
        prepare(baseTree, { "srm C/c1.txt", "lrm top.txt", "smv A/a1.txt A/B/moved.txt", "lw A/a2.txt=edited" });
        if (QTest::currentTestFailed()) {
            return;
        }
        if (debugLog) {
            // Turns on debug output of discovery's logging category for this row; the scope guard
            // below resets the rules even when a QVERIFY leaves early, so later tests run with
            // default logging.
            QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.discovery.debug=true"));
        }
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(result.finished);

        // Counts the items with an instruction; each must hold a line of the shape "Processing
        // "path" | (db/local/remote) | valid: ... | metadata missing: /false/".
        int withWork = 0;
        for (const auto &item : result.items) {
            if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE) {
                continue;
            }
            ++withWork;
            QVERIFY2(item->_discoveryResult.startsWith(QLatin1String("Processing \"")), qPrintable(item->_file));
            QVERIFY2(item->_discoveryResult.contains(QLatin1String("\" | (db/local/remote) | valid: ")),
                qPrintable(item->_discoveryResult));
            QVERIFY2(item->_discoveryResult.endsWith(QLatin1String(" | metadata missing: /false/")),
                qPrintable(item->_discoveryResult));
        }
        QVERIFY(withWork >= 4);
        // The valid flags follow the db/local/remote order: the file removed on the server reads
        // true/true/false, the one removed locally true/false/true.
        QVERIFY(result.item(QStringLiteral("C/c1.txt"))
                    ->_discoveryResult.startsWith(QLatin1String("Processing \"C/c1.txt\" | (db/local/remote) | valid: true/true/false")));
        QVERIFY(result.item(QStringLiteral("top.txt"))
                    ->_discoveryResult.startsWith(QLatin1String("Processing \"top.txt\" | (db/local/remote) | valid: true/false/true")));

        // A file nothing touched stays an item with no instruction; its line is present only when
        // the debug log is on.
        const auto unchanged = std::find_if(result.items.cbegin(), result.items.cend(),
            [](const SyncFileItemPtr &item) { return item->_file == QLatin1String("A/B/b1.txt"); });
        QVERIFY(unchanged != result.items.cend());
        QCOMPARE((*unchanged)->_instruction, TundroEnums::TUNDRO_INSTRUCTION_NONE);
        QCOMPARE((*unchanged)->_discoveryResult.startsWith(QLatin1String("Processing \"A/B/b1.txt\"")), debugLog);
    }

    // A local name that is no UTF-8 is reported, never taken for the file that its replacement
    // characters would name.
    void testInvalidLocalNameIsReported()
    {
        prepare(baseTree, {});
        // The path is built and opened as bytes through POSIX calls, because a QString path cannot
        // carry the invalid byte.
        const QByteArray badPath = QFile::encodeName(_fixture->localPath(QStringLiteral("C"))) + "/bad\xff.txt";
        const int fd = ::open(badPath.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        // The fixture's clean-up goes through QDir, which cannot name the file.
        const auto removeBad = qScopeGuard([&badPath] { ::unlink(badPath.constData()); });
        // One byte is written so that the file is not empty.
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);

        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(result.finished);
        // Every item with an instruction must be the bad name: IGNORE with a NormalError, its path
        // shown with U+FFFD where the bad byte was.
        int reported = 0;
        for (const auto &item : result.items) {
            if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE) {
                continue;
            }
            QCOMPARE(item->_instruction, TundroEnums::TUNDRO_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
            QVERIFY2(item->_file.endsWith(QStringLiteral("C/bad\uFFFD.txt")), qPrintable(item->_file));
            ++reported;
        }
        // Exactly one such item, and the file is still on disk: discovery reports it without
        // removing or renaming it.
        QCOMPARE(reported, 1);
        QCOMPARE(::access(badPath.constData(), F_OK), 0);
    }

    void testFieldsFromServer()
    {
        // Sizes beyond 32 bits and dates in "GMT" survive the listing.
        prepare(baseTree, { "sw big.iso=x@1546423200", "sprop big.iso getcontentlength 5368709120" });
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(result.finished);
        const auto item = result.item(QStringLiteral("big.iso"));
        QVERIFY(item);
        // 5368709120 is 5 × 2^30 bytes, beyond what 32 bits hold; 1546423200 is the time given
        // after "@" in the step.
        QCOMPARE(item->_size, 5368709120LL);
        QCOMPARE(item->_modtime, 1546423200LL);
        // The file id is the one the server holds for big.iso, and the ETag is filled in.
        QCOMPARE(item->_fileId, _fixture->serverEntry(QStringLiteral("big.iso")).fileId);
        QVERIFY(!item->_etag.isEmpty());
    }

    void testOwnUploadWithoutRecord_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        // Whether the journal holds a record for new.txt after the run.
        QTest::addColumn<bool>("recorded");

        // The server holds what this client uploaded, but the run that uploaded it ended
        // before it wrote the file's record (a killed client).
        const QStringList uploaded{ "sw new.txt=uploaded@1600000000", "lw new.txt=uploaded@1600000000",
            "jupload new.txt" };
        // Unchanged since the upload: no line, and discovery writes the record itself.
        QTest::newRow("unchanged since the upload") << uploaded << QStringList{} << true;
        // Edited after the upload: an ordinary SYNC Up, and no record is written.
        QTest::newRow("changed since the upload") << uploaded + QStringList{ "lw new.txt=changed since@1600000100" }
                                                  << QStringList{ "new.txt SYNC Up File" } << false;
    }

    // A file the server holds as it was uploaded is synced: discovery records it, or the next
    // run (the upload's own record is gone by then) finds it new on both sides and in conflict.
    void testOwnUploadWithoutRecord()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(bool, recorded);
        prepare(baseTree, steps);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        // Compared without sorting, since each row expects at most one line.
        QCOMPARE(result.lines(), expected);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("new.txt")).isValid(), recorded);
        if (recorded) {
            // A written record must also pass the fixture's journal check, which returns an empty
            // text when it finds nothing to report.
            QCOMPARE(_fixture->checkJournal(), QString());
        }
    }

    void testBigSizeReachesTheJournal()
    {
        // Both sides changed, but the server holds what this client uploaded before: discovery
        // records the server's side in the journal itself, 64-bit size included.
        prepare(baseTree, { "sput top.txt=uploaded before", "lw top.txt=uploaded before",
                              "sprop top.txt getcontentlength 5368709120" });
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto server = _fixture->serverEntry(QStringLiteral("top.txt"));
        // The server entry must carry a checksum header, since the upload info below takes that
        // checksum.
        QVERIFY(!server.checksumHeader.isEmpty());
        const QFileInfo local(_fixture->localPath(QStringLiteral("top.txt")));
        // Upload info made of the local file's size and modification time and the server's
        // checksum, as a finished upload would leave it.
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._size = local.size();
        upload._modtime = local.lastModified().toSecsSinceEpoch();
        upload._contentChecksum = server.checksumHeader;
        _fixture->journal().setUploadInfo(QStringLiteral("top.txt"), upload);

        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY(result.finished);
        // Discovery finds both sides already in step, so there is no line.
        QCOMPARE(result.lines(), QStringList{});
        const auto record = _fixture->journalRecord(QStringLiteral("top.txt"));
        // The record takes the server's 64-bit size, ETag and checksum from the listing.
        QCOMPARE(record._fileSize, 5368709120LL);
        QCOMPARE(record._etag, server.etag);
        QCOMPARE(record._checksumHeader, server.checksumHeader);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
