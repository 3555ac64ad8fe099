#pragma once

#include "twcsynclib.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>
#include <cstdint>

namespace TWC {

class Vfs;

// The tunables of one folder's sync runs. The folder fills one, the engine keeps a copy and
// hands copies to discovery and the propagator; copies share the one Vfs instance.
class TWC_SYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    SyncOptions(const SyncOptions &other);
    SyncOptions &operator=(const SyncOptions &other);
    ~SyncOptions();

    int64_t newBigFolderSizeLimit = -1;
    bool confirmExternalStorage = false;
    bool moveToTrash = false;
    QSharedPointer<Vfs> vfs;
    int64_t initialChunkSize = 100 * 1024 * 1024;
    std::chrono::milliseconds targetChunkUploadDuration = std::chrono::minutes(1);
    int parallelNetworkJobs = 6;
    // A local file modified less than this long ago counts as still being written: its upload
    // waits for a later run.
    std::chrono::milliseconds minimumFileAgeForUpload = std::chrono::milliseconds(2000);

    [[nodiscard]] int64_t minChunkSize() const { return _minChunkSize; }
    // Clamped into the current range: can only raise the minimum, never above the maximum.
    void setMinChunkSize(int64_t value);
    [[nodiscard]] int64_t maxChunkSize() const { return _maxChunkSize; }
    // Clamped into the current range: can only lower the maximum, never below the minimum.
    void setMaxChunkSize(int64_t value);

    void fillFromEnvironmentVariables();
    // Widens the range so that it holds the initial chunk size; call it last.
    void verifyChunkSizes();

    [[nodiscard]] QRegularExpression fileRegex() const { return _fileRegex; }
    void setFilePattern(const QString &pattern);
    void setPathPattern(const QString &pattern);

    void setIsCmd(bool isCmd) { _isCmd = isCmd; }
    [[nodiscard]] bool isCmd() const { return _isCmd; }

private:
    // "(" is not a valid expression, so nothing is filtered until a pattern is set.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    int64_t _minChunkSize = 5 * 1000 * 1000;
    int64_t _maxChunkSize = 5000LL * 1000 * 1000;
    bool _isCmd = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncOptions)
