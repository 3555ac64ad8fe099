/*
 * Unit tests for the Vfs base interface and its VfsOff implementation. They check that Mode values
 * and their setting words convert both ways, that unknown words are rejected, that the
 * enumerations are registered with the Qt meta-type system under their namespaced names, and that
 * several enumerators keep fixed numbers. RecordingVfs subclasses VfsOff to capture what start()
 * hands to startImpl, so a test can compare that with what params() keeps afterwards. The last
 * test walks through each VfsOff answer, which is the no-placeholder behaviour a caller gets when
 * virtual files are off.
 */
#include "vfs.h"

#include <QMetaType>
#include <QTest>

using namespace TWC;

namespace {

// Records what the base class hands to the implementation.
class RecordingVfs : public VfsOff
{
public:
    using VfsOff::VfsOff;
    // Counts startImpl calls, so a test can tell that start() forwarded exactly once.
    int startCount = 0;
    // Copy of the parameters startImpl received. It holds its own AccountPtr reference, which
    // testParamsKeepAccountAlive must clear before checking the release.
    VfsSetupParams seen;

protected:
    // Only records; it adds no behaviour of its own on top of VfsOff.
    void startImpl(const VfsSetupParams &params) override
    {
        ++startCount;
        seen = params;
    }
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private slots:
    // The words are exact and lower case; WindowsCfApi maps to "wincfapi", not to the plug-in name
    // "cfapi".
    void testModeWords_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("word");

        QTest::newRow("off") << Vfs::Off << QStringLiteral("off");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("suffix");
        QTest::newRow("cfapi") << Vfs::WindowsCfApi << QStringLiteral("wincfapi");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("xattr");
    }

    // Checks both directions: modeToString gives the word, and modeFromString gives an engaged
    // optional holding the same mode.
    void testModeWords()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, word);
        QCOMPARE(Vfs::modeToString(mode), word);
        const auto back = Vfs::modeFromString(word);
        QVERIFY(back);
        QCOMPARE(*back, mode);
    }

    // Wrong case, a leading space, an empty string and the plug-in name all fail, so matching is
    // exact and case-sensitive, with no trimming.
    void testUnknownModeWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("empty") << QString();
        QTest::newRow("upper case") << QStringLiteral("Suffix");
        QTest::newRow("OFF") << QStringLiteral("OFF");
        QTest::newRow("cfapi plug-in name") << QStringLiteral("cfapi");
        QTest::newRow("padded") << QStringLiteral(" xattr");
        QTest::newRow("other") << QStringLiteral("placeholders");
    }

    void testUnknownModeWords()
    {
        QFETCH(QString, word);
        QVERIFY(!Vfs::modeFromString(word));
    }

    // Casts outside the enumeration (4 and -1) fall back to "off" instead of producing an empty
    // word.
    void testModeOutsideEnumeration()
    {
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(4)), QStringLiteral("off"));
        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(-1)), QStringLiteral("off"));
    }

    // On "/tmp/" every mode passes, WindowsCfApi included; only the result's truth value is
    // checked.
    void testCheckAvailability()
    {
        for (const auto mode : {Vfs::Off, Vfs::WithSuffix, Vfs::WindowsCfApi, Vfs::XAttr}) {
            QVERIFY(Vfs::checkAvailability(QStringLiteral("/tmp/"), mode));
        }
    }

    void testEnumsRegistered_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("id");
        // Each row pairs the fully qualified name with the id that fromType assigns.
        QTest::newRow("Mode") << QByteArray("TWC::Vfs::Mode") << QMetaType::fromType<Vfs::Mode>().id();
        QTest::newRow("ConvertToPlaceholderResult") << QByteArray("TWC::Vfs::ConvertToPlaceholderResult")
                                                    << QMetaType::fromType<Vfs::ConvertToPlaceholderResult>().id();
        QTest::newRow("UpdateMetadataType") << QByteArray("TWC::Vfs::UpdateMetadataType")
                                            << QMetaType::fromType<Vfs::UpdateMetadataType>().id();
        QTest::newRow("AvailabilityError") << QByteArray("TWC::Vfs::AvailabilityError")
                                           << QMetaType::fromType<Vfs::AvailabilityError>().id();
        QTest::newRow("AvailabilityRecursivity") << QByteArray("TWC::Vfs::AvailabilityRecursivity")
                                                 << QMetaType::fromType<Vfs::AvailabilityRecursivity>().id();
    }

    // fromName finds the type, and matches fromType's id, only if the enum was registered under
    // its namespaced name.
    void testEnumsRegistered()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, id);
        const auto byName = QMetaType::fromName(name);
        QVERIFY2(byName.isValid(), name.constData());
        QCOMPARE(byName.id(), id);
    }

    void testEnumValues()
    {
        QCOMPARE(int(Vfs::ConvertToPlaceholderResult::Error), 0);
        QCOMPARE(int(Vfs::ConvertToPlaceholderResult::Ok), 1);
        QCOMPARE(int(Vfs::ConvertToPlaceholderResult::Locked), 2);
        // AllMetadata must equal DatabaseMetadata | FileMetadata, with FileMetadata fixed at 2.
        QCOMPARE(int(Vfs::AllMetadata), int(Vfs::DatabaseMetadata | Vfs::FileMetadata));
        QCOMPARE(int(Vfs::FileMetadata), 2);
        QCOMPARE(int(Vfs::AvailabilityError::NoSuchItem), 1);
        QCOMPARE(int(Vfs::AvailabilityRecursivity::NotRecursiveAvailability), 1);
    }

    void testDefaultParams()
    {
        // A default-constructed VfsSetupParams has empty paths, a null account, no journal and
        // multipleAccounts false.
        const VfsSetupParams params;
        QVERIFY(params.localFolderPath.isEmpty());
        QVERIFY(params.remotePath.isEmpty());
        QVERIFY(params.account.isNull());
        QCOMPARE(params.journal, nullptr);
        QVERIFY(!params.multipleAccounts);
    }

    void testStartStoresParams()
    {
        RecordingVfs vfs;
        // Before start, params() returns the default, empty set.
        QVERIFY(vfs.params().localFolderPath.isEmpty());

        VfsSetupParams params;
        params.localFolderPath = QStringLiteral("/home/u/Sync/");
        params.folderDisplayName = QStringLiteral("Sync - u");
        params.folderAlias = QStringLiteral("1");
        params.navigationPaneClsid = QStringLiteral("{6b1e3e0a-0000-4000-8000-000000000001}");
        params.remotePath = QStringLiteral("/Photos/");
        params.applicationName = QStringLiteral("App");
        params.applicationVersion = QStringLiteral("1.2.3");
        params.multipleAccounts = true;

        vfs.start(params);
        // Changed after start: params() and seen must still show "/home/u/Sync/", so start stored
        // a copy rather than a reference.
        params.localFolderPath = QStringLiteral("/elsewhere/");

        // One start call reaches startImpl exactly once.
        QCOMPARE(vfs.startCount, 1);
        QCOMPARE(vfs.params().localFolderPath, QStringLiteral("/home/u/Sync/"));
        QCOMPARE(vfs.params().remotePath, QStringLiteral("/Photos/"));
        QVERIFY(vfs.params().multipleAccounts);
        QCOMPARE(vfs.seen.localFolderPath, QStringLiteral("/home/u/Sync/"));
        QCOMPARE(vfs.seen.folderDisplayName, QStringLiteral("Sync - u"));
        QCOMPARE(vfs.seen.navigationPaneClsid, params.navigationPaneClsid);
    }

    void testParamsKeepAccountAlive()
    {
        // The account type is opaque to this library; a pointer with a custom deleter
        // shows when the last reference goes.
        bool released = false;
        // Static storage gives the pointer an address that outlives the test; the deleter never
        // frees it and only sets the flag.
        static int storage = 0;
        AccountPtr account(reinterpret_cast<Account *>(&storage), [&released](Account *) { released = true; });

        auto vfs = std::make_unique<RecordingVfs>();
        {
            VfsSetupParams params;
            params.account = account;
            vfs->start(params);
        }
        // Drops the test's own reference; the scoped params copy is already gone.
        account.reset();
        // Clears the subclass copy, so the only remaining reference is the one the base class
        // keeps.
        vfs->seen = VfsSetupParams();
        // The stored parameters still keep the account alive.
        QVERIFY(!released);
        // Destroying the Vfs drops the last reference, which fires the deleter.
        vfs.reset();
        QVERIFY(released);
    }

    void testVfsOffAnswers()
    {
        VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.isPlaceHolderInSync(QStringLiteral("/x")));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("/x")));

        // The item is never read, so a reference to nothing is never touched.
        const auto &item = *reinterpret_cast<const SyncFileItem *>(&vfs);

        // With virtual files off, there is nothing to update, so the answer is Ok.
        const auto updated = vfs.updateMetadata(item, QStringLiteral("/x"), QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);

        const auto converted = vfs.convertToPlaceholder(QStringLiteral("/x"), item);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);

        // Marking in sync fails, and the error text is empty.
        const auto marked = vfs.updatePlaceholderMarkInSync(QStringLiteral("/x"), item);
        QVERIFY(!marked);
        QVERIFY(marked.error().isEmpty());

        QVERIFY(vfs.createPlaceholder(item));
        QVERIFY(vfs.createPlaceholders({}));
        QVERIFY(vfs.dehydratePlaceholder(item));
        QVERIFY(!vfs.needsMetadataUpdate(item));

        // Reports success even though VfsOff keeps no pin states.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        // Nothing was stored: the answer stays the same.
        const auto pin = vfs.pinState(QStringLiteral("a"));
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::AlwaysLocal);

        // The answer is AlwaysLocal whichever recursivity is asked.
        for (const auto recursivity :
            {Vfs::AvailabilityRecursivity::RecursiveAvailability, Vfs::AvailabilityRecursivity::NotRecursiveAvailability}) {
            const auto availability = vfs.availability(QStringLiteral("a"), recursivity);
            QVERIFY(availability);
            QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
        }

        // Null arguments are accepted, and the answer is false.
        QVERIFY(!vfs.statTypeVirtualFile(nullptr, nullptr));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestVfs)
#include "test_vfs.moc"
