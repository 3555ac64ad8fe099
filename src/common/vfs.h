#pragma once

#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "tundroexport.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace TWC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
class SyncJournalDb;
struct tundro_file_stat_s;

// What a folder hands to its virtual-file object when placeholders are set up.
struct TUNDRO_EXPORT VfsSetupParams
{
    // Canonical, ends with "/".
    QString localFolderPath;
    QString folderDisplayName;
    QString folderAlias;
    QString navigationPaneClsid;
    // Ends with "/".
    QString remotePath;
    // Kept alive by the parameters; this library never looks inside.
    AccountPtr account;
    // Not owned.
    SyncJournalDb *journal = nullptr;
    QString applicationName;
    QString applicationVersion;
    bool multipleAccounts = false;
};

// How a synchronised folder works with placeholder files. Each folder owns one object;
// the placeholder kinds come from plug-ins, VfsOff is the object of folders without them.
class TUNDRO_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    // Stored in the folder settings as its word (modeToString).
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        // The file is in use; try again later.
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError {
        // The journal gave no answer.
        DbError = 0,
        // Nothing is known below the path.
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &str);
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    virtual Mode mode() const = 0;
    virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;

    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
        const QString &replacesFile) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath,
        const SyncFileItem &item) = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename,
        const SyncFileItem &item, const QString &replacesFile = QString(),
        UpdateMetadataTypes updateType = AllMetadata) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;

    // Called for every entry the local directory reader lists, on the reader's thread.
    // May change the entry's type to a virtual-file type; true when it did. statData points
    // to the listed directory's path (a QByteArray).
    virtual bool statTypeVirtualFile(tundro_file_stat_s *stat, void *statData) = 0;

    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) = 0;

    // Stores the parameters, then lets the implementation start.
    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

public slots:
    virtual void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus) = 0;

signals:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Pin states and availability kept in the journal, for implementations that forward
    // their setPinState, pinState and availability here. Valid only after start().
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    AvailabilityResult availabilityInDb(const QString &folderPath);

private:
    VfsSetupParams _setupParams;
};

// The virtual-file object of folders without placeholders: every operation succeeds
// without doing anything.
class TUNDRO_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Off; }
    QString fileSuffix() const override { return {}; }
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &, const QString &, const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &, const SyncFileItem &) override
    {
        return QString();
    }
    bool isPlaceHolderInSync(const QString &) const override { return true; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
        const QString & = QString(), UpdateMetadataTypes = AllMetadata) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(tundro_file_stat_s *, void *) override { return false; }

    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    AvailabilityResult availability(const QString &, AvailabilityRecursivity) override
    {
        return VfsItemAvailability::AlwaysLocal;
    }

public slots:
    void fileStatusChanged(const QString &, TWC::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// Whether the plug-in of the mode exists, has the right metadata and loads. Off always is.
TUNDRO_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);
// The first available of WindowsCfApi, WithSuffix, XAttr; Off when none is.
TUNDRO_EXPORT Vfs::Mode bestAvailableVfsMode();
// A new virtual-file object for the mode, owned by the caller; null when the plug-in is
// missing or unusable.
TUNDRO_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace TWC

Q_DECLARE_OPERATORS_FOR_FLAGS(TWC::Vfs::UpdateMetadataTypes)
