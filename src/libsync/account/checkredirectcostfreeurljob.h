#pragma once

#include "network/abstractnetworkjob.h"

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob)

// A GET of "/index.php/204" that reports the HTTP status, without following redirects;
// polls a server that is in maintenance or unavailable.
class TWC_SYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

signals:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace TWC
