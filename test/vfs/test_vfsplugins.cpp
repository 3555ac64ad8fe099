// The two virtual-file plug-ins as the core library loads them from their module files, and
// what each does on disk where it matters most: nothing the user wrote is ever replaced by a
// placeholder, and a dehydration that fails leaves the file as it was.

#include "item/syncfileitem.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "vfs/xattr/xattrwrapper.h"
#include "vfstestsupport.h"
#include "vio/tundro_file_stat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

#include <sys/xattr.h>

using namespace TWC;

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a comparison against expected
// content fails and shows why instead of matching an empty read.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each step runs only if the previous one succeeded: truncate, write every byte, flush, then set
// the time; any failure gives false.
bool writeFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    QFile file(path);
    // Flushed before the time is set: a later write would move the time again.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() && file.flush()
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
}

// Whole seconds since the epoch, matching the integer times the tests pass to items and to
// writeFile.
qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

} // namespace

// All tests share one temporary directory and one journal for the whole run, so each test builds
// its file names from the mode number or the data tag to keep rows from touching each other's
// files.
class TestVfsPlugins : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Opened once in initTestCase; every plug-in started by startVfs holds its raw pointer, so it
    // must outlive each Vfs, which is local to a test function.
    std::unique_ptr<SyncJournalDb> _journal;

    // Ends in a slash so relative names append directly; the same string becomes the plug-in's
    // local folder path.
    QString root() const { return _dir.path() + QLatin1Char('/'); }

    // Gives back null without starting anything when no plug-in exists for the mode; otherwise the
    // plug-in is started on the shared directory and journal.
    std::unique_ptr<Vfs> startVfs(Vfs::Mode mode)
    {
        auto vfs = createVfsFromPlugin(mode);
        if (vfs) {
            VfsSetupParams params;
            params.localFolderPath = root();
            params.journal = _journal.get();
            vfs->start(params);
        }
        return vfs;
    }

    // Only name, size and time are set; every other field keeps its default. A time of 0 is what
    // the tests use as an unusable modification time.
    SyncFileItem item(const QString &file, qint64 size, qint64 mtime)
    {
        SyncFileItem it;
        it._file = file;
        it._size = size;
        it._modtime = mtime;
        return it;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        VFS_REQUIRE_USER_XATTRS(_dir.path());
        // The journal file sits inside the temporary directory under a dot name, so the "*new-…*"
        // pattern in createPlaceholder never matches it.
        _journal = std::make_unique<SyncJournalDb>(root() + QStringLiteral(".sync_test.db"));
        QVERIFY(_journal->open());
    }

    void loadFromDeliverables_data()
    {
        // Each row pairs a mode with its module name and the class names expected for its factory
        // and its Vfs object.
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("factoryClass");
        QTest::addColumn<QByteArray>("vfsClass");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("ostriva-fenwyke-devazuru_vfs_suffix")
                                << QByteArray("TWC::SuffixVfsPluginFactory") << QByteArray("TWC::VfsSuffix");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("ostriva-fenwyke-devazuru_vfs_xattr")
                               << QByteArray("TWC::XattrVfsPluginFactory") << QByteArray("TWC::VfsXAttr");
    }

    void loadFromDeliverables()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, module);
        QFETCH(QByteArray, factoryClass);
        QFETCH(QByteArray, vfsClass);

        // The last '_' section of the module name, "suffix" or "xattr", fed back through
        // pluginFileName with "vfs" must rebuild the full module name.
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), module.section(QLatin1Char('_'), -1)), module);
        // The module lies beside the program, in the build's bin/ as in an installation.
        const QString file = QCoreApplication::applicationDirPath() + QLatin1Char('/') + module + QStringLiteral(".so");
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QVERIFY(isVfsPluginAvailable(mode));

        // Loaded by bare name; the check below proves it resolved to the module beside the program
        // and not to another copy on the search path.
        QPluginLoader loader(module);
        QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral("org.tallowin.PluginFactory"));
        QObject *root = loader.instance();
        QVERIFY(root);
        QCOMPARE(QFileInfo(loader.fileName()).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
        QCOMPARE(QByteArray(root->metaObject()->className()), factoryClass);
        // A second loader for the same module returns the same root object, so the factory is one
        // shared instance.
        QCOMPARE(QPluginLoader(module).instance(), root);
        auto *factory = qobject_cast<PluginFactory *>(root);
        QVERIFY(factory);
        // Casting by the interface string yields the same pointer as qobject_cast, so the factory
        // is registered under that interface id.
        QCOMPARE(static_cast<PluginFactory *>(root->qt_metacast("org.tallowin.PluginFactory")), factory);

        // Each call makes a new object; with no QObject parent, the unique_ptr is its only owner.
        const auto first = createVfsFromPlugin(mode);
        const auto second = createVfsFromPlugin(mode);
        QVERIFY(first && second);
        QVERIFY(first.get() != second.get());
        QCOMPARE(QByteArray(first->metaObject()->className()), vfsClass);
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(first->mode(), mode);
        // Only the suffix mode reports a file suffix; the xattr mode's is empty.
        QCOMPARE(first->fileSuffix(), mode == Vfs::WithSuffix ? VfsTest::suffix : QString());
        QVERIFY(first->socketApiPinStateActionsShown());
    }

    // An attribute with an empty value is no placeholder mark and no value at all.
    void emptyAttributeValue()
    {
        const QString path = root() + QStringLiteral("empty-attribute");
        QVERIFY(writeFile(path, " ", 1700000000));
        // A size of 0 stores the attribute with an empty value; setxattr returns 0 on success.
        QCOMPARE(::setxattr(QFile::encodeName(path).constData(), VfsTest::attributeName, "", 0, 0), 0);
        QVERIFY(!XAttrWrapper::readAttribute(path, VfsTest::attributeName));
        QVERIFY(!XAttrWrapper::hasVantoryPlaceholderAttributes(path));
        QVERIFY(!startVfs(Vfs::XAttr)->isDehydratedPlaceholder(path));

        // A value stored without its terminating zero is not ours either.
        QCOMPARE(::setxattr(QFile::encodeName(path).constData(), VfsTest::attributeName, "ostriva-fenwyke-next", 20, 0), 0);
        QVERIFY(!XAttrWrapper::hasVantoryPlaceholderAttributes(path));
        // Adding the mark overwrites the unterminated value, after which both checks see a
        // placeholder mark.
        QVERIFY(XAttrWrapper::addVantoryPlaceholderAttributes(path));
        QVERIFY(XAttrWrapper::hasVantoryPlaceholderAttributes(path));
        QVERIFY(VfsTest::hasPlaceholderAttribute(path));
    }

    void createPlaceholder_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void createPlaceholder()
    {
        QFETCH(Vfs::Mode, mode);
        const auto vfs = startVfs(mode);
        QVERIFY(vfs);
        const QString name = VfsTest::placeholderName(mode, QStringLiteral("new-%1.txt").arg(int(mode)));
        const QString path = root() + name;

        // A time of 0 is refused before anything reaches the disk: the error text is exact and no
        // file is left at the path.
        const auto invalidTime = vfs->createPlaceholder(item(name, 1234, 0));
        QVERIFY(!invalidTime);
        QCOMPARE(invalidTime.error(),
            QStringLiteral("Error updating metadata due to invalid modification time"));
        QVERIFY(!QFileInfo::exists(path));

        // A placeholder is one space byte carrying the server time; only the xattr mode also marks
        // it with the attribute.
        QVERIFY(vfs->createPlaceholder(item(name, 1234, 1700000100)));
        QCOMPARE(readAll(path), QByteArray(" "));
        QCOMPARE(mtimeOf(path), 1700000100);
        QCOMPARE(VfsTest::hasPlaceholderAttribute(path), mode == Vfs::XAttr);
        QVERIFY(vfs->isDehydratedPlaceholder(path));
        // A server change updates the placeholder in place.
        QVERIFY(vfs->createPlaceholder(item(name, 99, 1700000200)));
        QCOMPARE(readAll(path), QByteArray(" "));
        QCOMPARE(mtimeOf(path), 1700000200);
        // Nothing else is left beside it.
        QCOMPARE(QDir(root()).entryList({QStringLiteral("*new-%1*").arg(int(mode))}, QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(path).fileName()});
    }

    // Whatever a placeholder would replace that holds content of its own stays, also when its
    // size and time match the server's file (its bytes need not).
    void placeholderNeverReplacesContent_data()
    {
        // "marked" adds the placeholder attribute before the call; the item's size always equals
        // the content's size and its time equals the file's, so only the bytes differ from a
        // placeholder's.
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("marked");
        QTest::newRow("suffix, as large as the server's file") << Vfs::WithSuffix << QByteArray("mine!") << false;
        QTest::newRow("xattr, as large as the server's file") << Vfs::XAttr << QByteArray("mine!") << false;
        QTest::newRow("xattr, one byte of the user's") << Vfs::XAttr << QByteArray("m") << false;
        QTest::newRow("xattr, written into a placeholder") << Vfs::XAttr << QByteArray("mine!") << true;
    }

    void placeholderNeverReplacesContent()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QByteArray, content);
        QFETCH(bool, marked);
        const auto vfs = startVfs(mode);
        const QString name = VfsTest::placeholderName(mode, QStringLiteral("taken-%1.txt").arg(QTest::currentDataTag()));
        const QString path = root() + name;
        QVERIFY(writeFile(path, content, 1700000300));
        if (marked) {
            QVERIFY(XAttrWrapper::addVantoryPlaceholderAttributes(path));
        }

        const auto result = vfs->createPlaceholder(item(name, content.size(), 1700000300));
        // Read right after the call as well as at the end, so a replaced file is caught before the
        // result is examined.
        QCOMPARE(readAll(path), content);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist"));
        QCOMPARE(readAll(path), content);
        // Even the row already marked as a placeholder is not taken for one, since it holds the
        // user's bytes.
        QVERIFY(!vfs->isDehydratedPlaceholder(path));
    }

    // Dehydration replaces the content only with a complete placeholder: a failure on the way
    // leaves the downloaded file as it was.
    void dehydrationFailureKeepsFile_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void dehydrationFailureKeepsFile()
    {
        QFETCH(Vfs::Mode, mode);
        const auto vfs = startVfs(mode);
        const QString name = QStringLiteral("dehydrate-%1.txt").arg(int(mode));
        const QString path = root() + name;
        QVERIFY(writeFile(path, "downloaded content", 1700000400));

        SyncFileItem it = item(name, 18, 0); // no placeholder can carry this time
        it._renameTarget = VfsTest::placeholderName(mode, name);
        // Fails because of the time of 0; the file keeps its name and content.
        QVERIFY(!vfs->dehydratePlaceholder(it));
        QCOMPARE(readAll(path), QByteArray("downloaded content"));
        // The suffix-form name is checked in both modes, so a half-made suffixed placeholder left
        // behind is caught either way.
        QVERIFY(!QFileInfo::exists(root() + VfsTest::placeholderName(Vfs::WithSuffix, name)));

        it._modtime = 1700000400;
        // Pinned "always local" under the original name before the successful dehydration, to show
        // that dehydrating resets it.
        _journal->internalPinStates().setForPath(name.toUtf8(), PinState::AlwaysLocal);
        QVERIFY(vfs->dehydratePlaceholder(it));
        const QString placeholder = root() + it._renameTarget;
        QCOMPARE(readAll(placeholder), QByteArray(" "));
        QCOMPARE(mtimeOf(placeholder), 1700000400);
        QVERIFY(vfs->isDehydratedPlaceholder(placeholder));
        // The xattr mode keeps the file under its own name; the suffix mode removes the original
        // once the suffixed placeholder exists.
        QCOMPARE(QFileInfo::exists(path), mode == Vfs::XAttr);
        // Dehydrated: no longer "always local".
        const auto pin = vfs->pinState(it._renameTarget);
        QVERIFY(pin && *pin == PinState::Unspecified);
    }

    void statTypeXattr_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<int>("type");
        // The expected type follows from mark, content and pin: a marked one-byte file is virtual,
        // or "download" when always local; unmarked content pinned online only becomes
        // "dehydration"; anything else stays a plain file.
        QTest::newRow("placeholder") << QByteArray(" ") << true << PinState::Unspecified << int(ItemTypeVirtualFile);
        QTest::newRow("placeholder, always local") << QByteArray(" ") << true << PinState::AlwaysLocal
                                                   << int(ItemTypeVirtualFileDownload);
        QTest::newRow("file, online only") << QByteArray("abc") << false << PinState::OnlineOnly
                                           << int(ItemTypeVirtualFileDehydration);
        QTest::newRow("file") << QByteArray("abc") << false << PinState::AlwaysLocal << int(ItemTypeFile);
        // Content written into a placeholder in place keeps the mark; it is the user's file.
        QTest::newRow("marked file with content") << QByteArray("abc") << true << PinState::Unspecified << int(ItemTypeFile);
    }

    void statTypeXattr()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, marked);
        QFETCH(PinState, pin);
        QFETCH(int, type);
        const auto vfs = startVfs(Vfs::XAttr);
        QDir(root()).mkpath(QStringLiteral("typed"));
        // The data tag becomes the file name inside "typed", so each row gets its own file.
        const QString name = QStringLiteral("typed/%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(writeFile(root() + name, content, 1700000500));
        if (marked) {
            QVERIFY(XAttrWrapper::addVantoryPlaceholderAttributes(root() + name));
        }
        QVERIFY(vfs->setPinState(name, pin));

        // Only path, type and size are filled; the path is the bare file name and its directory
        // goes separately as statData, as a QByteArray.
        tundro_file_stat_s stat;
        stat.path = QFileInfo(name).fileName().toUtf8();
        stat.type = ItemTypeFile;
        stat.size = content.size();
        QByteArray directory = QFile::encodeName(root() + QStringLiteral("typed"));
        // True exactly when the plug-in changed the type away from a plain file.
        QCOMPARE(vfs->statTypeVirtualFile(&stat, &directory), type != int(ItemTypeFile));
        QCOMPARE(int(stat.type), type);

        // A directory given with the parent path as statData is never reported as virtual.
        tundro_file_stat_s folder;
        folder.path = "typed";
        folder.type = ItemTypeDirectory;
        QByteArray rootPath = QFile::encodeName(_dir.path());
        QVERIFY(!vfs->statTypeVirtualFile(&folder, &rootPath));
    }
};

// The macro creates a QCoreApplication, which the applicationDirPath lookup in
// loadFromDeliverables needs.
QTEST_GUILESS_MAIN(TestVfsPlugins)
#include "test_vfsplugins.moc"
