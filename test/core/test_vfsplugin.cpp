/*
 * Tests the loader that finds, checks and instantiates virtual-file plug-ins. init points Qt's
 * library search path at an empty temporary folder before each test. usePluginFolders points it at
 * chosen variant folders under the test plug-in directory; each folder holds a build of one
 * plug-in source that differs in its metadata or in what its factory makes. The tests cover mode
 * selection, object creation and the exact log line for each refusal. isMapped reads
 * /proc/self/maps to confirm that a plug-in refused on its metadata never had its library mapped.
 */
#include "logcapture.h"
#include "plugin.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Set at build time.
const QString pluginRoot = QStringLiteral(TWC_TEST_VFS_PLUGIN_DIR);

// For example, variant "xattr" with name "xattr" gives the xattr library inside the xattr folder;
// the loader's log lines show this full path.
QString pluginPath(const QString &variant, const QString &name)
{
    return pluginRoot + QLatin1Char('/') + variant + QStringLiteral("/libostriva-fenwyke-devazuru_vfs_") + name
        + QStringLiteral(".so");
}

// Plug-ins are looked up only in the given variant folders.
void usePluginFolders(const QStringList &variants)
{
    QStringList paths;
    for (const auto &v : variants) {
        paths.append(pluginRoot + QLatin1Char('/') + v);
    }
    // Replaces the whole search list, so only these folders are searched.
    QCoreApplication::setLibraryPaths(paths);
}

// Substring search of the encoded path in the process memory map; false when the map cannot be
// opened.
bool isMapped(const QString &libraryPath)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return false;
    }
    return maps.readAll().contains(QFile::encodeName(libraryPath));
}

QString quoted(const QString &text)
{
    // Matches the double quotes that the loader's log lines put around each value.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// An empty folder keeps init's empty search path. When mayBeLoaded is set, the library is opened
// and fails to link, so only a prefix of the message is fixed.
struct RefusedPluginRow
{
    QString folder {};
    Vfs::Mode mode = Vfs::WithSuffix;
    QtMsgType level = QtWarningMsg;
    QString message {};
    bool mayBeLoaded = false;
};

} // namespace

Q_DECLARE_METATYPE(RefusedPluginRow)

class TestVfsPlugin : public QObject
{
    Q_OBJECT

    QTemporaryDir _emptyDir;

private slots:
    // Runs before each test function and each data row, so no test sees the plug-ins of an earlier
    // one.
    void init() { QCoreApplication::setLibraryPaths({_emptyDir.path()}); }

    void testPluginFileName()
    {
        // The file name is a fixed prefix, then the type, an underscore and the name.
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")),
            QStringLiteral("ostriva-fenwyke-devazuru_vfs_suffix"));
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("xattr")),
            QStringLiteral("ostriva-fenwyke-devazuru_vfs_xattr"));
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("cfapi")),
            QStringLiteral("ostriva-fenwyke-devazuru_vfs_cfapi"));
    }

    void testOffAndUnknownModes()
    {
        TestUtils::LogCapture log(QString(), true);
        QLoggingCategory::setFilterRules(QStringLiteral("plugins.debug=true"));

        // Off needs no plug-in file; the object it creates is a VfsOff with no parent.
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        auto off = createVfsFromPlugin(Vfs::Off);
        QVERIFY(off);
        QCOMPARE(off->mode(), Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(off.get()));
        QCOMPARE(off->parent(), nullptr);

        const auto unknown = static_cast<Vfs::Mode>(17);
        // An unknown mode (17) is neither available nor creatable.
        QVERIFY(!isVfsPluginAvailable(unknown));
        QVERIFY(!createVfsFromPlugin(unknown));

        // Even with the plugins debug category on, neither path logs anything.
        QCOMPARE(log.lines().size(), 0);
    }

    void testBestAvailableMode_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<Vfs::Mode>("expected");

        // Suffix wins over xattr whatever the folder order; a suffix plug-in with the wrong
        // version is skipped for xattr; with no folders the answer is Off.
        QTest::newRow("none") << QStringList() << Vfs::Off;
        QTest::newRow("suffix only") << QStringList{QStringLiteral("suffix")} << Vfs::WithSuffix;
        QTest::newRow("xattr only") << QStringList{QStringLiteral("xattr")} << Vfs::XAttr;
        QTest::newRow("both, suffix preferred") << QStringList{QStringLiteral("xattr"), QStringLiteral("suffix")}
                                                << Vfs::WithSuffix;
        QTest::newRow("broken suffix, good xattr") << QStringList{QStringLiteral("wrongversion"), QStringLiteral("xattr")}
                                                   << Vfs::XAttr;
    }

    void testBestAvailableMode()
    {
        QFETCH(QStringList, folders);
        QFETCH(Vfs::Mode, expected);
        usePluginFolders(folders);
        QCOMPARE(bestAvailableVfsMode(), expected);
    }

    void testCreateFromPlugin_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("name");

        QTest::newRow("suffix") << QStringLiteral("suffix") << Vfs::WithSuffix << QStringLiteral("suffix");
        QTest::newRow("xattr") << QStringLiteral("xattr") << Vfs::XAttr << QStringLiteral("xattr");
    }

    void testCreateFromPlugin()
    {
        QFETCH(QString, folder);
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, name);
        usePluginFolders({folder});

        TestUtils::LogCapture log(QStringLiteral("plugins"));
        auto vfs = createVfsFromPlugin(mode);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), mode);
        // The test plug-in names its variant here, so this is the object of that file.
        QCOMPARE(vfs->fileSuffix(), folder);
        QCOMPARE(vfs->parent(), nullptr);

        // A successful creation logs exactly one info line, naming the plug-in by its file base
        // name.
        QCOMPARE(log.lines().size(), 1);
        const auto line = log.lines().first();
        QCOMPARE(line.type, QtInfoMsg);
        QCOMPARE(line.message,
            QStringLiteral("Created VFS instance from plugin ") + quoted(QStringLiteral("ostriva-fenwyke-devazuru_vfs_") + name));

        // Every call makes a new object.
        auto second = createVfsFromPlugin(mode);
        QVERIFY(second);
        QVERIFY(second.get() != vfs.get());
    }

    // A missing file or a library without metadata is logged at debug level. A wrong IID, type or
    // version is logged as a warning naming the library path and the offending value. The
    // unloadable xattr build logs a load failure naming its missing symbol.
    void testRefusedPlugins_data()
    {
        QTest::addColumn<RefusedPluginRow>("row");

        const QString suffixLib = pluginPath(QStringLiteral("wrongiid"), QStringLiteral("suffix"));
        QTest::newRow("missing")
            << RefusedPluginRow{.level = QtDebugMsg, .message = QStringLiteral("Plugin doesn't exist \"\"")};
        QTest::newRow("no metadata") << RefusedPluginRow{.folder = QStringLiteral("plain"), .level = QtDebugMsg,
            .message = QStringLiteral("Plugin doesn't exist ")
                + quoted(pluginPath(QStringLiteral("plain"), QStringLiteral("suffix")))};
        QTest::newRow("wrong IID") << RefusedPluginRow{.folder = QStringLiteral("wrongiid"),
            .message = QStringLiteral("Plugin has wrong IID ") + quoted(suffixLib) + QLatin1Char(' ')
                + quoted(QStringLiteral("org.tallowin.OtherFactory"))};
        QTest::newRow("wrong type") << RefusedPluginRow{.folder = QStringLiteral("wrongtype"),
            .message = QStringLiteral("Plugin has wrong type ")
                + quoted(pluginPath(QStringLiteral("wrongtype"), QStringLiteral("suffix"))) + QStringLiteral(" \"vfx\"")};
        QTest::newRow("wrong version") << RefusedPluginRow{.folder = QStringLiteral("wrongversion"),
            .message = QStringLiteral("Plugin has wrong version ")
                + quoted(pluginPath(QStringLiteral("wrongversion"), QStringLiteral("suffix")))
                + QStringLiteral(" \"33.0.7stable (build 42946)\"")};
        QTest::newRow("fails to load") << RefusedPluginRow{.folder = QStringLiteral("unloadable"), .mode = Vfs::XAttr,
            .message = QStringLiteral("Plugin failed to load: "), .mayBeLoaded = true};
    }

    void testRefusedPlugins()
    {
        QFETCH(RefusedPluginRow, row);
        if (!row.folder.isEmpty()) {
            usePluginFolders({row.folder});
        }

        {
            // Scoped so that only the availability check's line is counted.
            TestUtils::LogCapture log(QStringLiteral("plugins"), true);
            QVERIFY(!isVfsPluginAvailable(row.mode));
            QCOMPARE(log.lines().size(), 1);
            const auto line = log.lines().first();
            QCOMPARE(line.type, row.level);
            if (row.mayBeLoaded) {
                QVERIFY2(line.message.startsWith(row.message), qPrintable(line.message));
                QVERIFY2(line.message.contains(QStringLiteral("twc_test_symbol_that_does_not_exist")),
                    qPrintable(line.message));
            } else {
                QCOMPARE(line.message, row.message);
            }
        }

        // Skipped for the missing case, which has no file, and for the unloadable one, which must
        // be opened to fail.
        if (!row.mayBeLoaded && !row.folder.isEmpty()) {
            // Refused on its metadata alone: none of its code was mapped into the process.
            QVERIFY(!isMapped(pluginPath(row.folder, row.mode == Vfs::XAttr ? QStringLiteral("xattr") : QStringLiteral("suffix"))));
        }

        TestUtils::LogCapture log(QStringLiteral("plugins"));
        QVERIFY(!createVfsFromPlugin(row.mode));
        // A failed creation adds one critical line naming the file base name, not the full path;
        // matching ignores the other lines.
        const auto critical = log.matching(QStringLiteral("Could not load plugin: not existent or bad metadata"));
        QCOMPARE(critical.size(), 1);
        QCOMPARE(critical.first().type, QtCriticalMsg);
        QCOMPARE(critical.first().message,
            QStringLiteral("Could not load plugin: not existent or bad metadata ")
                + quoted(pluginFileName(QStringLiteral("vfs"), row.mode == Vfs::XAttr ? QStringLiteral("xattr") : QStringLiteral("suffix"))));
    }

    void testBadFactories_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("tail");

        // Both builds carry correct metadata, so they pass the availability check and fail only
        // when an object is made.
        QTest::newRow("factory makes no Vfs") << QStringLiteral("notvfs") << QStringLiteral("does not create a Vfs instance");
        QTest::newRow("root is no factory") << QStringLiteral("nofactory") << QStringLiteral("does not implement PluginFactory");
    }

    void testBadFactories()
    {
        QFETCH(QString, folder);
        QFETCH(QString, tail);
        usePluginFolders({folder});

        // The metadata is right, so the plug-in counts as available...
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));

        // ...but it yields no virtual-file object.
        TestUtils::LogCapture log(QStringLiteral("plugins"));
        // Exactly one critical line, with the full library path followed by the reason.
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().type, QtCriticalMsg);
        QCOMPARE(log.lines().first().message,
            QStringLiteral("Plugin ") + quoted(pluginPath(folder, QStringLiteral("suffix"))) + QLatin1Char(' ') + tail);
    }
};

QTEST_GUILESS_MAIN(TestVfsPlugin)
#include "test_vfsplugin.moc"
