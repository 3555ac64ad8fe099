#pragma once

#include "tundroexport.h"

#include <QMetaType>
#include <QString>

namespace TWC {

// The status a file-manager overlay shows for one path.
class TUNDRO_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2, // something below the item failed
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    {
    }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }

    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    // The word sent to file-manager extensions, with "+SWM" for shared items.
    QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
    {
        return a._tag == b._tag && a._shared == b._shared;
    }

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncFileStatus)
