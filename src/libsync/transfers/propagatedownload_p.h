#pragma once

// What the download job's source files share; nothing outside them includes this.

#include "transfers/propagatedownload.h"

#include <QDir>
#include <QString>

#include <sys/stat.h>

namespace TWC::PropagateDownloadDetail {

inline constexpr auto downloadErrorCategory = ErrorCategory::GenericError;

inline QString nativePath(const QString &path) { return QDir::toNativeSeparators(path); }

inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace TWC::PropagateDownloadDetail
