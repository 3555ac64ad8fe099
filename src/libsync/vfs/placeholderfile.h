#pragma once

#include "result.h"

#include <QString>

#include <functional>

namespace TWC::PlaceholderFile {

// The content of every placeholder: one blank.
inline constexpr char content = ' ';

// Puts a placeholder at fullPath with the modification time mtime, marked by `mark` when
// given (called with a path that names the new file). Where nothing is at fullPath it is
// written unnamed and then linked under fullPath; otherwise it is written beside the target
// under a download's temporary name (which discovery never lists) and takes the target's
// name in one rename. Either way whatever was at fullPath stays untouched until the
// placeholder is complete, and nothing half-written is left on failure.
Result<void, QString> write(const QString &fullPath, qint64 mtime,
    const std::function<Result<void, QString>(const QString &temporaryPath)> &mark = {});

} // namespace TWC::PlaceholderFile
