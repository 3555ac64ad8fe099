#pragma once

#include "discovery/localinfo.h"
#include "webdav/remoteinfo.h"
#include "syncjournalfilerecord.h"
#include "twcsynclib.h"

#include <QList>

#include <map>

namespace TWC {

// What is known of one name of a directory; a side without the name has an invalid entry.
struct DirectoryEntries
{
    // Name to process the record under instead of its key (a stray suffix placeholder
    // beside a real file of the plain name).
    QString overrideName;
    SyncJournalFileRecord dbEntry;
    RemoteInfo serverEntry;
    LocalInfo localEntry;
};

// Merges one directory's server listing, journal rows and local listing into one record per
// exact name, in UTF-16 order (names differing only in case stay apart). A journal row is
// keyed by its path below dirOriginalPath. With a placeholder suffix (suffix mode, else
// empty) placeholders are keyed by their plain name. Kept apart from any I/O so the merge
// can be trusted on its own before the decisions that follow it.
TWC_SYNC_EXPORT std::map<QString, DirectoryEntries> mergeDirectoryEntries(QList<RemoteInfo> serverListing,
    QList<SyncJournalFileRecord> journalRows, const QByteArray &dirOriginalPath,
    const QList<LocalInfo> &localListing, const QString &virtualFileSuffix);

} // namespace TWC
