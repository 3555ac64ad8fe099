#pragma once

#include "network/abstractnetworkjob.h"

namespace TWC {

// HEAD of an account path; the listener judges existence from the reply.
class TWC_SYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

signals:
    void exists(QNetworkReply *reply);

private slots:
    bool finished() override;
};

} // namespace TWC
