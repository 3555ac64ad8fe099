#pragma once

#include "network/abstractnetworkjob.h"
#include "item/syncfileitem.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPollJob)

class SyncJournalDb;

// Follows an upload that the server finishes on its own: asks the status URL again until the
// answer is final, then writes the outcome into the shared item and emits finishedSignal().
// The poll record in the journal outlives a run that stops early, so a later run can ask
// again. Deletes itself after finishedSignal(); its retry timers die with it.
class TWC_SYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path`: the server's poll location, absolute or relative to the server root.
    PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
        const QString &localPath, QObject *parent);

    void start() override;

    SyncFileItemPtr item() const { return _item; }

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
};

} // namespace TWC
