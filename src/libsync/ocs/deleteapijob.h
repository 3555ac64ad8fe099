#pragma once

#include "webdav/simplefilejob.h"

namespace TWC {

// A DELETE on an OCS endpoint, with the OCS request header.
class TWC_SYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    // `path` is an OCS path relative to the account URL.
    explicit DeleteApiJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    // The HTTP status; 0 for a reply that failed without an error status.
    void result(int httpStatus);

private slots:
    bool finished() override;
};

} // namespace TWC
