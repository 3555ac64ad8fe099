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

const QStringList baseTree{ QStringLiteral("A/a1.txt=one"), QStringLiteral("A/a2.txt=two"),
    QStringLiteral("B/b1.txt=bee"), QStringLiteral("B/sub/b2.txt=bee2"), QStringLiteral("top.txt=top") };

// "exclude PATTERN", "hidden", "invalid REGEX", "blacklistname NAME", "rules" (the server
// declares naming rules), "selective PATH/", "bigfolder BYTES", "external".
void configure(DiscoveryPhase &phase, const QStringList &config)
{
    for (const auto &line : config) {
        const auto verb = line.section(QLatin1Char(' '), 0, 0);
        const auto arg = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("exclude")) {
            phase.excludedFiles->addManualExclude(arg);
            phase.excludedFiles->reloadExcludeFiles();
        } else if (verb == QLatin1String("hidden")) {
            phase.ignoreHiddenFiles = true;
        } else if (verb == QLatin1String("invalid")) {
            phase.invalidFilenamePattern = QRegularExpression(arg);
        } else if (verb == QLatin1String("blacklistname")) {
            phase.blacklistedFileNames.append(arg);
        } else if (verb == QLatin1String("rules")) {
            phase.enforceServerNameRules = true;
        } else if (verb == QLatin1String("selective")) {
            phase.setSelectiveSyncBlackList({ arg });
        } else if (verb == QLatin1String("bigfolder")) {
            phase.syncOptions.newBigFolderSizeLimit = arg.toLongLong();
        } else if (verb == QLatin1String("external")) {
            phase.syncOptions.confirmExternalStorage = true;
        }
    }
}

} // namespace

class TestDiscoveryRules : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void testRules_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<QStringList>("expected");
        // "path|status|text": the item's status number and a part of its error text.
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QStringList>("silent");

        QTest::newRow("exclude list") << QStringList{ "lw A/x.tmp=t" } << QStringList{ "exclude *.tmp" }
                                      << QStringList{ "A/x.tmp IGNORE None Skip" }
                                      << QStringList{ "A/x.tmp|0|File is listed on the ignore list." } << QStringList{};
        QTest::newRow("built-in silent exclusion") << QStringList{ "lw A/.sync_0123456789ab.db=x" } << QStringList{}
                                                   << QStringList{} << QStringList{}
                                                   << QStringList{ "A/.sync_0123456789ab.db" };
        QTest::newRow("hidden ignored") << QStringList{ "lw A/.secret=s" } << QStringList{ "hidden" }
                                        << QStringList{ "A/.secret IGNORE None Skip" }
                                        << QStringList{ "A/.secret|0|hidden" } << QStringList{};
        QTest::newRow("hidden synced by default") << QStringList{ "lw A/.secret=s" } << QStringList{}
                                                  << QStringList{ "A/.secret NEW Up File" } << QStringList{}
                                                  << QStringList{};
        QTest::newRow("hidden known to the journal") << QStringList{} << QStringList{ "hidden" } << QStringList{}
                                                     << QStringList{} << QStringList{};
        QTest::newRow("invalid character") << QStringList{ "lw A/a:b.txt=x" } << QStringList{ "invalid [:?]" }
                                           << QStringList{ "A/a:b.txt IGNORE None Skip" }
                                           << QStringList{ "A/a:b.txt|8|character \":\"" } << QStringList{};
        QTest::newRow("invalid trailing period") << QStringList{ "lmkdir A/dir." } << QStringList{ "invalid \\.$" }
                                                 << QStringList{ "A/dir. IGNORE None Skip" }
                                                 << QStringList{ "A/dir.|8|ending with a period" } << QStringList{};
        QTest::newRow("invalid name already on the server") << QStringList{ "sw A/a:b.txt=x@1600000000" }
                                                            << QStringList{ "invalid [:?]" }
                                                            << QStringList{ "A UPDATE_METADATA Down Directory",
                                                                   "A/a:b.txt NEW Down File" }
                                                            << QStringList{} << QStringList{};
        QTest::newRow("server-forbidden name") << QStringList{ "lw A/forbidden.txt=x" }
                                               << QStringList{ "blacklistname forbidden.txt" }
                                               << QStringList{ "A/forbidden.txt IGNORE None Skip" }
                                               << QStringList{ "A/forbidden.txt|9|blacklisted on the server" }
                                               << QStringList{};
        QTest::newRow("trailing space, no rules") << QStringList{ "lw|A/space =x" } << QStringList{}
                                                  << QStringList{ "A/space  NEW Up File" } << QStringList{}
                                                  << QStringList{};
        QTest::newRow("case clash copy without original")
            << QStringList{ "lw|A/x (case clash from 2024-01-01 120000).txt=x" } << QStringList{}
            << QStringList{ "A/x (case clash from 2024-01-01 120000).txt REMOVE Down Skip" } << QStringList{}
            << QStringList{};
        // The clashing server name already has its tagged copy: it is left out of the run.
        QTest::newRow("case clash copy still clashing")
            << QStringList{ "sw A/Case.txt=1@1600000000", "sw A/case.txt=2@1600000000",
                   "lw|A/Case (case clash from 2024-01-01 120000).txt=2", "lw A/Case.txt=1@1600000000",
                   "jcase|A/Case (case clash from 2024-01-01 120000).txt|A/case.txt" }
            << QStringList{}
            << QStringList{ "A UPDATE_METADATA Down Directory",
                   "A/Case (case clash from 2024-01-01 120000).txt IGNORE None Skip", "A/Case.txt CONFLICT None File" }
            << QStringList{ "A/Case (case clash from 2024-01-01 120000).txt|10|Case Clash Conflict" } << QStringList{};
        QTest::newRow("selective sync, untouched copy removed") << QStringList{} << QStringList{ "selective B/" }
                                                                << QStringList{ "B REMOVE Down Directory",
                                                                       "B/b1.txt REMOVE Down File",
                                                                       "B/sub REMOVE Down Directory",
                                                                       "B/sub/b2.txt REMOVE Down File" }
                                                                << QStringList{} << QStringList{};
        QTest::newRow("selective sync, changed copy kept")
            << QStringList{ "lw B/sub/b2.txt=edited" } << QStringList{ "selective B/sub/" }
            << QStringList{ "B/sub/b2.txt IGNORE None File" }
            << QStringList{ "B/sub/b2.txt|5|choose what to sync" } << QStringList{};
        QTest::newRow("selective sync, folder only on the server") << QStringList{ "sw S/s.txt=s@1600000000" }
                                                                   << QStringList{ "selective S/" } << QStringList{}
                                                                   << QStringList{} << QStringList{};
        QTest::newRow("big new folder held back") << QStringList{ "sw BIG/large.bin=0123456789@1600000000" }
                                                  << QStringList{ "bigfolder 5" } << QStringList{} << QStringList{}
                                                  << QStringList{};
        QTest::newRow("small new folder taken") << QStringList{ "sw SMALL/s.bin=0123@1600000000" }
                                                << QStringList{ "bigfolder 5" }
                                                << QStringList{ "SMALL NEW Down Directory", "SMALL/s.bin NEW Down File" }
                                                << QStringList{} << QStringList{};
        // Read-only shares.
        QTest::newRow("no create in read-only folder") << QStringList{ "sperm A GWDNV", "jserver A", "lw A/new.txt=n" }
                                                       << QStringList{} << QStringList{ "A/new.txt IGNORE Up File" }
                                                       << QStringList{ "A/new.txt|0|add files in that folder" }
                                                       << QStringList{};
        QTest::newRow("no subfolder in read-only folder") << QStringList{ "sperm A GWDNVC", "jserver A", "lmkdir A/newdir" }
                                                          << QStringList{} << QStringList{ "A/newdir IGNORE Up Directory" }
                                                          << QStringList{ "A/newdir|0|add subfolders" } << QStringList{};
        QTest::newRow("read-only file restored") << QStringList{ "sperm A/a1.txt G", "jserver A/a1.txt", "jserver A", "lw A/a1.txt=mine now" }
                                                 << QStringList{} << QStringList{ "A/a1.txt CONFLICT Down File" }
                                                 << QStringList{ "A/a1.txt|0|read-only on the server, restoring" }
                                                 << QStringList{};
        QTest::newRow("undeletable file restored") << QStringList{ "sperm A/a2.txt GW", "jserver A/a2.txt", "jserver A", "lrm A/a2.txt" } << QStringList{}
                                                   << QStringList{ "A/a2.txt NEW Down File" }
                                                   << QStringList{ "A/a2.txt|0|Not allowed to remove, restoring" }
                                                   << QStringList{};
        QTest::newRow("undeletable folder walked and restored")
            << QStringList{ "sperm B G r", "jserver B", "jserver B/b1.txt", "jserver B/sub", "jserver B/sub/b2.txt",
                   "lrm B" } << QStringList{}
            << QStringList{ "B NEW Down Directory", "B/b1.txt NEW Down File", "B/sub NEW Down Directory",
                   "B/sub/b2.txt NEW Down File" }
            << QStringList{ "B|0|Not allowed to remove, restoring" } << QStringList{};
        QTest::newRow("unreadable server entry removed locally") << QStringList{ "sperm top.txt WDNV" } << QStringList{}
                                                                 << QStringList{ "top.txt REMOVE Down File" }
                                                                 << QStringList{} << QStringList{};
    }

    void testRules()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, config);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, details);
        QFETCH(QStringList, silent);

        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        for (const auto &step : steps) {
            QVERIFY2(DiscoveryTest::applyStep(*_fixture, step), qPrintable(step + QStringLiteral(": ") + _fixture->errorString()));
        }
        const auto result = DiscoveryTest::run(*_fixture, [&config](DiscoveryPhase &phase) { configure(phase, config); });
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
        for (const auto &detail : details) {
            const auto parts = detail.split(QLatin1Char('|'));
            const auto item = result.item(parts.at(0));
            QVERIFY2(item, qPrintable(parts.at(0)));
            QCOMPARE(static_cast<int>(item->_status), parts.at(1).toInt());
            QVERIFY2(item->_errorString.contains(parts.at(2)), qPrintable(item->_errorString));
        }
        for (const auto &path : silent) {
            QVERIFY2(result.silentlyExcluded.contains(path), qPrintable(result.silentlyExcluded.join(QLatin1Char(','))));
        }
    }

    void testBigFolderAsksTheUser()
    {
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sw BIG/large.bin=0123456789@1600000000")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sw EXACT/five.bin=01234@1600000000")));
        const auto result = DiscoveryTest::run(*_fixture, [](DiscoveryPhase &phase) { configure(phase, { "bigfolder 5" }); });
        QVERIFY(result.finished);
        // A folder of exactly the limit is big.
        auto bigFolders = result.newBigFolders;
        bigFolders.sort();
        QCOMPARE(bigFolders, (QStringList{ "BIG", "EXACT" }));
    }

    void testRemnantReadOnlySignal()
    {
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("sperm A GWDNV")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("jserver A")));
        QVERIFY(DiscoveryTest::applyStep(*_fixture, QStringLiteral("lw A/new.txt=n")));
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
        QVERIFY(_fixture->server().setCapabilities(QJsonObject{ { "files", files } }));
        QVERIFY2(_fixture->refreshServerInfo(), qPrintable(_fixture->errorString()));
        QVERIFY2(_fixture->setSynced(baseTree), qPrintable(_fixture->errorString()));
        QVERIFY(_fixture->localWrite(QStringLiteral("A/") + name, "x"));
        const auto result = DiscoveryTest::run(*_fixture, [](DiscoveryPhase &phase) { phase.enforceServerNameRules = true; });
        QVERIFY(_fixture->server().resetCapabilities());
        QVERIFY(result.finished);
        const auto item = result.item(QStringLiteral("A/") + name);
        QVERIFY(item);
        QCOMPARE(item->_instruction, TundroEnums::TUNDRO_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalidOnServer);
        QVERIFY2(item->_errorString.contains(reason), qPrintable(item->_errorString));
        Q_UNUSED(caps)
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRules)
#include "test_discoveryrules.moc"
