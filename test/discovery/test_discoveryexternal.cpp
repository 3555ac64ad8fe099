// External storage in discovery: a new folder mounted on the server is held back until the
// user accepts it (when the folder's settings ask for that), never measured for its size,
// and a local rename of a mounted folder never takes the folder away on the server. Each row
// sets up the three sides against the test server and compares the emitted items and the
// folders the user is asked about.

#include "synctestcase.h"
#include "discoveryrun.h"
#include "discoverysteps.h"
#include "vfs.h"

#include <QTest>

using namespace TWC;
using TestUtils::SyncFixture;

namespace {

const QStringList baseTree{ QStringLiteral("A/a1.txt=one"), QStringLiteral("top.txt=top") };

// New on the server: the external folder EXT with a file and a subfolder.
const QStringList newExternal{ QStringLiteral("sw EXT/e.txt=e@1600000000"), QStringLiteral("sw EXT/sub/s.txt=s@1600000000"),
    QStringLiteral("smount EXT external") };
const QStringList allOfExt{ QStringLiteral("EXT NEW Down Directory"), QStringLiteral("EXT/e.txt NEW Down File"),
    QStringLiteral("EXT/sub NEW Down Directory"), QStringLiteral("EXT/sub/s.txt NEW Down File") };

// Placeholders that keep the files on disk: enough to run discovery with virtual files on.
class XAttrVfs : public VfsOff
{
public:
    Mode mode() const override { return XAttr; }
};

// "external" (confirm new external folders), "accepted PATH/" (the white list),
// "bigfolder BYTES", "vfs".
void configure(DiscoveryPhase &phase, const QStringList &config)
{
    for (const auto &line : config) {
        const auto verb = line.section(QLatin1Char(' '), 0, 0);
        const auto arg = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("external")) {
            phase.syncOptions.confirmExternalStorage = true;
        } else if (verb == QLatin1String("accepted")) {
            phase.setSelectiveSyncWhiteList({ arg });
        } else if (verb == QLatin1String("bigfolder")) {
            phase.syncOptions.newBigFolderSizeLimit = arg.toLongLong();
        } else if (verb == QLatin1String("vfs")) {
            static const QSharedPointer<Vfs> xattr(new XAttrVfs);
            phase.syncOptions.vfs = xattr;
        }
    }
}

} // namespace

class TestDiscoveryExternal : public TestUtils::SyncTestCase
{
    Q_OBJECT

    void prepare(const QStringList &steps, const QStringList &tree = baseTree)
    {
        QVERIFY2(_fixture->setSynced(tree), qPrintable(_fixture->errorString()));
        for (const auto &step : steps) {
            QVERIFY2(DiscoveryTest::applyStep(*_fixture, step), qPrintable(step + QStringLiteral(": ") + _fixture->errorString()));
        }
        QVERIFY(_fixture->server().clearRecordedRequests());
    }

    // Depth-0 listings are what a size request of a new folder sends.
    QStringList sizeRequests()
    {
        QStringList paths;
        const auto root = _fixture->server().davUrl().path();
        for (const auto &request : _fixture->server().recordedRequests("PROPFIND", root)) {
            if (request.header("Depth") == "0") {
                paths.append(request.path.mid(root.size()));
            }
        }
        return paths;
    }

private slots:
    void testNewExternalFolder_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("external"); // asked about as external storage
        QTest::addColumn<QStringList>("big"); // asked about as too big

        QTest::newRow("held back and asked") << newExternal << QStringList{ "external" } << QStringList{}
                                             << QStringList{ "EXT" } << QStringList{};
        QTest::newRow("synced when not asked for") << newExternal << QStringList{} << allOfExt << QStringList{}
                                                   << QStringList{};
        QTest::newRow("accepted folder synced") << newExternal << QStringList{ "external", "accepted EXT/" } << allOfExt
                                                << QStringList{} << QStringList{};
        // Only an acceptance of the mounted folder itself counts.
        QTest::newRow("accepted only through a parent")
            << QStringList{ "sw P/EXT/e.txt=e@1600000000", "smount P/EXT external" }
            << QStringList{ "external", "accepted P/" } << QStringList{ "P NEW Down Directory" }
            << QStringList{ "P/EXT" } << QStringList{};
        QTest::newRow("an accepted name is not a prefix")
            << QStringList{ "sw EXTRA/x.txt=x@1600000000", "smount EXTRA external" }
            << QStringList{ "external", "accepted EXT/" } << QStringList{} << QStringList{ "EXTRA" } << QStringList{};
        // A server without the mount-root property marks everything inside the mount as
        // mounted: each folder inside is asked about again.
        QTest::newRow("older server asks for folders inside")
            << (QStringList{ "sversion 27.1.0" } + newExternal) << QStringList{ "external", "accepted EXT/" }
            << QStringList{ "EXT NEW Down Directory", "EXT/e.txt NEW Down File" } << QStringList{ "EXT/sub" }
            << QStringList{};
        // External storage is asked about instead of measured, even under a size limit.
        QTest::newRow("not measured under a size limit") << newExternal << QStringList{ "external", "bigfolder 1" }
                                                         << QStringList{} << QStringList{ "EXT" } << QStringList{};
        QTest::newRow("measured when not asked for") << newExternal << QStringList{ "bigfolder 1" } << QStringList{}
                                                     << QStringList{} << QStringList{ "EXT" };
        QTest::newRow("virtual files never ask") << newExternal << QStringList{ "external", "vfs" } << allOfExt
                                                 << QStringList{} << QStringList{};
        QTest::newRow("received share is mounted too")
            << QStringList{ "sw SH/s.txt=s@1600000000", "smount SH share" } << QStringList{ "external" } << QStringList{}
            << QStringList{ "SH" } << QStringList{};
        // Only new folders are asked about: one already synced stays, and so do new files in
        // it (the file inside only takes its new permission letters).
        QTest::newRow("known folder not asked")
            << QStringList{ "smount A external", "jserver A", "sw A/new.txt=n@1600000000" } << QStringList{ "external" }
            << QStringList{ "A UPDATE_METADATA Down Directory", "A/a1.txt UPDATE_METADATA Down File",
                   "A/new.txt NEW Down File" } << QStringList{}
            << QStringList{};
    }

    void testNewExternalFolder()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, config);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, external);
        QFETCH(QStringList, big);
        prepare(steps);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture, [&config](DiscoveryPhase &phase) { configure(phase, config); });
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
        auto asked = result.externalFolders;
        asked.sort();
        QCOMPARE(asked, external);
        QStringList askedBig;
        for (const auto &folder : result.newBigFolders) {
            if (!result.externalFolders.contains(folder)) {
                askedBig.append(folder);
            }
        }
        askedBig.sort();
        const auto measured = sizeRequests();
        for (const auto &folder : std::as_const(external)) {
            QVERIFY2(!measured.contains(folder) && !measured.contains(folder + QLatin1Char('/')),
                qPrintable(measured.join(QLatin1Char(','))));
        }
        QCOMPARE(askedBig, big);
    }

    void testLocalRenameOfExternalFolder_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("blocked"); // removals the propagator must not carry out
        QTest::addColumn<bool>("undone"); // the source's removal was withdrawn and its rows forgotten

        const QStringList mounted{ "smount EXT external", "jserver EXT" };
        // The mounted folder cannot be renamed on the server: the new name goes up as new,
        // and the source stays there; it comes back with the next run.
        QTest::newRow("source removal withdrawn") << (mounted + QStringList{ "lmv EXT EXT2" })
                                                  << QStringList{ "EXT2 NEW Up Directory", "EXT2/e.txt NEW Up File" }
                                                  << QStringList{} << true;
        // The new name comes first: the source's removal, found later, is blocked and the
        // source restored from the server instead.
        QTest::newRow("source removal blocked") << (mounted + QStringList{ "lmv EXT AEXT" })
                                                << QStringList{ "AEXT NEW Up Directory", "AEXT/e.txt NEW Up File",
                                                       "EXT NEW Down Directory", "EXT/e.txt NEW Down File" }
                                                << QStringList{ "EXT/" } << false;
        // Without the mount-root property the server cannot tell the mount point apart: the
        // rename goes ahead as any other.
        QTest::newRow("older server renames") << (QStringList{ "sversion 27.1.0" } + mounted + QStringList{ "lmv EXT EXT2" })
                                              << QStringList{ "EXT -> EXT2 RENAME Up Directory",
                                                     "EXT2/e.txt -> EXT2/e.txt RENAME Up File" }
                                              << QStringList{} << false;
        // Only the mounted folder itself is held: what is inside it renames as usual.
        QTest::newRow("file inside renames") << (mounted + QStringList{ "jserver EXT/e.txt", "lmv EXT/e.txt EXT/f.txt" })
                                             << QStringList{ "EXT/e.txt -> EXT/f.txt RENAME Up File" } << QStringList{}
                                             << false;
    }

    void testLocalRenameOfExternalFolder()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, blocked);
        QFETCH(bool, undone);
        prepare(steps, baseTree + QStringList{ QStringLiteral("EXT/e.txt=e") });
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), expected.join(QStringLiteral(" // ")));
        QCOMPARE(result.phase->removalBlockedPaths.keys(), blocked);
        if (!blocked.isEmpty()) {
            const auto restored = result.item(QStringLiteral("EXT"));
            QVERIFY(restored);
            QVERIFY(restored->_isRestoration);
            QCOMPARE(restored->_errorString, QStringLiteral("Moved to invalid target, restoring"));
        }
        QCOMPARE(result.phase->anotherSyncNeeded, undone);
        QCOMPARE(!_fixture->journalRecord(QStringLiteral("EXT")).isValid(), undone);
        QCOMPARE(!_fixture->journalRecord(QStringLiteral("EXT/e.txt")).isValid(), undone);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryExternal)
#include "test_discoveryexternal.moc"
