#pragma once

// Runs the discovery phase alone on the three sides of a SyncFixture and gathers what it
// emits, one line per item: "path[ -> target] INSTRUCTION direction type", so that a test
// compares a whole run with a short table.

#include "discovery/discoveryphase.h"
#include "excludedfiles.h"
#include "discovery/processdirectoryjob.h"
#include "syncfixture.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace DiscoveryTest {

inline QString instructionName(TundroEnums::SyncInstructions instruction)
{
    QString name = QString::fromLatin1(QMetaEnum::fromType<TundroEnums::SyncInstructions>().valueToKey(instruction));
    return name.mid(QStringLiteral("TUNDRO_INSTRUCTION_").size());
}

inline QString typeName(ItemType type)
{
    QString name = QString::fromLatin1(QMetaEnum::fromType<ItemType>().valueToKey(type));
    return name.mid(QStringLiteral("ItemType").size());
}

inline QString directionName(TWC::SyncFileItem::Direction direction)
{
    return QString::fromLatin1(QMetaEnum::fromType<TWC::SyncFileItem::Direction>().valueToKey(direction));
}

inline QString itemLine(const TWC::SyncFileItem &item)
{
    QString line = item._file;
    if (!item._renameTarget.isEmpty()) {
        line += QStringLiteral(" -> ") + item._renameTarget;
    }
    return line + QLatin1Char(' ') + instructionName(item._instruction) + QLatin1Char(' ')
        + directionName(item._direction) + QLatin1Char(' ') + typeName(item._type);
}

struct Result
{
    Result() = default;
    Result(Result &&) = default;
    // A run that ended early (a fatal error) may leave local listings running on the pool;
    // they read through the phase's objects, so the phase waits for them.
    ~Result() { QThreadPool::globalInstance()->waitForDone(); }

    bool finished = false;
    bool timedOut = false;
    QString fatalError;
    int fatalCategory = -1;
    QList<TWC::SyncFileItemPtr> items;
    QStringList silentlyExcluded;
    QStringList newBigFolders;
    QStringList externalFolders; // the new folders of newBigFolders asked about as external storage
    QStringList remnantReadOnly;
    std::unique_ptr<TWC::ExcludedFiles> excludes;
    std::unique_ptr<TWC::DiscoveryPhase> phase;

    // Every item that asks for something, sorted; items with nothing to do are left out.
    QStringList lines() const
    {
        QStringList result;
        for (const auto &item : items) {
            if (item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE) {
                result.append(itemLine(*item));
            }
        }
        result.sort();
        return result;
    }

    TWC::SyncFileItemPtr item(const QString &file) const
    {
        for (const auto &item : items) {
            if (item->_file == file && item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NONE) {
                return item;
            }
        }
        return {};
    }
};

// Configures the phase the way the engine does for the fixture's folder; `configure` may
// change it before the root job starts.
inline Result run(TestUtils::SyncFixture &f, const std::function<void(TWC::DiscoveryPhase &)> &configure = {},
    int timeoutMs = TestUtils::SyncFixture::defaultTimeoutMs)
{
    Result result;
    result.phase = std::make_unique<TWC::DiscoveryPhase>();
    auto &phase = *result.phase;
    result.excludes = std::make_unique<TWC::ExcludedFiles>(f.localPath());
    result.excludes->reloadExcludeFiles();
    phase.localPath = f.localPath();
    phase.remotePath = f.remotePath();
    phase.journal = &f.journal();
    phase.account = f.account();
    phase.excludedFiles = result.excludes.get();
    phase.filesystemPermissionsReliable = true;
    // Like a folder's, the virtual-file object outlives every run and every listing of it.
    static const QSharedPointer<TWC::Vfs> vfsOff(new TWC::VfsOff);
    phase.syncOptions.vfs = vfsOff;
    bool ok = false;
    phase.setSelectiveSyncBlackList(f.journal().getSelectiveSyncList(TWC::SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase.setSelectiveSyncWhiteList(f.journal().getSelectiveSyncList(TWC::SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (configure) {
        configure(phase);
    }

    QObject::connect(&phase, &TWC::DiscoveryPhase::itemDiscovered, &phase,
        [&result](const TWC::SyncFileItemPtr &item) { result.items.append(item); });
    QObject::connect(&phase, &TWC::DiscoveryPhase::silentlyExcluded, &phase,
        [&result](const QString &path) { result.silentlyExcluded.append(path); });
    QObject::connect(&phase, &TWC::DiscoveryPhase::newBigFolder, &phase,
        [&result](const QString &path, bool isExternal) {
            result.newBigFolders.append(path);
            if (isExternal) {
                result.externalFolders.append(path);
            }
        });
    QObject::connect(&phase, &TWC::DiscoveryPhase::remnantReadOnlyFolderDiscovered, &phase,
        [&result](const TWC::SyncFileItemPtr &item) { result.remnantReadOnly.append(item->_file); });
    QObject::connect(&phase, &TWC::DiscoveryPhase::fatalError, &phase,
        [&result](const QString &message, TWC::ErrorCategory category) {
            if (result.fatalError.isEmpty()) {
                result.fatalError = message;
                result.fatalCategory = static_cast<int>(category);
            }
        });
    // The engine stops listening at a fatal error; a finish that comes after it in the same
    // turn of the event loop does not count.
    QObject::connect(&phase, &TWC::DiscoveryPhase::finished, &phase, [&result] {
        if (result.fatalError.isEmpty()) {
            result.finished = true;
        }
    });

    const qint64 lastSync = f.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    auto *root = new TWC::ProcessDirectoryJob(&phase, TWC::PinState::AlwaysLocal, lastSync, &phase);
    phase.startJob(root);
    QElapsedTimer timer;
    timer.start();
    while (!result.finished && result.fatalError.isEmpty() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    result.timedOut = !result.finished && result.fatalError.isEmpty();
    return result;
}

} // namespace DiscoveryTest
