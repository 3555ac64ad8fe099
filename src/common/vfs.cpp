/*
 * Implements the mode-independent parts of Vfs and the lookup of virtual-file plug-ins. Folder
 * settings store a mode as the word from modeToString, while plug-in files are named by
 * modeToPluginName. createVfsFromPlugin first vets a plug-in with isVfsPluginAvailable, then
 * builds the object through the plug-in's PluginFactory. start() must come before the
 * journal-backed helpers, which return failures until the parameters hold a journal.
 */
#include "vfs.h"

#include "plugin.h"
#include "syncjournaldb.h"
#include "version.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace TWC {

// Messages of this category below info level, such as the missing-plug-in note, are off unless
// enabled.
Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

namespace {

    // Registers the enums with Qt's meta-type system when the library's statics are initialised,
    // so they can travel through queued signals and QVariant; the value itself is never read.
    const bool registered = [] {
        qRegisterMetaType<Vfs::Mode>();
        qRegisterMetaType<Vfs::ConvertToPlaceholderResult>();
        qRegisterMetaType<Vfs::UpdateMetadataType>();
        qRegisterMetaType<Vfs::AvailabilityError>();
        qRegisterMetaType<Vfs::AvailabilityRecursivity>();
        return true;
    }();

    // The file-name part of each plug-in. For WindowsCfApi it differs from the settings word
    // ("cfapi" versus "wincfapi"). Off has no plug-in and gives an empty name, which callers treat
    // as no plug-in.
    QString modeToPluginName(Vfs::Mode mode)
    {
        switch (mode) {
        case Vfs::WithSuffix:
            return QStringLiteral("suffix");
        case Vfs::WindowsCfApi:
            return QStringLiteral("cfapi");
        case Vfs::XAttr:
            return QStringLiteral("xattr");
        case Vfs::Off:
            break;
        }
        return {};
    }

} // namespace

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    case Off:
        break;
    }
    // Off and any value outside the enumeration both come out as "off".
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    // The reverse of modeToString: "wincfapi" gives WindowsCfApi and "off" gives Off. Any other
    // word, including the plug-in name "cfapi", gives an empty Optional.
    for (const auto mode : {Off, WithSuffix, WindowsCfApi, XAttr}) {
        if (str == modeToString(mode)) {
            return mode;
        }
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    Q_UNUSED(path);
    Q_UNUSED(mode);
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored first, so that the implementation and the journal-backed helpers see the same
    // parameters during startImpl.
    _setupParams = params;
    startImpl(_setupParams);
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    if (!_setupParams.journal) {
        // Not started: there is no journal to keep the state in.
        return false;
    }
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    // A new state for a folder replaces whatever was chosen for its contents.
    pinStates.wipeForPathAndBelow(path);
    // Inherited is expressed by the wipe alone: with no entry of its own, the folder takes its
    // parent's state.
    if (state != PinState::Inherited) {
        pinStates.setForPath(path, state);
    }
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    if (!_setupParams.journal) {
        return {};
    }
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    if (!_setupParams.journal) {
        return AvailabilityError::DbError;
    }
    const QByteArray path = folderPath.toUtf8();
    // May be empty; it only refines the answer below and never makes it fail.
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration) {
        return AvailabilityError::DbError;
    }

    // Example: hydrated and dehydrated files below the path give Mixed, whatever the pin. Only
    // dehydrated files give OnlineOnly under an OnlineOnly pin and AllDehydrated under any other
    // pin. No files of either kind give NoSuchItem.
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated) {
            return VfsItemAvailability::Mixed;
        }
        if (pin && *pin == PinState::OnlineOnly) {
            return VfsItemAvailability::OnlineOnly;
        }
        return VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        if (pin && *pin == PinState::AlwaysLocal) {
            return VfsItemAvailability::AlwaysLocal;
        }
        return VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::NoSuchItem;
}

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return true;
    }
    const QString name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return false;
    }

    // Built from the kind "vfs" and the plug-in name, the same path that createVfsFromPlugin
    // opens.
    QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), name));

    // Checked from the file's metadata before any code of it runs: a plug-in of another
    // build must never be loaded.
    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QStringLiteral("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    if (baseMeta.value(QStringLiteral("IID")).toString() != QLatin1String("org.tallowin.PluginFactory")) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << baseMeta.value(QStringLiteral("IID")).toString();
        return false;
    }

    const QJsonObject metadata = baseMeta.value(QStringLiteral("MetaData")).toObject();
    if (metadata.value(QStringLiteral("type")).toString() != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << metadata.value(QStringLiteral("type")).toString();
        return false;
    }
    if (metadata.value(QStringLiteral("version")).toString() != QLatin1String(TWC_VERSION_STRING)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName()
                            << metadata.value(QStringLiteral("version")).toString();
        return false;
    }

    // Loading is part of the check, so a plug-in whose metadata is right but whose library cannot
    // be loaded counts as unavailable.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order of preference; the first plug-in that passes the full check wins.
    for (const auto mode : {Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode)) {
            return mode;
        }
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return std::make_unique<VfsOff>();
    }
    const QString name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return nullptr;
    }
    const QString pluginPath = pluginFileName(QStringLiteral("vfs"), name);

    // The metadata checks happen before instance(), so no code of an unsuitable plug-in runs.
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }

    QPluginLoader loader(pluginPath);
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << pluginPath << loader.errorString();
        return nullptr;
    }

    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // Created without a parent, so the returned unique_ptr is its only owner.
    QObject *created = factory->create(nullptr);
    std::unique_ptr<Vfs> vfs(qobject_cast<Vfs *>(created));
    if (!vfs) {
        // Whatever the factory made is of no use, and nobody else will free it.
        delete created;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << pluginPath;
    return vfs;
}

} // namespace TWC

#include "moc_vfs.cpp"
