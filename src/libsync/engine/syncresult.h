#pragma once

#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

namespace TWC {

// The outcome of a folder's sync: its status, the errors of the run and a tally of the finished
// items by kind with the first of each. The folder keeps one and hands copies to its views;
// copies share the items they point to.
class TWC_SYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    // Any number is a valid value (fixed type): one naming no state has no text.
    enum Status : unsigned {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult();
    SyncResult(const SyncResult &other);
    SyncResult(SyncResult &&other) noexcept;
    SyncResult &operator=(const SyncResult &other);
    SyncResult &operator=(SyncResult &&other) noexcept;
    ~SyncResult();

    [[nodiscard]] Status status() const { return _status; }
    // Stamps the time on every call, also when the status stays the same.
    void setStatus(Status status);
    [[nodiscard]] QString statusString() const;
    [[nodiscard]] QDateTime syncTime() const { return _syncTime; }

    [[nodiscard]] QStringList errorStrings() const { return _errors; }
    void appendErrorString(const QString &error);
    [[nodiscard]] QString errorString() const;
    void clearErrors();

    void setFolder(const QString &folder);
    [[nodiscard]] QString folder() const { return _folder; }

    void reset();
    void processCompletedItem(const SyncFileItemPtr &item);

    [[nodiscard]] bool hasUnsyncedFiles() const { return _hasUnsyncedFiles; }
    [[nodiscard]] bool folderStructureChanged() const { return _folderStructureChanged; }
    [[nodiscard]] int newItemCount() const { return _newItemCount; }
    [[nodiscard]] int removedItemCount() const { return _removedItemCount; }
    [[nodiscard]] int updatedItemCount() const { return _updatedItemCount; }
    [[nodiscard]] int renamedItemCount() const { return _renamedItemCount; }
    [[nodiscard]] int newConflictCount() const { return _newConflictCount; }
    [[nodiscard]] int oldConflictCount() const { return _oldConflictCount; }
    void setOldConflictCount(int count) { _oldConflictCount = count; }
    [[nodiscard]] bool hasOpenConflicts() const { return _newConflictCount + _oldConflictCount > 0; }
    [[nodiscard]] int errorItemCount() const { return _errorItemCount; }
    [[nodiscard]] int lockedItemCount() const { return _lockedItemCount; }
    [[nodiscard]] SyncFileItemPtr firstNewItem() const { return _firstNewItem; }
    [[nodiscard]] SyncFileItemPtr firstRemovedItem() const { return _firstRemovedItem; }
    [[nodiscard]] SyncFileItemPtr firstUpdatedItem() const { return _firstUpdatedItem; }
    [[nodiscard]] SyncFileItemPtr firstRenamedItem() const { return _firstRenamedItem; }
    [[nodiscard]] SyncFileItemPtr firstNewConflict() const { return _firstNewConflict; }
    [[nodiscard]] SyncFileItemPtr firstErrorItem() const { return _firstErrorItem; }
    [[nodiscard]] SyncFileItemPtr firstLockedItem() const { return _firstLockedItem; }

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _hasUnsyncedFiles = false;
    bool _folderStructureChanged = false;
    int _newItemCount = 0;
    int _removedItemCount = 0;
    int _updatedItemCount = 0;
    int _renamedItemCount = 0;
    int _newConflictCount = 0;
    int _oldConflictCount = 0;
    int _errorItemCount = 0;
    int _lockedItemCount = 0;
    SyncFileItemPtr _firstNewItem;
    SyncFileItemPtr _firstRemovedItem;
    SyncFileItemPtr _firstUpdatedItem;
    SyncFileItemPtr _firstRenamedItem;
    SyncFileItemPtr _firstNewConflict;
    SyncFileItemPtr _firstErrorItem;
    SyncFileItemPtr _firstLockedItem;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncResult)
