#pragma once

#include "item/errorcategory.h"
#include "syncjournaldb.h"
#include "twcsynclib.h"

#include <QObject>
#include <QSharedPointer>

namespace TWC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class Vfs;

// Finishes, before a run, the asynchronous-upload polls that earlier runs left in the
// journal, one at a time. Ends with finished() or aborted() and deletes itself.
class TWC_SYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
        const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    void start();

signals:
    void finished();
    void aborted(const QString &errorString, TWC::ErrorCategory category);

private slots:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace TWC
