// A virtual-file plug-in for the loader's tests. One source, built in several variants
// that differ in their metadata or in what their factory makes (see CMakeLists.txt).

#include "plugin.h"
#include "vfs.h"

#include <QObject>

namespace {

class TestPluginVfs : public TWC::VfsOff
{
public:
    explicit TestPluginVfs(QObject *parent = nullptr)
        : TWC::VfsOff(parent)
    {
    }
    Mode mode() const override { return static_cast<Mode>(TWC_TEST_PLUGIN_MODE); }
    QString fileSuffix() const override { return QStringLiteral(TWC_TEST_PLUGIN_VARIANT); }
};

} // namespace

#ifdef TWC_TEST_PLUGIN_UNLOADABLE
// Defined nowhere: the dynamic linker refuses to load a library that reads it.
extern "C" int twc_test_symbol_that_does_not_exist;
extern "C" Q_DECL_EXPORT int twc_test_touch_missing_symbol()
{
    return twc_test_symbol_that_does_not_exist;
}
#endif

#if defined(TWC_TEST_PLUGIN_NO_FACTORY)

class TestVfsPluginRoot : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tallowin.PluginFactory" FILE "vfsplugin.json")
};

#elif defined(TWC_TEST_PLUGIN_WRONG_IID)

class TestVfsPluginRoot : public QObject, public TWC::DefaultPluginFactory<TestPluginVfs>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tallowin.OtherFactory" FILE "vfsplugin.json")
};

#elif defined(TWC_TEST_PLUGIN_NOT_VFS)

class TestVfsPluginRoot : public QObject, public TWC::DefaultPluginFactory<QObject>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tallowin.PluginFactory" FILE "vfsplugin.json")
    Q_INTERFACES(TWC::PluginFactory)
};

#else

class TestVfsPluginRoot : public QObject, public TWC::DefaultPluginFactory<TestPluginVfs>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tallowin.PluginFactory" FILE "vfsplugin.json")
    Q_INTERFACES(TWC::PluginFactory)
};

#endif

#include "testvfsplugin.moc"
