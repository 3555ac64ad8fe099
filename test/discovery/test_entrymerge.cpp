// The merge of one directory's three sources, alone: which sides each name gets, under which
// key, and in which order the names come out.

#include "discovery/entrymerge.h"

#include <QTest>

using namespace TWC;

namespace {

// One merge case. journal holds full paths while server and local hold bare names. dir is the
// directory whose journal paths are keyed relative to it, and an empty suffix means no suffix
// mode.
struct MergeRow
{
    QStringList server {};
    QStringList journal {}; // full paths; a trailing "*" makes the row a virtual file
    QStringList local {}; // a trailing "*" makes the entry a placeholder
    QByteArray dir {};
    QString suffix {};
    // One "key:sides" per record in map order, sides from "s", "j", "l";
    // "=name" appended when the record carries an override name.
    QStringList expected {};
};

// This marker is stripped from the input name once it has set the virtual or placeholder flag.
QString virtualMark() { return QStringLiteral("*"); }

// Sides are always written in s, j, l order whatever the input order. For example, a record under
// "f" with only a local placeholder and override name "f" reads "f:l=f".
QString describe(const std::pair<const QString, DirectoryEntries> &record)
{
    const auto &e = record.second;
    QString sides;
    if (e.serverEntry.isValid()) {
        sides += QLatin1Char('s');
    }
    if (e.dbEntry.isValid()) {
        sides += QLatin1Char('j');
    }
    if (e.localEntry.isValid()) {
        sides += QLatin1Char('l');
    }
    QString text = record.first + QLatin1Char(':') + sides;
    if (!e.overrideName.isEmpty()) {
        text += QLatin1Char('=') + e.overrideName;
    }
    return text;
}

} // namespace

Q_DECLARE_METATYPE(MergeRow)

class TestEntryMerge : public QObject
{
    Q_OBJECT

private slots:
    void testMerge_data()
    {
        QTest::addColumn<MergeRow>("row");
        QTest::newRow("each side alone") << MergeRow{
            .server = { QStringLiteral("s") },
            .journal = { QStringLiteral("j") },
            .local = { QStringLiteral("l") },
            .expected = { QStringLiteral("j:j"), QStringLiteral("l:l"), QStringLiteral("s:s") },
        };
        QTest::newRow("on all three sides") << MergeRow{
            .server = { QStringLiteral("a") },
            .journal = { QStringLiteral("a") },
            .local = { QStringLiteral("a") },
            .expected = { QStringLiteral("a:sjl") },
        };
        // Keys compare case-sensitively: "A" (0x41) sorts before "a" (0x61), and each keeps its
        // own record.
        QTest::newRow("case differences stay apart, upper case first") << MergeRow{
            .server = { QStringLiteral("a"), QStringLiteral("A") },
            .journal = { QStringLiteral("a") },
            .local = { QStringLiteral("A") },
            .expected = { QStringLiteral("A:sl"), QStringLiteral("a:sj") },
        };
        // Records come out by UTF-16 code unit, not by listing order: B 0x42, Z 0x5A, a 0x61, b
        // 0x62, é 0xE9.
        QTest::newRow("UTF-16 order, not listing order") << MergeRow{
            .server = { QStringLiteral("b"), QStringLiteral("\u00e9"), QStringLiteral("B") },
            .local = { QStringLiteral("a"), QStringLiteral("Z") },
            .expected = { QStringLiteral("B:s"), QStringLiteral("Z:l"), QStringLiteral("a:l"), QStringLiteral("b:s"),
                QStringLiteral("\u00e9:s") },
        };
        // With dir "dir/sub", the journal path "dir/sub/x" is keyed as "x" and joins the server's
        // "x".
        QTest::newRow("journal rows keyed below the directory") << MergeRow{
            .server = { QStringLiteral("x") },
            .journal = { QStringLiteral("dir/sub/x"), QStringLiteral("dir/sub/y") },
            .dir = "dir/sub",
            .expected = { QStringLiteral("x:sj"), QStringLiteral("y:j") },
        };
        // With an empty suffix the placeholder flag changes nothing, so "f.vy" gets a record apart
        // from "f".
        QTest::newRow("without suffix mode a placeholder name is just a name") << MergeRow{
            .journal = { QStringLiteral("f") },
            .local = { QStringLiteral("f.vy*") },
            .expected = { QStringLiteral("f:j"), QStringLiteral("f.vy:l") },
        };
        // In suffix mode the virtual journal row "f.vy" is keyed by "f", the name the server
        // lists.
        QTest::newRow("virtual journal row keyed by its plain name") << MergeRow{
            .server = { QStringLiteral("f") },
            .journal = { QStringLiteral("f.vy*") },
            .suffix = QStringLiteral(".vy"),
            .expected = { QStringLiteral("f:sj") },
        };
        QTest::newRow("placeholder joins the plain name") << MergeRow{
            .server = { QStringLiteral("f") },
            .journal = { QStringLiteral("f.vy*") },
            .local = { QStringLiteral("f.vy*") },
            .suffix = QStringLiteral(".vy"),
            .expected = { QStringLiteral("f:sjl") },
        };
        // A placeholder beside a real local "f" does not replace it; it stays under "f.vy" and
        // carries "f" as its override name.
        QTest::newRow("stray placeholder beside a real file keeps its own record") << MergeRow{
            .server = { QStringLiteral("f") },
            .journal = { QStringLiteral("f") },
            .local = { QStringLiteral("f"), QStringLiteral("f.vy*") },
            .suffix = QStringLiteral(".vy"),
            .expected = { QStringLiteral("f:sjl"), QStringLiteral("f.vy:l=f") },
        };
        // Only placeholders lose the suffix: the local one goes under "f", while the server's real
        // "f.vy" keeps its own key.
        QTest::newRow("placeholder with data of its own keeps its key") << MergeRow{
            .server = { QStringLiteral("f.vy") },
            .local = { QStringLiteral("f.vy*") },
            .suffix = QStringLiteral(".vy"),
            .expected = { QStringLiteral("f:l"), QStringLiteral("f.vy:s") },
        };
    }

    void testMerge()
    {
        QFETCH(MergeRow, row);

        QList<RemoteInfo> server;
        // Server inputs are built with only a name set; the test checks keys and presence, not
        // metadata.
        for (const auto &name : std::as_const(row.server)) {
            RemoteInfo info;
            info.name = name;
            server.append(info);
        }
        QList<SyncJournalFileRecord> journal;
        for (auto path : std::as_const(row.journal)) {
            SyncJournalFileRecord rec;
            // The type is decided from the marker before it is chopped, so the stored path never
            // contains "*".
            rec._type = path.endsWith(virtualMark()) ? ItemTypeVirtualFile : ItemTypeFile;
            if (path.endsWith(virtualMark())) {
                path.chop(1);
            }
            rec._path = path.toUtf8();
            journal.append(rec);
        }
        QList<LocalInfo> local;
        for (auto name : std::as_const(row.local)) {
            LocalInfo info;
            info.isVirtualFile = name.endsWith(virtualMark());
            if (info.isVirtualFile) {
                name.chop(1);
            }
            info.name = name;
            local.append(info);
        }

        // row.dir decides how journal paths are shortened to keys, and row.suffix turns suffix
        // mode on or off.
        const auto entries = mergeDirectoryEntries(server, journal, row.dir, local, row.suffix);

        QStringList got;
        // Records are read in the map's own order, and the list comparison below checks that
        // order.
        for (const auto &record : entries) {
            got.append(describe(record));
        }
        QCOMPARE(got, row.expected);
    }

    // The records carry the entries themselves, not just their presence.
    void testRecordsKeepTheirEntries()
    {
        RemoteInfo remote;
        remote.name = QStringLiteral("a");
        remote.etag = "e1";
        SyncJournalFileRecord rec;
        rec._path = "d/a";
        rec._inode = 7;
        LocalInfo info;
        info.name = QStringLiteral("a");
        info.size = 42;

        // No suffix, so the journal path "d/a" under dir "d" and the two "a" entries all land on
        // one key.
        const auto entries = mergeDirectoryEntries({ remote }, { rec }, "d", { info }, QString());

        QCOMPARE(entries.size(), size_t(1));
        // The record is looked up by the plain name "a", though the journal entry stores "d/a".
        const auto &e = entries.at(QStringLiteral("a"));
        QCOMPARE(e.serverEntry.etag, QByteArray("e1"));
        QCOMPARE(e.dbEntry._path, QByteArray("d/a"));
        QCOMPARE(e.dbEntry._inode, quint64(7));
        QCOMPARE(e.localEntry.size, int64_t(42));
    }
};

QTEST_GUILESS_MAIN(TestEntryMerge)
#include "test_entrymerge.moc"
