#pragma once

#include "tundroenums.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace TWC {

// One entry of a local directory as discovery merges it with the server and the journal.
struct LocalInfo
{
    QString name;
    int64_t modtime = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    ItemType type = ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    bool isMetadataMissing = false;
    bool isOtherWritable = false;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::LocalInfo)
