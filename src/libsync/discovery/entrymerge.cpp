/*
 * Builds the record for each name of one directory from three sources. Server entries go in first,
 * then journal rows renamed relative to the directory, then local entries. Each source fills only
 * its own field of a record, so the order of the loops does not decide which side wins. A last
 * pass, run only in suffix mode, moves each local placeholder onto its plain name.
 */
#include "discovery/entrymerge.h"

#include "discovery/discoveryphase.h"

#include <utility>

namespace TWC {

namespace {
    // Strips the suffix when the name ends with it; a name without it is left as it is and only
    // logged.
    void chopSuffix(QString &name, const QString &suffix)
    {
        if (name.endsWith(suffix)) {
            name.chop(suffix.size());
        } else {
            qCDebug(lcDiscovery) << "has no suffix" << name;
        }
    }
}

std::map<QString, DirectoryEntries> mergeDirectoryEntries(QList<RemoteInfo> serverListing,
    QList<SyncJournalFileRecord> journalRows, const QByteArray &dirOriginalPath,
    const QList<LocalInfo> &localListing, const QString &virtualFileSuffix)
{
    const bool withSuffix = !virtualFileSuffix.isEmpty();
    std::map<QString, DirectoryEntries> entries;
    for (auto &e : serverListing) {
        auto name = e.name;
        entries[name].serverEntry = std::move(e);
    }

    for (auto &rec : journalRows) {
        // Rows carry full paths, so slicing past the directory path and its separating slash
        // leaves the bare name: "a/b/c.txt" under "a/b" becomes "c.txt". An empty directory path
        // is the root, where the path already is the name.
        auto name = dirOriginalPath.isEmpty() ? rec.path()
                                              : QString::fromUtf8(QByteArrayView(rec._path).sliced(dirOriginalPath.size() + 1));
        if (rec.isVirtualFile() && withSuffix) {
            chopSuffix(name, virtualFileSuffix);
        }
        entries[name].dbEntry = std::move(rec);
    }

    for (const auto &e : localListing) {
        entries[e.name].localEntry = e;
    }
    if (withSuffix) {
        for (const auto &localEntry : localListing) {
            if (!localEntry.isVirtualFile) {
                continue;
            }
            auto &ownRecord = entries[localEntry.name];
            const bool hasOtherData = ownRecord.serverEntry.isValid() || ownRecord.dbEntry.isValid();
            QString nonvirtualName = localEntry.name;
            chopSuffix(nonvirtualName, virtualFileSuffix);
            auto &plainRecord = entries[nonvirtualName];
            auto &suffixRecord = entries[localEntry.name];
            // With no local file under the plain name, the placeholder's local entry moves there.
            // If the server and the journal do not know the suffixed name either, its record is
            // dropped. With a real file under the plain name, the suffixed record keeps its key
            // and is processed under the plain name.
            if (!plainRecord.localEntry.isValid()) {
                std::swap(plainRecord.localEntry, suffixRecord.localEntry);
                if (!hasOtherData) {
                    entries.erase(localEntry.name);
                }
            } else if (!hasOtherData) {
                suffixRecord.overrideName = nonvirtualName;
            }
        }
    }
    return entries;
}

} // namespace TWC
