#pragma once

// Runs a TallowinPropagator over the three sides of a SyncFixture and gathers what it
// reports. Items are written one per line, in the form discovery tests print them, so that a
// table row holds the whole run:
//
//   "A NEW Down Directory"
//   "A/b.txt NEW Down File size=5 etag=e1 fileid=f1 mtime=1700000100 perm=WDNVR"
//   "A -> B RENAME Up Directory"
//   "c.txt REMOVE Down File blacklisted"
//
// After the type come optional words: size=, mtime= (default SyncFixture::defaultMtime),
// etag=, fileid=, perm= (the server's permission letters), original= (default the path),
// status= (a status set before the run, e.g. by discovery), http= (an HTTP code already
// known), and the flags "blacklisted" (discovery saw a blacklist entry) and "restoration".
//
//   PropagationRun run(*_fixture);
//   QVERIFY(run.run(PropagationRun::items({"A NEW Down Directory"})));
//   QCOMPARE(run.completedLines(), QStringList{"A Success"});
//   QCOMPARE(_fixture->checkSynced({"A/"}), QString());

#include "item/errorcategory.h"
#include "item/syncfileitem.h"
#include "syncfixture.h"
#include "item/syncoptions.h"
#include "propagation/tallowinpropagator.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestUtils {

class PropagationRun
{
public:
    struct Completed
    {
        TWC::SyncFileItemPtr item;
        TWC::SyncFileItem::Status status = TWC::SyncFileItem::NoStatus; // as reported
        QString errorString;
        TWC::ErrorCategory category = TWC::ErrorCategory::NoError;
    };

    // The propagator is made at once, so that a test can change its options and limits and
    // connect to it before run().
    explicit PropagationRun(SyncFixture &fixture);
    ~PropagationRun();

    PropagationRun(const PropagationRun &) = delete;
    PropagationRun &operator=(const PropagationRun &) = delete;

    // Items from their lines (see above); an unreadable line gives a null item and a message
    // in `error`.
    static TWC::SyncFileItemPtr item(const QString &line, QString *error = nullptr);
    static TWC::SyncFileItemVector items(const QStringList &lines, QString *error = nullptr);
    // An item as discovery makes it for the fixture's local file going up: new, or a change
    // of the file the journal records.
    static TWC::SyncFileItemPtr uploadItem(SyncFixture &fixture, const QString &path, bool isNew = true);

    // Runs discovery on the fixture the way the engine does and answers its items, sorted;
    // false (and the reason in `error`) when it failed or came to no end.
    static bool discover(SyncFixture &fixture, TWC::SyncFileItemVector *items, QString *error = nullptr);

    TWC::TallowinPropagator &propagator() { return *_propagator; }
    // Applied when the run starts; the fixture's defaults hold the plain virtual-file object.
    TWC::SyncOptions options;

    // Sorts the items as the engine does, starts the propagator and waits for `finished`;
    // false when it did not come within the time-out. The journal is committed afterwards.
    bool run(TWC::SyncFileItemVector items, int timeoutMs = SyncFixture::defaultTimeoutMs);
    // Starts without waiting (abort tests); waitFinished() then waits.
    void start(TWC::SyncFileItemVector items);
    bool waitFinished(int timeoutMs = SyncFixture::defaultTimeoutMs);
    // discover() and run() in one; false with the reason in errorString().
    bool discoverAndRun(int timeoutMs = SyncFixture::defaultTimeoutMs);

    QString errorString() const { return _error; }
    int finishedCount() const { return _finishedCount; }
    TWC::SyncFileItem::Status finishedStatus() const { return _finishedStatus; }

    // Every completed item in report order.
    const QList<Completed> &completed() const { return _completed; }
    // "path STATUS" per completed item, sorted; with `withErrors` ": error text" appended.
    QStringList completedLines(bool withErrors = false) const;
    // The last report for a path (its destination); an empty record when there is none.
    Completed completedItem(const QString &path) const;

    static QString statusName(TWC::SyncFileItem::Status status);

private:
    SyncFixture &_fixture;
    QSet<QString> _bulkUploadBlackList;
    std::unique_ptr<TWC::TallowinPropagator> _propagator;
    QList<Completed> _completed;
    int _finishedCount = 0;
    TWC::SyncFileItem::Status _finishedStatus = TWC::SyncFileItem::NoStatus;
    QString _error;
};

} // namespace TestUtils
