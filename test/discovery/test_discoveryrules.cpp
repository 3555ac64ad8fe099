// What discovery leaves out or holds back: exclusions, hidden files, invalid and
// server-forbidden names, case-clash copies, selective sync, big folders and read-only
// shares. Each row sets up the three sides, configures the run like the engine would and
// compares the emitted items; chosen items are also checked for their status and text.

#include "synctestcase.h"
#include "discoveryrun.h"
#include "discoverysteps.h"

#include <QTest>

using namespace TWC;
using TestUtils::SyncFixture;

namespace {

// Every test starts from this tree, each entry written as "path=content", so rows only list what
// differs from it.
const QStringList baseTree{ QStringLiteral("A/a1.txt=one"), QStringLiteral("A/a2.txt=two"),
    QStringLiteral("B/b1.txt=bee"), QStringLiteral("B/sub/b2.txt=bee2"), QStringLiteral("top.txt=top") };

// "exclude PATTERN", "hidden", "invalid REGEX", "blacklistname NAME", "rules" (the server
// declares naming rules), "selective PATH/", "bigfolder BYTES", "external".
void configure(DiscoveryPhase &phase, const QStringList &config)
{
    // The verb is the text before the first space and the argument is all the rest, so an argument
    // with spaces stays whole. A lone verb such as "hidden" gets an empty argument, and an unknown
    // verb is skipped with no error.
    for (const auto &line : config) {
        const auto verb = line.section(QLatin1Char(' '), 0, 0);
        const auto arg = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("exclude")) {
            // A manual exclude is followed at once by a reload of the exclude files, so each
            // "exclude" line triggers its own reload.
            phase.excludedFiles->addManualExclude(arg);
            phase.excludedFiles->reloadExcludeFiles();
        } else if (verb == QLatin1String("hidden")) {
            phase.ignoreHiddenFiles = true;
        } else if (verb == QLatin1String("invalid")) {
            // The pattern is assigned, not added, so when a row has several "invalid" lines only
            // the last one counts.
            phase.invalidFilenamePattern = QRegularExpression(arg);
        } else if (verb == QLatin1String("blacklistname")) {
            // Blacklisted names are appended, so several "blacklistname" lines add up.
            phase.blacklistedFileNames.append(arg);
        } else if (verb == QLatin1String("rules")) {
            phase.enforceServerNameRules = true;
        } else if (verb == QLatin1String("selective")) {
            // Each call passes a list holding just this one path; the rows give folder paths with
            // a trailing slash.
            phase.setSelectiveSyncBlackList({ arg });
        } else if (verb == QLatin1String("bigfolder")) {
            // toLongLong returns 0 when the text is not a number, so a malformed "bigfolder"
            // argument becomes a limit of 0.
            phase.syncOptions.newBigFolderSizeLimit = arg.toLongLong();
        } else if (verb == QLatin1String("external")) {
            phase.syncOptions.confirmExternalStorage = true;
        }
    }
}

// One data row. steps are applied in order after the base tree and config goes to configure().
// expected holds "path INSTRUCTION direction type" lines compared as a sorted set. details holds
// "path|status|text" checks and silent lists paths that must be reported as silently excluded.
// Every field defaults to empty, so a row names only what it needs.
struct RuleRow
{
    QStringList steps {};
    QStringList config {};
    QStringList expected {};
    QStringList details {};
    QStringList silent {};
};

} // namespace

// QTest::addColumn<RuleRow> and QFETCH can carry the struct only once it is registered here.
Q_DECLARE_METATYPE(RuleRow)

class TestDiscoveryRules : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void testRules_data()
    {
        QTest::addColumn<RuleRow>("row");
        // "path|status|text": the item's status number and a part of its error text.

        QTest::newRow("exclude list") << RuleRow{.steps = {"lw A/x.tmp=t"}, .config = {"exclude *.tmp"},
            .expected = {"A/x.tmp IGNORE None Skip"}, .details = {"A/x.tmp|0|File is listed on the ignore list."}};
        // No expected lines: the file must not show up as an item at all, only in the run's
        // silentlyExcluded list.
        QTest::newRow("built-in silent exclusion")
            << RuleRow{.steps = {"lw A/.sync_0123456789ab.db=x"}, .silent = {"A/.sync_0123456789ab.db"}};
        QTest::newRow("hidden ignored") << RuleRow{.steps = {"lw A/.secret=s"}, .config = {"hidden"},
            .expected = {"A/.secret IGNORE None Skip"}, .details = {"A/.secret|0|hidden"}};
        QTest::newRow("hidden synced by default")
            << RuleRow{.steps = {"lw A/.secret=s"}, .expected = {"A/.secret NEW Up File"}};
        // No steps and no expected lines, so the run must emit nothing on the unchanged base tree
        // while hidden files are ignored.
        QTest::newRow("hidden known to the journal") << RuleRow{.config = {"hidden"}};
        QTest::newRow("invalid character") << RuleRow{.steps = {"lw A/a:b.txt=x"}, .config = {"invalid [:?]"},
            .expected = {"A/a:b.txt IGNORE None Skip"}, .details = {"A/a:b.txt|8|character \":\""}};
        QTest::newRow("invalid trailing period") << RuleRow{.steps = {"lmkdir A/dir."}, .config = {"invalid \\.$"},
            .expected = {"A/dir. IGNORE None Skip"}, .details = {"A/dir.|8|ending with a period"}};
        // The invalid-name pattern does not stop this server-only file: it is still downloaded,
        // and its parent A gets a metadata update.
        QTest::newRow("invalid name already on the server") << RuleRow{.steps = {"sw A/a:b.txt=x@1600000000"},
            .config = {"invalid [:?]"}, .expected = {"A UPDATE_METADATA Down Directory", "A/a:b.txt NEW Down File"}};
        QTest::newRow("server-forbidden name") << RuleRow{.steps = {"lw A/forbidden.txt=x"},
            .config = {"blacklistname forbidden.txt"}, .expected = {"A/forbidden.txt IGNORE None Skip"},
            .details = {"A/forbidden.txt|9|blacklisted on the server"}};
        // The '|' after the verb keeps the trailing space in the path, which is why the expected
        // line shows two spaces before NEW.
        QTest::newRow("trailing space, no rules")
            << RuleRow{.steps = {"lw|A/space =x"}, .expected = {"A/space  NEW Up File"}};
        // A local file named like a case-clash copy, with no clashing pair behind it, is removed
        // rather than uploaded.
        QTest::newRow("case clash copy without original") << RuleRow{
            .steps = {"lw|A/x (case clash from 2024-01-01 120000).txt=x"},
            .expected = {"A/x (case clash from 2024-01-01 120000).txt REMOVE Down Skip"}};
        // The clashing server name already has its tagged copy: it is left out of the run.
        QTest::newRow("case clash copy still clashing") << RuleRow{
            .steps = {"sw A/Case.txt=1@1600000000", "sw A/case.txt=2@1600000000",
                "lw|A/Case (case clash from 2024-01-01 120000).txt=2", "lw A/Case.txt=1@1600000000",
                "jcase|A/Case (case clash from 2024-01-01 120000).txt|A/case.txt"},
            .expected = {"A UPDATE_METADATA Down Directory",
                "A/Case (case clash from 2024-01-01 120000).txt IGNORE None Skip", "A/Case.txt CONFLICT None File"},
            .details = {"A/Case (case clash from 2024-01-01 120000).txt|10|Case Clash Conflict"}};
        // With no local change, blacklisting B removes the whole subtree locally, and every item
        // is listed.
        QTest::newRow("selective sync, untouched copy removed") << RuleRow{.config = {"selective B/"},
            .expected = {"B REMOVE Down Directory", "B/b1.txt REMOVE Down File", "B/sub REMOVE Down Directory",
                "B/sub/b2.txt REMOVE Down File"}};
        // An edited file under the blacklisted folder is kept as IGNORE with status 5 instead of
        // being removed.
        QTest::newRow("selective sync, changed copy kept") << RuleRow{.steps = {"lw B/sub/b2.txt=edited"},
            .config = {"selective B/sub/"}, .expected = {"B/sub/b2.txt IGNORE None File"},
            .details = {"B/sub/b2.txt|5|choose what to sync"}};
        // With no expected lines, a new server-only folder that is on the blacklist yields no
        // item.
        QTest::newRow("selective sync, folder only on the server")
            << RuleRow{.steps = {"sw S/s.txt=s@1600000000"}, .config = {"selective S/"}};
        // Ten bytes against a limit of 5 gives no items; testBigFolderAsksTheUser checks that the
        // folder is reported instead.
        QTest::newRow("big new folder held back")
            << RuleRow{.steps = {"sw BIG/large.bin=0123456789@1600000000"}, .config = {"bigfolder 5"}};
        // Four bytes is under the limit of 5, so the folder and its file are downloaded.
        QTest::newRow("small new folder taken") << RuleRow{.steps = {"sw SMALL/s.bin=0123@1600000000"},
            .config = {"bigfolder 5"}, .expected = {"SMALL NEW Down Directory", "SMALL/s.bin NEW Down File"}};
        // Read-only shares.
        QTest::newRow("no create in read-only folder") << RuleRow{
            .steps = {"sperm A GWDNV", "jserver A", "lw A/new.txt=n"}, .expected = {"A/new.txt IGNORE Up File"},
            .details = {"A/new.txt|0|add files in that folder"}};
        QTest::newRow("no subfolder in read-only folder") << RuleRow{
            .steps = {"sperm A GWDNVC", "jserver A", "lmkdir A/newdir"}, .expected = {"A/newdir IGNORE Up Directory"},
            .details = {"A/newdir|0|add subfolders"}};
        // A local edit to a read-only file becomes a conflict that brings the server copy back
        // down.
        QTest::newRow("read-only file restored") << RuleRow{
            .steps = {"sperm A/a1.txt G", "jserver A/a1.txt", "jserver A", "lw A/a1.txt=mine now"},
            .expected = {"A/a1.txt CONFLICT Down File"}, .details = {"A/a1.txt|0|read-only on the server, restoring"}};
        // A local delete of this file is turned into a fresh download.
        QTest::newRow("undeletable file restored") << RuleRow{
            .steps = {"sperm A/a2.txt GW", "jserver A/a2.txt", "jserver A", "lrm A/a2.txt"},
            .expected = {"A/a2.txt NEW Down File"}, .details = {"A/a2.txt|0|Not allowed to remove, restoring"}};
        // Deleting B locally brings back the whole subtree, but only B itself carries the restore
        // message.
        QTest::newRow("undeletable folder walked and restored") << RuleRow{
            .steps = {"sperm B G r", "jserver B", "jserver B/b1.txt", "jserver B/sub", "jserver B/sub/b2.txt", "lrm B"},
            .expected = {"B NEW Down Directory", "B/b1.txt NEW Down File", "B/sub NEW Down Directory",
                "B/sub/b2.txt NEW Down File"},
            .details = {"B|0|Not allowed to remove, restoring"}};
        // With only a permission change, the server entry leads to the local file being removed.
        QTest::newRow("unreadable server entry removed locally")
            << RuleRow{.steps = {"sperm top.txt WDNV"}, .expected = {"top.txt REMOVE Down File"}};
    }

    void testRules()
    {
        QFETCH(RuleRow, row);

        // Each row starts from the synced base tree, so rows do not affect one another.
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        for (const auto &step : row.steps) {
            // The first failing step stops the row, and the message names that step.
            QVERIFY2(DiscoveryTest::applyStep(*_fixture, step), qPrintable(step + QStringLiteral(": ") + _fixture->errorString()));
        }
        const auto result = DiscoveryTest::run(*_fixture, [&row](DiscoveryPhase &phase) { configure(phase, row.config); });
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        // Only the expected side is sorted here, so the comparison holds only if result.lines()
        // comes back in the same sorted order.
        row.expected.sort();
        // Joining both sides into one string makes a mismatch show as one readable diff; two empty
        // lists both join to "".
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), row.expected.join(QStringLiteral(" // ")));
        for (const auto &detail : row.details) {
            // The text part is parts.at(2), so text containing '|' would be cut at that point.
            const auto parts = detail.split(QLatin1Char('|'));
            const auto item = result.item(parts.at(0));
            QVERIFY2(item, qPrintable(parts.at(0)));
            QCOMPARE(static_cast<int>(item->_status), parts.at(1).toInt());
            // This is a substring check, so a row only needs a distinctive piece of the message.
            QVERIFY2(item->_errorString.contains(parts.at(2)), qPrintable(item->_errorString));
        }
        for (const auto &path : row.silent) {
            // On failure the message lists everything that was silently excluded.
            QVERIFY2(result.silentlyExcluded.contains(path), qPrintable(result.silentlyExcluded.join(QLatin1Char(','))));
        }
    }

    void testBigFolderAsksTheUser()
    {
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sw BIG/large.bin=0123456789@1600000000")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sw EXACT/five.bin=01234@1600000000")));
        // BIG holds 10 bytes and EXACT holds 5, both against a limit of 5.
        const auto result = DiscoveryTest::run(*_fixture, [](DiscoveryPhase &phase) { configure(phase, { "bigfolder 5" }); });
        QVERIFY(result.finished);
        // A folder of exactly the limit is big.
        auto bigFolders = result.newBigFolders;
        // The list is sorted first, so the order in which folders are reported does not matter.
        bigFolders.sort();
        QCOMPARE(bigFolders, (QStringList{ "BIG", "EXACT" }));
    }

    void testRemnantReadOnlySignal()
    {
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sperm A GWDNV")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("jserver A")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("lw A/new.txt=n")));
        // This is the same setup as the "no create in read-only folder" row, run without
        // configuration, to check the read-only leftovers list.
        const auto result = DiscoveryTest::run(*_fixture);
        QCOMPARE(result.remnantReadOnly, QStringList{ "A/new.txt" });
    }

    void testForbiddenByCapabilities_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("whole name") << "thumbs.db" << "the entire filename is forbidden";
        QTest::newRow("base name") << "con.txt" << "forbidden base name";
        QTest::newRow("extension") << "setup.part" << "forbidden extension (.part)";
        // A forbidden base name and a forbidden character: the character is reported.
        QTest::newRow("character wins") << "con#x.txt" << "forbidden character (#)";
    }

    void testForbiddenByCapabilities()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QJsonObject files{ { "forbidden_filenames", QJsonArray{ "thumbs.db" } },
            { "forbidden_filename_basenames", QJsonArray{ "con", "con#x" } },
            { "forbidden_filename_extensions", QJsonArray{ "part" } },
            { "forbidden_filename_characters", QJsonArray{ "#" } } };
        auto caps = _fixture->server().info().value(QStringLiteral("capabilities")).toObject();
        // The capabilities become just this "files" block, and refreshServerInfo makes the fixture
        // pick them up before the tree is set up.
        QVERIFY(_fixture->server().setCapabilities(QJsonObject{ { "files", files } }));
        QVERIFY2(_fixture->refreshServerInfo(), qPrintable(_fixture->errorString()));
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        // The name is written only on the local side, after the sync, so it shows up as a new
        // upload candidate.
        QVERIFY(_fixture->localWrite(QStringLiteral("A/") + name, "x"));
        const auto result = DiscoveryTest::run(*_fixture, [](DiscoveryPhase &phase) { phase.enforceServerNameRules = true; });
        // The capabilities are reset before any check below, so a failing QVERIFY, which returns
        // early, cannot leave the changed server for later tests.
        QVERIFY(_fixture->server().resetCapabilities());
        QVERIFY(result.finished);
        const auto item = result.item(QStringLiteral("A/") + name);
        QVERIFY(item);
        QCOMPARE(item->_instruction, TundroEnums::TUNDRO_INSTRUCTION_IGNORE);
        // All four reasons share the same status; only the error text tells them apart.
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalidOnServer);
        QVERIFY2(item->_errorString.contains(reason), qPrintable(item->_errorString));
        Q_UNUSED(caps)
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRules)
#include "test_discoveryrules.moc"
