/*
 * Drives one SyncEngine, built over the fixture's account, local path, remote path and journal,
 * through whole runs and gathers what it signals into a Result. run() queues startSync(), and
 * waitForRun() turns the event loop until the first finished() or the timeout, recording starts,
 * errors, discovered and completed items. runUntilQuiet() repeats run() until a run succeeds with
 * no change other than ignored entries. The destructor drops the engine, waits for the global
 * thread pool and flushes deferred deletions, in that order.
 */
#include "enginerun.h"

#include "vfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QThreadPool>

#include <algorithm>

namespace TestUtils {

TWC::SyncFileItemPtr EngineRun::Result::completedItem(const QString &file) const
{
    // Walks from the end so the last completed item for the path wins; an item matches by its own
    // path or by its destination, so a moved item is found under either name.
    for (auto it = completed.crbegin(); it != completed.crend(); ++it) {
        if ((*it)->_file == file || (*it)->destination() == file) {
            return *it;
        }
    }
    return {};
}

QStringList EngineRun::Result::changes() const
{
    // The enum keys give readable lines: the instruction's key loses its "TUNDRO_INSTRUCTION_"
    // prefix, so an item reads "old -> new INSTR Status".
    const auto instructions = QMetaEnum::fromType<TundroEnums::SyncInstructions>();
    const auto statuses = QMetaEnum::fromType<TWC::SyncFileItem::Status>();
    QStringList lines;
    for (const auto &item : completed) {
        if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE) {
            continue;
        }
        QString line = item->_file;
        if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
            line += QStringLiteral(" -> ") + item->_renameTarget;
        }
        line += QLatin1Char(' ')
            + QString::fromLatin1(instructions.valueToKey(item->_instruction)).mid(QStringLiteral("TUNDRO_INSTRUCTION_").size())
            + QLatin1Char(' ') + QString::fromLatin1(statuses.valueToKey(item->_status));
        lines.append(line);
    }
    // Sorting makes the list independent of completion order, so a test can compare it with a
    // fixed list.
    lines.sort();
    return lines;
}

EngineRun::EngineRun(SyncFixture &fixture, const QSharedPointer<TWC::Vfs> &vfs)
    : _fixture(fixture)
{
    TWC::SyncOptions options;
    // Like a folder's, the virtual-file object outlives every run and every listing of it.
    static const QSharedPointer<TWC::Vfs> vfsOff(new TWC::VfsOff);
    // A static VfsOff is shared by every EngineRun made without a virtual-file object.
    options.vfs = vfs ? vfs : vfsOff;
    _engine = std::make_unique<TWC::SyncEngine>(fixture.account(), fixture.localPath(), options,
        fixture.remotePath(), &fixture.journal());
}

EngineRun::~EngineRun()
{
    // The engine goes first; only then can the wait for pool threads end the listings still
    // reading its objects.
    _engine.reset();
    // Local listings of an aborted discovery still read through the run's objects.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

EngineRun::Result EngineRun::run(int timeoutMs)
{
    return waitForRun(
        [this] { QMetaObject::invokeMethod(_engine.get(), &TWC::SyncEngine::startSync, Qt::QueuedConnection); },
        timeoutMs);
}

EngineRun::Result EngineRun::waitForRun(const std::function<void()> &start, int timeoutMs)
{
    Result result;
    auto *engine = _engine.get();
    // The connections die with this local object when the wait returns, so no lambda touches
    // `result` after it is gone.
    QObject context;
    QObject::connect(engine, &TWC::SyncEngine::finished, &context, [&result](bool success) {
        // Only the first finished() sets success; later ones are only counted and cannot overwrite
        // it.
        if (result.finishedCount++ == 0) {
            result.success = success;
        }
    });
    QObject::connect(engine, &TWC::SyncEngine::started, &context, [&result] { ++result.startedCount; });
    QObject::connect(engine, &TWC::SyncEngine::syncError, &context,
        [&result](const QString &message, TWC::ErrorCategory category) {
            result.errors.append(message);
            result.errorCategories.append(category);
        });
    QObject::connect(engine, &TWC::SyncEngine::itemDiscovered, &context,
        [&result](const TWC::SyncFileItemPtr &item) { result.discovered.append(item); });
    QObject::connect(engine, &TWC::SyncEngine::itemCompleted, &context,
        [&result](const TWC::SyncFileItemPtr &item, TWC::ErrorCategory) { result.completed.append(item); });

    // `start` runs after the connections exist, so a signal it causes at once is not missed.
    if (start) {
        start();
    }
    QElapsedTimer timer;
    timer.start();
    while (result.finishedCount == 0 && timer.elapsed() < timeoutMs) {
        // Blocks for at most 50 ms per turn, so the timeout is checked at least that often.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Deferred deletions of the run (the discovery phase, finished jobs) happen now, so the
    // next run or the test's checks do not race them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    result.finished = result.finishedCount > 0;
    result.followUp = engine->followUp();
    return result;
}

QString EngineRun::runUntilQuiet(int maxRuns)
{
    QString last;
    for (int i = 0; i < maxRuns; ++i) {
        const auto result = run();
        // A timed-out run stops the loop at once, naming its 1-based run number.
        if (!result.finished) {
            return QStringLiteral("run %1 timed out").arg(i + 1);
        }
        QStringList changes = result.changes();
        // Entries that stay ignored are reported by every run; they change nothing.
        changes.removeIf([](const QString &line) { return line.contains(QStringLiteral(" IGNORE ")); });
        if (result.success && changes.isEmpty()) {
            return {};
        }
        // Kept for the result, e.g. "run 2 (failed): a.txt NEW status error text" when the last
        // allowed run still changed something.
        last = QStringLiteral("run %1 (%2): %3 %4")
                   .arg(i + 1)
                   .arg(result.success ? QStringLiteral("ok") : QStringLiteral("failed"))
                   .arg(changes.join(QStringLiteral("; ")))
                   .arg(result.errors.join(QStringLiteral("; ")));
    }
    return last;
}

} // namespace TestUtils
