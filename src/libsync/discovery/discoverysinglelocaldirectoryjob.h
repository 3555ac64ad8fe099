#pragma once

#include "account/account.h"
#include "discovery/localinfo.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QObject>
#include <QRunnable>

namespace TWC {

class Vfs;

// Reads one local directory on the global thread pool, which deletes it after run(). It
// ends with exactly one of finished, finishedFatalError or finishedNonFatalError; every
// signal reaches the main thread queued.
class TWC_SYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, Vfs *vfs,
        bool fileSystemReliablePermissions, QObject *parent = nullptr);

    void run() override;

signals:
    void finished(QList<TWC::LocalInfo> result);
    void finishedFatalError(QString errorString);
    void finishedNonFatalError(QString errorString);
    void itemDiscovered(TWC::SyncFileItemPtr item);
    void childIgnored(bool b);

private:
    QString _directoryPath;
    AccountPtr _account;
    Vfs *_vfs;
    bool _filesystemPermissionsReliable;
};

} // namespace TWC
