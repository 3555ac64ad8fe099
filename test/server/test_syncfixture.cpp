// The sync tests' fixture decides what counts as "in sync"; a fixture that reports equal
// sides where they differ would let every sync fault pass. These tests show that it sees
// a change of each kind on each side.

#include "synctestcase.h"

#include <QCryptographicHash>
#include <QTest>
#include <QTimer>

using TestUtils::SyncFixture;
using TestUtils::SyncTree;

// Each slot works on the _fixture that SyncTestCase supplies, and the tree slots use the
// description lines of _tree: "path=content", an optional "@seconds" modification time, and a
// trailing "/" for a folder. Each data-driven slot pairs a _data method with a body that Qt runs
// once per row, and the body's QFETCH calls must name the columns that addColumn declared.
class TestSyncFixture : public TestUtils::SyncTestCase
{
    Q_OBJECT

    const QStringList _tree{QStringLiteral("A/a1.txt=one"), QStringLiteral("A/B/b1.txt=bee@1600000000"),
        QStringLiteral("empty/"), QStringLiteral("top.bin=top")};

private slots:
    // Each row gives SyncTree::diff an actual and an expected description, plus the exact report
    // it must return; an empty report means the two trees count as equal.
    void testTreeDescriptions_data()
    {
        QTest::addColumn<QStringList>("actual");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("diff");

        // A/b implies its folder A on the expected side, and the @5 is ignored because the
        // expected line gives no time, so no diff.
        QTest::newRow("parents implied") << QStringList{QStringLiteral("A/"), QStringLiteral("A/b=x@5")}
                                         << QStringList{QStringLiteral("A/b=x")} << QString();
        // When both sides name a time they are compared: @5 against @6 gives one "differs" line,
        // with the actual line first and then the expected one.
        QTest::newRow("time compared where given")
            << QStringList{QStringLiteral("f=x@5")} << QStringList{QStringLiteral("f=x@6")}
            << QStringLiteral("differs     f=x@5   expected f=x@6");
        QTest::newRow("content") << QStringList{QStringLiteral("f=x@5")} << QStringList{QStringLiteral("f=y")}
                                 << QStringLiteral("differs     f=x@5   expected f=y");
        // A folder and an empty file of the same name differ in kind, so this is reported although
        // neither has content.
        QTest::newRow("file against folder") << QStringList{QStringLiteral("f/")} << QStringList{QStringLiteral("f=")}
                                             << QStringLiteral("differs     f/   expected f=");
        // Missing lines (only in expected) come before unexpected lines (only in actual), joined
        // by a newline.
        QTest::newRow("missing and unexpected")
            << QStringList{QStringLiteral("a=1")} << QStringList{QStringLiteral("b=1")}
            << QStringLiteral("missing     b=1\nunexpected  a=1");
        // An "@" inside the content must not make the line unreadable; both sides read the same
        // way, so there is no diff.
        QTest::newRow("at sign in content") << QStringList{QStringLiteral("f=me@home@7")}
                                            << QStringList{QStringLiteral("f=me@home@7")} << QString();
        // A file line without "=" reads as an empty file, equal to "f=".
        QTest::newRow("empty file without =") << QStringList{QStringLiteral("f=")} << QStringList{QStringLiteral("f")}
                                              << QString();
        // A ".." segment makes the line invalid; instead of a diff, the report names the expected
        // tree as the side that held it.
        QTest::newRow("bad line") << QStringList{} << QStringList{QStringLiteral("a/../b=1")}
                                  << QStringLiteral("expected tree: bad file line: a/../b=1");
    }

    void testTreeDescriptions()
    {
        QFETCH(QStringList, actual);
        QFETCH(QStringList, expected);
        QFETCH(QString, diff);
        // diff returns the whole report as one string, so a row fails on any extra, missing or
        // reordered line.
        QCOMPARE(SyncTree::diff(actual, expected), diff);
    }

    void testBinaryContentIsShownByDigest()
    {
        // The explicit length keeps all three bytes; built from the literal alone, the QByteArray
        // would stop at the leading NUL and be empty.
        const QByteArray data("\x00\x01\x02", 3);
        // Non-text content is shown by its length and the lowercase hex SHA-1, which is computed
        // here the same way to build the expected text.
        QCOMPARE(SyncTree::contentText(data), QStringLiteral("<binary 3 bytes sha1 %1>")
                                                  .arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())));
        // Even printable letters are summarised once the content is 201 bytes long; only the
        // prefix is compared, so the digest need not be computed again.
        QCOMPARE(SyncTree::contentText(QByteArray(201, 'a')).left(18), QStringLiteral("<binary 201 bytes "));
        // UTF-8 text with non-ASCII letters counts as text and comes back unchanged.
        QCOMPARE(SyncTree::contentText("Grüße"), QStringLiteral("Grüße"));
    }

    void testSetSyncedGivesThreeEqualSides()
    {
        // setSynced writes the tree to the local folder, the server and the journal; when it
        // returns false, errorString tells why and QVERIFY2 prints it.
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        QCOMPARE(_fixture->checkSynced(_tree), QString());
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        // localTree lists every folder on its own line, in sorted order, and gives each file a
        // time: a time given in the description is kept (1600000000), and the other files get
        // SyncFixture::defaultMtime.
        QCOMPARE(_fixture->localTree(),
            QStringList({QStringLiteral("A/"), QStringLiteral("A/B/"), QStringLiteral("A/B/b1.txt=bee@1600000000"),
                QStringLiteral("A/a1.txt=one@%1").arg(SyncFixture::defaultMtime), QStringLiteral("empty/"),
                QStringLiteral("top.bin=top@%1").arg(SyncFixture::defaultMtime)}));
        // Equal trees here mean the server holds the same contents and the same modification times
        // as the local side.
        QCOMPARE(_fixture->serverTree(), _fixture->localTree());

        // The records carry what discovery will compare with.
        const auto server = _fixture->serverEntry(QStringLiteral("A/B/b1.txt"));
        // The record must carry exactly what the server lists for the same entry: file id, ETag
        // and permissions.
        const auto record = _fixture->journalRecord(QStringLiteral("A/B/b1.txt"));
        QVERIFY(!server.fileId.isEmpty());
        QCOMPARE(record._fileId, server.fileId);
        QCOMPARE(record._etag, server.etag);
        // Since record._etag equals server.etag, neither holds the double quotes that a listing
        // puts around an ETag.
        QVERIFY(!record._etag.contains('"'));
        QCOMPARE(record._type, ItemTypeFile);
        // Size 3 is the length of "bee", and the modtime is the @1600000000 of the description.
        QCOMPARE(record._fileSize, 3);
        QCOMPARE(record._modtime, 1600000000);
        QCOMPARE(record._remotePerm, server.permissions);
        // Null permissions would mean that the record never got the server's letters.
        QVERIFY(!record._remotePerm.isNull());
        // Folders get records too, typed as directories.
        QCOMPARE(_fixture->journalRecord(QStringLiteral("empty"))._type, ItemTypeDirectory);
        // Six records: A, A/B, A/B/b1.txt, A/a1.txt, empty and top.bin; the user's root has none.
        QCOMPARE(_fixture->journal().getFileRecordCount(), 6);
        QCOMPARE(_fixture->journal().dataFingerprint(), QByteArray("[empty]"));
    }

    void testChangesShow_data()
    {
        // Each row names one change and the start of what checkSynced reports after it; every
        // report line begins with the side it concerns: "local:", "server:" or "journal:".
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("diff");

        // The write also sets SyncFixture::defaultMtime, shown as @1700000000, and the journal
        // line compares the recorded size 3 ("one") with the local size 7 ("changed").
        QTest::newRow("local content") << QStringLiteral("local write")
                                       << QStringLiteral("local:  differs     A/a1.txt=changed@1700000000   expected A/a1.txt=one\n"
                                                         "journal: record differs A/a1.txt: size 3 (local 7)");
        // Only the time changes, so the content stays "bee" and the journal reports just the
        // mtime: recorded 1600000000 against local 1600000001.
        QTest::newRow("local time") << QStringLiteral("local touch")
                                    << QStringLiteral("local:  differs     A/B/b1.txt=bee@1600000001   expected A/B/b1.txt=bee@1600000000\n"
                                                      "journal: record differs A/B/b1.txt: mtime 1600000000 (local 1600000001)");
        // Removing the empty folder leaves nothing else to report.
        QTest::newRow("local removal") << QStringLiteral("local remove") << QStringLiteral("local:  missing     empty/");
        QTest::newRow("local new") << QStringLiteral("local mkdir") << QStringLiteral("local:  unexpected  new/");
        // A move shows as the old path missing and the new one unexpected; the moved file keeps
        // its time.
        QTest::newRow("local move") << QStringLiteral("local move")
                                    << QStringLiteral("local:  missing     top.bin=top\nlocal:  unexpected  moved.bin=top@1700000000");
        // The server change gives A, the file's parent, an ETag the journal does not match; that
        // line comes first, which matters because only the report's start is compared.
        QTest::newRow("server content") << QStringLiteral("server write")
                                        << QStringLiteral("server: differs     A/a1.txt=changed@1700000000   expected A/a1.txt=one\n"
                                                          "journal: record differs A: etag");
        QTest::newRow("server removal") << QStringLiteral("server remove") << QStringLiteral("server: missing     A/B/b1.txt=bee@1600000000");
        // The entry is still on both sides; only its journal record is gone.
        QTest::newRow("journal record gone") << QStringLiteral("journal remove") << QStringLiteral("journal: no record      A/a1.txt");
        // The report gives the record's own value, 42, not the server's id.
        QTest::newRow("journal file id") << QStringLiteral("journal alter")
                                         << QStringLiteral("journal: record differs top.bin: file id 42");
    }

    void testChangesShow()
    {
        QFETCH(QString, change);
        QFETCH(QString, diff);
        // Each row starts from a fresh synced tree, so changes made by earlier rows cannot show up
        // here.
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        // ok stays false for a change name that no branch knows, so a mistyped row fails at the
        // QVERIFY2 below instead of testing nothing.
        bool ok = false;
        if (change == QLatin1String("local write")) {
            ok = _fixture->localWrite(QStringLiteral("A/a1.txt"), "changed", SyncFixture::defaultMtime);
        } else if (change == QLatin1String("local touch")) {
            ok = _fixture->localTouch(QStringLiteral("A/B/b1.txt"), 1600000001);
        } else if (change == QLatin1String("local remove")) {
            ok = _fixture->localRemove(QStringLiteral("empty"));
        } else if (change == QLatin1String("local mkdir")) {
            ok = _fixture->localMkdir(QStringLiteral("new"));
        } else if (change == QLatin1String("local move")) {
            ok = _fixture->localMove(QStringLiteral("top.bin"), QStringLiteral("moved.bin"));
        } else if (change == QLatin1String("server write")) {
            ok = _fixture->serverWrite(QStringLiteral("A/a1.txt"), "changed", SyncFixture::defaultMtime);
        } else if (change == QLatin1String("server remove")) {
            ok = _fixture->serverRemove(QStringLiteral("A/B/b1.txt"));
        } else if (change == QLatin1String("journal remove")) {
            ok = _fixture->journalRemove(QStringLiteral("A/a1.txt"));
        } else if (change == QLatin1String("journal alter")) {
            // journalAlter hands the stored record to the lambda by reference; here only the file
            // id is changed.
            ok = _fixture->journalAlter(QStringLiteral("top.bin"), [](TWC::SyncJournalFileRecord &r) { r._fileId = "42"; });
        }
        QVERIFY2(ok, qPrintable(_fixture->errorString()));
        const auto actual = _fixture->checkSynced(_tree);
        // The check uses startsWith, not equality, so lines after the expected ones, such as
        // further journal differences, may vary.
        QVERIFY2(actual.startsWith(diff), qPrintable(actual));
    }

    void testServerMoveKeepsIdsAndJournalSeesStaleRecords()
    {
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        const auto id = _fixture->serverEntry(QStringLiteral("A/B")).fileId;
        // The server move must keep the folder's file id; the local move that follows makes both
        // sides agree again.
        QVERIFY2(_fixture->serverMove(QStringLiteral("A/B"), QStringLiteral("C")), qPrintable(_fixture->errorString()));
        QCOMPARE(_fixture->serverEntry(QStringLiteral("C")).fileId, id);
        QVERIFY2(_fixture->localMove(QStringLiteral("A/B"), QStringLiteral("C")), qPrintable(_fixture->errorString()));
        // checkSidesEqual compares only the local and server trees, so it passes while the journal
        // is stale.
        QCOMPARE(_fixture->checkSidesEqual(), QString());
        // Neither side has A/B any more, but the journal still does.
        const auto journal = _fixture->checkJournal();
        // The new path C has no record, while the old folder and the file under A/B still have
        // stale ones; the "\n" after A/B keeps the folder's line apart from the A/B/b1.txt line.
        QVERIFY2(journal.contains(QLatin1String("no record      C")), qPrintable(journal));
        QVERIFY2(journal.contains(QLatin1String("stale record   A/B\n")), qPrintable(journal));
        QVERIFY2(journal.contains(QLatin1String("stale record   A/B/b1.txt")), qPrintable(journal));
    }

    // The compact changes of table rows reach the side they name.
    void testCompactChanges_data()
    {
        // Changes use a compact form: "path=content@time" writes a file and makes folders as
        // needed, "-path" removes, "path/" makes a folder, "from -> to" moves, and "~path@time"
        // sets only the time.
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected"); // the changed side's tree

        // An expected line without a time is compared by content only, so A/B/b1.txt=bee matches
        // the side that kept @1600000000.
        QTest::newRow("write") << QStringList{QStringLiteral("A/a1.txt=new@1700000100"), QStringLiteral("N/n.txt=n@1700000200")}
                               << QStringList{QStringLiteral("A/a1.txt=new@1700000100"), QStringLiteral("A/B/b1.txt=bee"),
                                      QStringLiteral("N/n.txt=n@1700000200"), QStringLiteral("empty/"), QStringLiteral("top.bin=top")};
        // "-A" removes A with everything below it, and D/E/ makes D as well.
        QTest::newRow("mkdir and remove") << QStringList{QStringLiteral("-A"), QStringLiteral("D/E/")}
                                          << QStringList{QStringLiteral("D/E/"), QStringLiteral("empty/"), QStringLiteral("top.bin=top")};
        // A whole folder moves into another one, and names may hold spaces, as in "A/top 2.bin".
        QTest::newRow("move") << QStringList{QStringLiteral("A/B -> empty/B2"), QStringLiteral("top.bin -> A/top 2.bin")}
                              << QStringList{QStringLiteral("A/a1.txt=one"), QStringLiteral("A/top 2.bin=top"),
                                     QStringLiteral("empty/B2/b1.txt=bee@1600000000")};
        QTest::newRow("time") << QStringList{QStringLiteral("~A/B/b1.txt@1650000000")}
                              << QStringList{QStringLiteral("A/a1.txt=one"), QStringLiteral("A/B/b1.txt=bee@1650000000"),
                                     QStringLiteral("empty/"), QStringLiteral("top.bin=top")};
    }

    void testCompactChanges()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);
        // The same row runs on the server first and then locally, each pass after a reset and a
        // fresh setSynced, so the first pass leaves no trace in the second.
        for (const bool server : {true, false}) {
            QVERIFY2(_fixture->reset() && _fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
            const bool ok = server ? _fixture->changeServer(changes) : _fixture->changeLocal(changes);
            QVERIFY2(ok, qPrintable(_fixture->errorString()));
            // The changed side must match expected, and the other side must still be _tree: a
            // change reaches only the side it names.
            QCOMPARE(SyncTree::diff(server ? _fixture->serverTree() : _fixture->localTree(), expected), QString());
            QCOMPARE(SyncTree::diff(server ? _fixture->localTree() : _fixture->serverTree(), _tree), QString());
        }
        // These run on the state left by the local pass. A "~" change without a time, and a
        // removal or move of a path that does not exist, are refused with false.
        QVERIFY(!_fixture->changeLocal({QStringLiteral("~top.bin")}));
        QVERIFY(!_fixture->changeServer({QStringLiteral("-missing")}));
        QVERIFY(!_fixture->changeServer({QStringLiteral("missing -> other")}));
    }

    // Permissions changed on the server after setSynced: the journal differs until the
    // records are written again.
    void testRecordSynced()
    {
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        // The third argument applies G to A and everything below it, as the A/B/b1.txt record
        // shows after recordSynced.
        QVERIFY2(_fixture->serverSetPermissions(QStringLiteral("A"), QStringLiteral("G"), true), qPrintable(_fixture->errorString()));
        const auto journal = _fixture->checkJournal();
        // Setting permissions gives A a new ETag on the server, so A's record no longer matches.
        QVERIFY2(journal.contains(QLatin1String("record differs A: etag")), qPrintable(journal));
        // The record still holds the letters setSynced wrote, GWDNVR, against the server's new G.
        QVERIFY2(journal.contains(QLatin1String("record differs A/a1.txt: permissions GWDNVR (server G)")), qPrintable(journal));
        // recordSynced writes every record again from the server's current state, after which
        // checkJournal finds nothing.
        QVERIFY2(_fixture->recordSynced(), qPrintable(_fixture->errorString()));
        QCOMPARE(_fixture->checkJournal(), QString());
        QCOMPARE(_fixture->journalRecord(QStringLiteral("A/B/b1.txt"))._remotePerm.toDbValue(), QByteArray("G"));
        // The best of the listed checksums, as a download would have stored it.
        QVERIFY(_fixture->journalRecord(QStringLiteral("top.bin"))._checksumHeader.startsWith("SHA1:"));
        // A path the server does not have makes recordSynced fail.
        QVERIFY(!_fixture->recordSynced({QStringLiteral("nowhere")}));
    }

    void testServerPermissions()
    {
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        // Without the third argument only A itself gets the letters.
        QVERIFY2(_fixture->serverSetPermissions(QStringLiteral("A"), QStringLiteral("GM")), qPrintable(_fixture->errorString()));
        const auto entry = _fixture->serverEntry(QStringLiteral("A"));
        // permissionLetters keeps the letters as they were set, while permissions holds their
        // parsed form.
        QCOMPARE(entry.permissionLetters, QStringLiteral("GM"));
        // Without is-mount-root an M means "inside a mount" to this server's version.
        QVERIFY(entry.permissions.hasPermission(TWC::RemotePermissions::InsideMount));
        QVERIFY(!entry.permissions.hasPermission(TWC::RemotePermissions::Mounted));
    }

    // A test that makes listings fail, or counts the requests discovery sent, must still be
    // able to check the sides.
    void testReadsPassFaultsAndStayOutOfTheLog()
    {
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        // Every method ("*") below /remote.php/ now gets 500, with a count of -1 so the fault
        // never runs out.
        QVERIFY(_fixture->server().injectStatus("*", QStringLiteral("/remote.php/"), 500, -1));
        QVERIFY(_fixture->server().clearRecordedRequests());
        // The fixture's reads of the server still succeed, so they do not go through the faulted
        // WebDAV paths.
        QCOMPARE(_fixture->checkSynced(_tree), QString());
        QVERIFY2(_fixture->recordSynced(), qPrintable(_fixture->errorString()));
        QVERIFY(!_fixture->serverEntry(QStringLiteral("A")).fileId.isEmpty());
        // None of those reads was recorded, so a count of requests made after a check covers only
        // what the client sent.
        QCOMPARE(_fixture->server().recordedRequests().size(), 0);
    }

    void testResetEmptiesEverySide()
    {
        QVERIFY2(_fixture->setSynced(_tree), qPrintable(_fixture->errorString()));
        // reset empties all three sides at once; a test can build a new tree afterwards without a
        // new fixture.
        QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
        QCOMPARE(_fixture->serverTree(), QStringList());
        QCOMPARE(_fixture->localTree(), QStringList());
        QCOMPARE(_fixture->journal().getFileRecordCount(), 0);
        // The journal is emptied, not deleted: its file stays where journalPath points.
        QVERIFY(QFile::exists(_fixture->journalPath()));
    }

    void testRunUntil()
    {
        QTimer timer;
        timer.setSingleShot(true);
        // runUntil calls the action and then waits for the signal, which here comes from the event
        // loop about 10 ms after the action starts the timer.
        QVERIFY(SyncFixture::runUntil(&timer, &QTimer::timeout, [&timer] { timer.start(10); }));
        // A signal sent inside start() counts.
        QObject object;
        QList<QVariantList> arguments;
        // The fourth and fifth arguments are the time limit in milliseconds and a list that
        // receives each emission's arguments as a QVariantList.
        QVERIFY(SyncFixture::runUntil(&object, &QObject::objectNameChanged,
            [&object] { object.setObjectName(QStringLiteral("now")); }, 1000, &arguments));
        // value() returns empty defaults when nothing was collected, so a missing emission fails
        // the comparison instead of crashing.
        QCOMPARE(arguments.value(0).value(0).toString(), QStringLiteral("now"));
        // With no action nothing emits, and runUntil returns false once the 50 ms limit passes.
        QVERIFY(!SyncFixture::runUntil(&object, &QObject::objectNameChanged, {}, 50));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, which gives runUntil its event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestSyncFixture)
#include "test_syncfixture.moc"
