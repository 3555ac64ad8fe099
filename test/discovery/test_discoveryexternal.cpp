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

struct NewExternalRow
{
    QStringList steps {};
    QStringList config {};
    QStringList expected {};
    // asked about as external storage
    QStringList external {};
    // asked about as too big
    QStringList big {};
};

struct ExternalRenameRow
{
    QStringList steps {};
    QStringList expected {};
    // removals the propagator must not carry out
    QStringList blocked {};
    // the source's removal was withdrawn and its rows forgotten
    bool undone = false;
};

} // namespace

Q_DECLARE_METATYPE(NewExternalRow)
Q_DECLARE_METATYPE(ExternalRenameRow)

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
        QTest::addColumn<NewExternalRow>("row");

        QTest::newRow("held back and asked")
            << NewExternalRow{.steps = newExternal, .config = {"external"}, .external = {"EXT"}};
        QTest::newRow("synced when not asked for") << NewExternalRow{.steps = newExternal, .expected = allOfExt};
        QTest::newRow("accepted folder synced")
            << NewExternalRow{.steps = newExternal, .config = {"external", "accepted EXT/"}, .expected = allOfExt};
        // Only an acceptance of the mounted folder itself counts.
        QTest::newRow("accepted only through a parent") << NewExternalRow{
            .steps = {"sw P/EXT/e.txt=e@1600000000", "smount P/EXT external"}, .config = {"external", "accepted P/"},
            .expected = {"P NEW Down Directory"}, .external = {"P/EXT"}};
        QTest::newRow("an accepted name is not a prefix") << NewExternalRow{
            .steps = {"sw EXTRA/x.txt=x@1600000000", "smount EXTRA external"}, .config = {"external", "accepted EXT/"},
            .external = {"EXTRA"}};
        // A server without the mount-root property marks everything inside the mount as
        // mounted: each folder inside is asked about again.
        QTest::newRow("older server asks for folders inside") << NewExternalRow{
            .steps = (QStringList{"sversion 27.1.0"} + newExternal), .config = {"external", "accepted EXT/"},
            .expected = {"EXT NEW Down Directory", "EXT/e.txt NEW Down File"}, .external = {"EXT/sub"}};
        // External storage is asked about instead of measured, even under a size limit.
        QTest::newRow("not measured under a size limit")
            << NewExternalRow{.steps = newExternal, .config = {"external", "bigfolder 1"}, .external = {"EXT"}};
        QTest::newRow("measured when not asked for")
            << NewExternalRow{.steps = newExternal, .config = {"bigfolder 1"}, .big = {"EXT"}};
        QTest::newRow("virtual files never ask")
            << NewExternalRow{.steps = newExternal, .config = {"external", "vfs"}, .expected = allOfExt};
        QTest::newRow("received share is mounted too") << NewExternalRow{
            .steps = {"sw SH/s.txt=s@1600000000", "smount SH share"}, .config = {"external"}, .external = {"SH"}};
        // Only new folders are asked about: one already synced stays, and so do new files in
        // it (the file inside only takes its new permission letters).
        QTest::newRow("known folder not asked") << NewExternalRow{
            .steps = {"smount A external", "jserver A", "sw A/new.txt=n@1600000000"}, .config = {"external"},
            .expected = {"A UPDATE_METADATA Down Directory", "A/a1.txt UPDATE_METADATA Down File",
                "A/new.txt NEW Down File"}};
    }

    void testNewExternalFolder()
    {
        QFETCH(NewExternalRow, row);
        prepare(row.steps);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture, [&row](DiscoveryPhase &phase) { configure(phase, row.config); });
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        row.expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), row.expected.join(QStringLiteral(" // ")));
        auto asked = result.externalFolders;
        asked.sort();
        QCOMPARE(asked, row.external);
        QStringList askedBig;
        for (const auto &folder : result.newBigFolders) {
            if (!result.externalFolders.contains(folder)) {
                askedBig.append(folder);
            }
        }
        askedBig.sort();
        const auto measured = sizeRequests();
        for (const auto &folder : std::as_const(row.external)) {
            QVERIFY2(!measured.contains(folder) && !measured.contains(folder + QLatin1Char('/')),
                qPrintable(measured.join(QLatin1Char(','))));
        }
        QCOMPARE(askedBig, row.big);
    }

    void testLocalRenameOfExternalFolder_data()
    {
        QTest::addColumn<ExternalRenameRow>("row");

        const QStringList mounted{ "smount EXT external", "jserver EXT" };
        // The mounted folder cannot be renamed on the server: the new name goes up as new,
        // and the source stays there; it comes back with the next run.
        QTest::newRow("source removal withdrawn") << ExternalRenameRow{.steps = (mounted + QStringList{"lmv EXT EXT2"}),
            .expected = {"EXT2 NEW Up Directory", "EXT2/e.txt NEW Up File"}, .undone = true};
        // The new name comes first: the source's removal, found later, is blocked and the
        // source restored from the server instead.
        QTest::newRow("source removal blocked") << ExternalRenameRow{.steps = (mounted + QStringList{"lmv EXT AEXT"}),
            .expected = {"AEXT NEW Up Directory", "AEXT/e.txt NEW Up File", "EXT NEW Down Directory",
                "EXT/e.txt NEW Down File"},
            .blocked = {"EXT/"}};
        // Without the mount-root property the server cannot tell the mount point apart: the
        // rename goes ahead as any other.
        QTest::newRow("older server renames") << ExternalRenameRow{
            .steps = (QStringList{"sversion 27.1.0"} + mounted + QStringList{"lmv EXT EXT2"}),
            .expected = {"EXT -> EXT2 RENAME Up Directory", "EXT2/e.txt -> EXT2/e.txt RENAME Up File"}};
        // Only the mounted folder itself is held: what is inside it renames as usual.
        QTest::newRow("file inside renames") << ExternalRenameRow{
            .steps = (mounted + QStringList{"jserver EXT/e.txt", "lmv EXT/e.txt EXT/f.txt"}),
            .expected = {"EXT/e.txt -> EXT/f.txt RENAME Up File"}};
    }

    void testLocalRenameOfExternalFolder()
    {
        QFETCH(ExternalRenameRow, row);
        prepare(row.steps, baseTree + QStringList{ QStringLiteral("EXT/e.txt=e") });
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto result = DiscoveryTest::run(*_fixture);
        QVERIFY2(result.finished, qPrintable(result.fatalError));
        row.expected.sort();
        QCOMPARE(result.lines().join(QStringLiteral(" // ")), row.expected.join(QStringLiteral(" // ")));
        QCOMPARE(result.phase->removalBlockedPaths.keys(), row.blocked);
        if (!row.blocked.isEmpty()) {
            const auto restored = result.item(QStringLiteral("EXT"));
            QVERIFY(restored);
            QVERIFY(restored->_isRestoration);
            QCOMPARE(restored->_errorString, QStringLiteral("Moved to invalid target, restoring"));
        }
        QCOMPARE(result.phase->anotherSyncNeeded, row.undone);
        QCOMPARE(!_fixture->journalRecord(QStringLiteral("EXT")).isValid(), row.undone);
        QCOMPARE(!_fixture->journalRecord(QStringLiteral("EXT/e.txt")).isValid(), row.undone);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryExternal)
#include "test_discoveryexternal.moc"
