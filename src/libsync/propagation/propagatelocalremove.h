#pragma once

#include "propagation/propagateitemjob.h"
#include "filesystem/rootedpath.h"

#include <QSet>
#include <QString>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalRemove)

// True when path lies below deletedDir (not deletedDir itself); an empty deletedDir holds nothing.
TWC_SYNC_EXPORT bool isPathInsideDeletedDir(const QString &path, const QString &deletedDir);

// Deletes a local file or folder that the server removed, or moves it to the desktop trash,
// and forgets its journal record. Created by the propagator, finishes inside start().
class TWC_SYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;

    // Entries below this folder that go to the trash instead of being deleted; before start().
    Q_INVOKABLE void willDeleteItemToClientTrashBin(const QString &fullPath);

private:
    // Deletes the folder when it is empty; true also when it is gone already.
    bool removeEmptyFolder(const RootedPath &path);
    // Removes the item's folder with what it holds, keeping the user's changes.
    bool removeTree(const RootedPath &path);
    // Forgets the removed item's records and ends the job.
    void finishRemoval();
    // Whether the local entry (`info`, never looked at through a link) is what the journal
    // knows as synchronised, so deleting it loses nothing that is not on the server.
    bool isSyncedAndUnchanged(const QString &relativePath, const struct stat &info) const;
    // Removes, moves to the trash or keeps an entry that is no folder.
    RootedPath::EntryAction decideOnEntry(const QString &relativePath, const struct stat &info);
    bool removeFileEntry(const RootedPath &path, const struct stat &info, QString *errorString);
    // The user's changes that were kept: the journal forgets them and the folders up to the
    // item, so that the next run uploads them instead of trying the removal again.
    void forgetKeptEntries();

    QSet<QString> _moveToTrashSet;
    bool _moveToTrash = false;
    QStringList _keptEntries;
};

} // namespace TWC
