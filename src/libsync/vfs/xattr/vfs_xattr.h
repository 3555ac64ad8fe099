#pragma once

#include "plugin.h"
#include "vfs.h"

namespace TWC {

// Placeholders that keep their file's name: one blank as content, marked by an extended
// attribute. Made by the plug-in's factory for one synchronised folder; its owner deletes
// it. Keeps no state: the file system and the folder's journal hold everything.
class VfsXAttr : public Vfs
{
    Q_OBJECT

public:
    explicit VfsXAttr(QObject *parent = nullptr);
    ~VfsXAttr() override;

    Mode mode() const override;
    QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override { return true; }
    bool isHydrating() const override { return false; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
        const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
        const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile = QString(), UpdateMetadataTypes updateType = AllMetadata) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(tundro_file_stat_s *stat, void *statData) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

public slots:
    void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;
};

// The module's root object: the core library asks it for PluginFactory and creates one
// VfsXAttr per folder through it.
class XattrVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsXAttr>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tallowin.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(TWC::PluginFactory)
};

} // namespace TWC
