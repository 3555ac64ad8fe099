#pragma once

// Runs whole SyncEngine runs on the three sides of a SyncFixture: one engine per EngineRun,
// made for the fixture's current journal (make a new EngineRun after SyncFixture::reset()).
//
//   TestUtils::EngineRun engine(*_fixture);
//   const auto result = engine.run();
//   QVERIFY(result.finished && result.success);
//   QCOMPARE(engine.runUntilQuiet(), QString());   // then a run with nothing to do

#include "engine/syncengine.h"
#include "syncfixture.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace TWC {
class Vfs;
}

namespace TestUtils {

class EngineRun
{
public:
    struct Result
    {
        bool finished = false; // false: timed out
        bool success = false;
        int finishedCount = 0; // finished() signals seen while waiting
        int startedCount = 0;
        QStringList errors; // syncError texts, in order
        QList<TWC::ErrorCategory> errorCategories;
        QList<TWC::SyncFileItemPtr> discovered;
        QList<TWC::SyncFileItemPtr> completed;
        TWC::SyncEngine::FollowUpRequest followUp = TWC::SyncEngine::NoFollowUp;

        // The last completed item of that path, null when none.
        TWC::SyncFileItemPtr completedItem(const QString &file) const;
        // Completed items that asked for a change: "path INSTRUCTION status", sorted.
        QStringList changes() const;
    };

    explicit EngineRun(SyncFixture &fixture, const QSharedPointer<TWC::Vfs> &vfs = {});
    ~EngineRun();

    TWC::SyncEngine &engine() { return *_engine; }

    // Invokes startSync() the way the folder does (queued) and waits for finished().
    Result run(int timeoutMs = SyncFixture::defaultTimeoutMs);
    // Waits for the finished() of a run started otherwise; `start` is called once listening.
    Result waitForRun(const std::function<void()> &start, int timeoutMs = SyncFixture::defaultTimeoutMs);

    // Runs until one run has nothing to change, at most maxRuns times; empty on success,
    // else what the last run still did or why it failed.
    QString runUntilQuiet(int maxRuns = 4);

private:
    SyncFixture &_fixture;
    std::unique_ptr<TWC::SyncEngine> _engine;
};

} // namespace TestUtils
