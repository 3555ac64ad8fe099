#pragma once

#include "network/abstractnetworkjob.h"
#include "webdav/httperror.h"

#include <QDateTime>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcEtagJob)

// Reads the ETag of one server folder: the cheap way to learn whether anything below it
// changed.
class TWC_SYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's WebDAV root.
    explicit RequestEtagJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

signals:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const TWC::HttpResult<QByteArray> &etag);

private slots:
    bool finished() override;
};

} // namespace TWC
