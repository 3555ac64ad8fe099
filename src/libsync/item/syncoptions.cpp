/*
 * Implements SyncOptions: the default Vfs, the chunk-size range, overrides read from environment
 * variables, and the file filter. Both setters clamp into the current range, while
 * fillFromEnvironmentVariables assigns the bounds directly, so verifyChunkSizes then stretches the
 * range to hold the initial chunk size.
 */
#include "item/syncoptions.h"

#include "utility.h"
#include "vfs.h"

#include <QtGlobal>

#include <algorithm>

namespace TWC {

SyncOptions::SyncOptions()
    : vfs(new VfsOff)
{
}

SyncOptions::SyncOptions(const SyncOptions &other) = default;
SyncOptions &SyncOptions::operator=(const SyncOptions &other) = default;
SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(int64_t value)
{
    // Worked example: with the range 5,000,000 to 5,000,000,000, a value of 1,000,000 leaves the
    // minimum at 5,000,000, while 10,000,000 raises it to 10,000,000.
    _minChunkSize = std::max(_minChunkSize, std::min(_maxChunkSize, value));
}

void SyncOptions::setMaxChunkSize(int64_t value)
{
    _maxChunkSize = std::max(_minChunkSize, std::min(_maxChunkSize, value));
}

namespace {
    // Set and not empty; the number as the environment gives it, 0 when it is none.
    bool readUnsigned32(const char *name, int64_t *value)
    {
        const QByteArray text = qgetenv(name);
        if (text.isEmpty()) {
            return false;
        }
        *value = static_cast<int64_t>(text.toUInt());
        return true;
    }
}

void SyncOptions::fillFromEnvironmentVariables()
{
    int64_t value = 0;
    // A chunk size of 0 could never finish an upload: such a value is not taken.
    if (readUnsigned32("TALLOWIN_CHUNK_SIZE", &value) && value > 0) {
        initialChunkSize = value;
    }
    if (readUnsigned32("TALLOWIN_MIN_CHUNK_SIZE", &value) && value > 0) {
        _minChunkSize = value;
    }
    if (readUnsigned32("TALLOWIN_MAX_CHUNK_SIZE", &value) && value > 0) {
        _maxChunkSize = value;
    }
    if (readUnsigned32("TALLOWIN_TARGET_CHUNK_UPLOAD_DURATION", &value)) {
        targetChunkUploadDuration = std::chrono::milliseconds(value);
    }
    // This returns 0 when the variable is unset or not a number, so the default of 6 parallel jobs
    // stays.
    const int maxParallel = qEnvironmentVariableIntValue("TALLOWIN_MAX_PARALLEL");
    if (maxParallel > 0) {
        parallelNetworkJobs = maxParallel;
    }
}

void SyncOptions::verifyChunkSizes()
{
    // Worked example: an initial chunk size of 10,000,000,000 taken from the environment raises
    // the default maximum to that value.
    _minChunkSize = std::min(_minChunkSize, initialChunkSize);
    _maxChunkSize = std::max(_maxChunkSize, initialChunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // Matches the pattern only as a whole final name, starting at the beginning or after "/" or
    // "\". For example, "a.txt" matches "dir/a.txt" but not "dir/xa.txt".
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    // On case-preserving file systems the filter ignores case.
    _fileRegex.setPatternOptions(Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace TWC
