/*
 * Tests pin states kept in the sync journal and the availability derived from them. JournalVfs
 * routes setPinState, pinState and availability to the base class's journal helpers. Fixture gives
 * each test a fresh temporary folder, a journal in it and a JournalVfs started on both, so pins
 * can be written and file records inserted before availability is asked. The data-driven rows pair
 * journal contents and pins with the expected effective pin or availability. describe turns value
 * and error results alike into text, so one QCOMPARE covers both. The last two tests cover a
 * journal whose file cannot be created and a Vfs that was never started.
 */
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tempfolder.h"
#include "testfiles.h"
#include "vfs.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

// Registers the result type with the Qt meta-type system for use in QVariant.
Q_DECLARE_METATYPE(TWC::Vfs::AvailabilityResult)

namespace {

// An implementation that keeps pin states in the journal, as the placeholder plug-ins do.
class JournalVfs : public VfsOff
{
public:
    using VfsOff::VfsOff;
    // Returns whatever the journal helper reports, so it fails when no journal was set up.
    bool setPinState(const QString &path, PinState state) override { return setPinStateInDb(path, state); }
    Optional<PinState> pinState(const QString &path) override { return pinStateInDb(path); }
    // The recursivity argument is dropped, so both kinds get the same journal answer.
    AvailabilityResult availability(const QString &path, AvailabilityRecursivity) override
    {
        return availabilityInDb(path);
    }
};

// One journal record to insert: a path relative to the sync folder, and its item type.
struct Row
{
    QByteArray path;
    ItemType type;
};
using Rows = QList<Row>;
using Pins = QList<QPair<QByteArray, PinState>>;

// Members are destroyed in reverse order (vfs, then journal, then dir), so the Vfs never outlives
// the journal it points at, nor the journal its folder.
class Fixture
{
public:
    Fixture()
    {
        // The journal is created before start, so params.journal points at a live database.
        journal = dir.makeJournal(QStringLiteral(".sync_0123456789ab.db"));
        VfsSetupParams params;
        // The local folder path is given with a trailing slash.
        params.localFolderPath = dir.path() + QLatin1Char('/');
        params.journal = journal.get();
        vfs.start(params);
    }

    // Inodes count up from 1, one per row; the other fields are the same for every record. A
    // failed QVERIFY here leaves only this helper, and the calling test goes on.
    void addRecords(const Rows &rows)
    {
        quint64 inode = 1;
        for (const auto &row : rows) {
            SyncJournalFileRecord record;
            record._path = row.path;
            record._type = row.type;
            record._inode = inode++;
            record._modtime = 1700000000;
            record._etag = "etag";
            record._fileId = "00000001oc";
            QVERIFY(journal->setFileRecord(record));
        }
    }

    TestUtils::TempFolder dir;
    std::unique_ptr<SyncJournalDb> journal;
    JournalVfs vfs;
};

// Value and error render differently; for example, an error of NoSuchItem (1) becomes "error 1".
QString describe(const Vfs::AvailabilityResult &r)
{
    if (r) {
        return QStringLiteral("availability %1").arg(int(*r));
    }
    return QStringLiteral("error %1").arg(int(r.error()));
}

// Defaults: no records, no pins, path "d" and an expected NoSuchItem. Each data row overrides only
// what it names.
struct AvailabilityRow
{
    Rows rows {};
    Pins pins {};
    QString path = QStringLiteral("d");
    Vfs::AvailabilityResult expected = Vfs::AvailabilityError::NoSuchItem;
};

} // namespace

// Lets a whole row travel through a QTest data column.
Q_DECLARE_METATYPE(AvailabilityRow)

class TestVfsPinStates : public QObject
{
    Q_OBJECT

private slots:
    // Trace: pins a=AlwaysLocal, a/x=OnlineOnly and ab=OnlineOnly. Setting a=OnlineOnly turns a/x
    // into Inherited, so a/x/deeper resolves to OnlineOnly. Setting a=Inherited removes every
    // entry at or below a, leaving only ab, and a/x falls back to the AlwaysLocal default.
    void testSetPinStateReplacesStatesBelow()
    {
        Fixture f;
        // Taken before any write; it still sees the later writes, so its queries go to the journal
        // when they are made.
        auto pins = f.journal->internalPinStates();
        QVERIFY(f.vfs.setPinState(QStringLiteral("a"), PinState::AlwaysLocal));
        QVERIFY(f.vfs.setPinState(QStringLiteral("a/x"), PinState::OnlineOnly));
        QVERIFY(f.vfs.setPinState(QStringLiteral("ab"), PinState::OnlineOnly));
        QCOMPARE(*pins.rawForPath("a/x"), PinState::OnlineOnly);

        QVERIFY(f.vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*pins.rawForPath("a"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("a/x"), PinState::Inherited);
        // A sibling that only shares the prefix is not below the folder.
        QCOMPARE(*pins.rawForPath("ab"), PinState::OnlineOnly);
        QCOMPARE(*f.vfs.pinState(QStringLiteral("a/x/deeper")), PinState::OnlineOnly);

        QVERIFY(f.vfs.setPinState(QStringLiteral("a"), PinState::Inherited));
        const auto list = pins.rawList();
        QVERIFY(list);
        QCOMPARE(*list, (Pins{{"ab", PinState::OnlineOnly}}));
        QCOMPARE(*f.vfs.pinState(QStringLiteral("a/x")), PinState::AlwaysLocal);
    }

    // Rules covered: with nothing stored the answer is AlwaysLocal, the root "" counts as an
    // ancestor, the nearest stored ancestor wins, a path's own entry beats its parent, and "ab" is
    // not a parent of "a/b".
    void testEffectivePinState_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<QString>("path");
        QTest::addColumn<PinState>("expected");

        QTest::newRow("nothing stored") << Pins() << "a/b" << PinState::AlwaysLocal;
        QTest::newRow("root default") << Pins() << "" << PinState::AlwaysLocal;
        QTest::newRow("root stored") << Pins{{"", PinState::OnlineOnly}} << "c" << PinState::OnlineOnly;
        QTest::newRow("nearest parent wins") << Pins{{"", PinState::OnlineOnly}, {"a", PinState::AlwaysLocal}} << "a/b"
                                             << PinState::AlwaysLocal;
        QTest::newRow("own state") << Pins{{"a", PinState::AlwaysLocal}, {"a/b", PinState::OnlineOnly}} << "a/b"
                                   << PinState::OnlineOnly;
        QTest::newRow("prefix is no parent") << Pins{{"ab", PinState::OnlineOnly}} << "a/b" << PinState::AlwaysLocal;
        QTest::newRow("excluded") << Pins{{"x", PinState::Excluded}} << "x/y" << PinState::Excluded;
    }

    void testEffectivePinState()
    {
        QFETCH(Pins, pins);
        QFETCH(QString, path);
        QFETCH(PinState, expected);
        // A fresh Fixture for each row keeps pins from leaking between rows.
        Fixture f;
        for (const auto &[p, state] : pins) {
            QVERIFY(f.vfs.setPinState(QString::fromUtf8(p), state));
        }
        const auto pin = f.vfs.pinState(path);
        QVERIFY(pin);
        QCOMPARE(*pin, expected);
    }

    void testAvailability_data()
    {
        QTest::addColumn<AvailabilityRow>("row");

        // Three journal shapes. In placeholders, a download in progress counts with the virtual
        // files. In hydrated, a file awaiting dehydration counts with the plain files. Mixed holds
        // both kinds under d.
        const Rows placeholders{{"d", ItemTypeDirectory}, {"d/x", ItemTypeVirtualFile}, {"d/y", ItemTypeVirtualFileDownload}};
        const Rows hydrated{{"d", ItemTypeDirectory}, {"d/x", ItemTypeFile}, {"d/y", ItemTypeVirtualFileDehydration}};
        const Rows mixed{{"d", ItemTypeDirectory}, {"d/x", ItemTypeFile}, {"d/sub", ItemTypeDirectory},
            {"d/sub/y", ItemTypeVirtualFile}};
        const Pins onlineOnly{{"d", PinState::OnlineOnly}};
        const Pins alwaysLocal{{"d", PinState::AlwaysLocal}};
        using A = VfsItemAvailability;
        using E = Vfs::AvailabilityError;

        // A missing item, or one with only directories below it, gives NoSuchItem rather than an
        // availability.
        QTest::newRow("nothing known") << AvailabilityRow{.expected = Vfs::AvailabilityResult(E::NoSuchItem)};
        QTest::newRow("only directories") << AvailabilityRow{.rows = Rows{{"d", ItemTypeDirectory}},
            .expected = Vfs::AvailabilityResult(E::NoSuchItem)};
        // With all items dehydrated, an OnlineOnly pin reported by d or inherited from the root
        // gives OnlineOnly; with no pin, or with conflicting pins below, the answer is
        // AllDehydrated.
        QTest::newRow("placeholders, online-only pin") << AvailabilityRow{.rows = placeholders, .pins = onlineOnly,
            .expected = Vfs::AvailabilityResult(A::OnlineOnly)};
        QTest::newRow("placeholders, no pin")
            << AvailabilityRow{.rows = placeholders, .expected = Vfs::AvailabilityResult(A::AllDehydrated)};
        QTest::newRow("placeholders, pin on root") << AvailabilityRow{.rows = placeholders,
            .pins = Pins{{"", PinState::OnlineOnly}}, .expected = Vfs::AvailabilityResult(A::OnlineOnly)};
        QTest::newRow("placeholders, mixed pins") << AvailabilityRow{.rows = placeholders,
            .pins = Pins{{"d", PinState::OnlineOnly}, {"d/x", PinState::AlwaysLocal}},
            .expected = Vfs::AvailabilityResult(A::AllDehydrated)};
        // With all items hydrated, a default or AlwaysLocal pin gives AlwaysLocal; an OnlineOnly
        // pin anywhere in the tree gives AllHydrated.
        QTest::newRow("hydrated, default pin")
            << AvailabilityRow{.rows = hydrated, .expected = Vfs::AvailabilityResult(A::AlwaysLocal)};
        QTest::newRow("hydrated, always-local pin") << AvailabilityRow{.rows = hydrated, .pins = alwaysLocal,
            .expected = Vfs::AvailabilityResult(A::AlwaysLocal)};
        QTest::newRow("hydrated, online-only pin") << AvailabilityRow{.rows = hydrated, .pins = onlineOnly,
            .expected = Vfs::AvailabilityResult(A::AllHydrated)};
        QTest::newRow("hydrated, mixed pins") << AvailabilityRow{.rows = hydrated,
            .pins = Pins{{"d/x", PinState::OnlineOnly}}, .expected = Vfs::AvailabilityResult(A::AllHydrated)};
        // Both kinds present give Mixed whatever the pin. Narrowing the path to d/sub or d/x gives
        // the answer for that subtree alone.
        QTest::newRow("both kinds") << AvailabilityRow{.rows = mixed, .expected = Vfs::AvailabilityResult(A::Mixed)};
        QTest::newRow("both kinds, online-only pin")
            << AvailabilityRow{.rows = mixed, .pins = onlineOnly, .expected = Vfs::AvailabilityResult(A::Mixed)};
        QTest::newRow("both kinds, always-local pin")
            << AvailabilityRow{.rows = mixed, .pins = alwaysLocal, .expected = Vfs::AvailabilityResult(A::Mixed)};
        QTest::newRow("one level down")
            << AvailabilityRow{.rows = mixed, .path = "d/sub", .expected = Vfs::AvailabilityResult(A::AllDehydrated)};
        QTest::newRow("single file") << AvailabilityRow{.rows = mixed, .pins = onlineOnly, .path = "d/x",
            .expected = Vfs::AvailabilityResult(A::AllHydrated)};
        QTest::newRow("whole folder")
            << AvailabilityRow{.rows = mixed, .path = "", .expected = Vfs::AvailabilityResult(A::Mixed)};
        // "dd" only shares a prefix with "d", so nothing lies below it.
        QTest::newRow("prefix is not below")
            << AvailabilityRow{.rows = placeholders, .path = "dd", .expected = Vfs::AvailabilityResult(E::NoSuchItem)};
    }

    void testAvailability()
    {
        QFETCH(AvailabilityRow, row);

        Fixture f;
        f.addRecords(row.rows);
        for (const auto &[p, state] : row.pins) {
            QVERIFY(f.vfs.setPinState(QString::fromUtf8(p), state));
        }
        // Compared as text, so a value and an error with the same number still differ.
        QCOMPARE(describe(f.vfs.availability(row.path, Vfs::AvailabilityRecursivity::RecursiveAvailability)), describe(row.expected));
    }

    void testJournalUnavailable()
    {
        // A journal whose file cannot be created gives no answers.
        QTemporaryDir dir;
        // A plain file stands where the journal's folder should be, so the database file cannot be
        // created.
        const QString blocker = TestUtils::writeFile(dir.path(), QStringLiteral("file"), "x");
        SyncJournalDb journal(blocker + QStringLiteral("/.sync_0123456789ab.db"));
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        // pinState gives no answer, and availability reports DbError.
        QVERIFY(!vfs.pinState(QStringLiteral("a")));
        const auto availability = vfs.availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!availability);
        QCOMPARE(availability.error(), Vfs::AvailabilityError::DbError);
    }

    // Without start there is no journal, so every pin call fails and availability reports DbError.
    void testNotStarted()
    {
        JournalVfs vfs;
        QVERIFY(!vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        QVERIFY(!vfs.pinState(QStringLiteral("a")));
        const auto availability = vfs.availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!availability);
        QCOMPARE(availability.error(), Vfs::AvailabilityError::DbError);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVfsPinStates)
#include "test_vfspinstates.moc"
