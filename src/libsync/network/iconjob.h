#pragma once

#include "account/account.h"

#include <QNetworkReply>
#include <QObject>

namespace TWC {

// Downloads an icon URL through the account. Redirects are followed to web addresses only,
// and not from https to http; each hop is requested through the account, so a hop to another origin goes out
// without the account's credentials.
class TWC_SYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

signals:
    void jobFinished(QByteArray iconData);
    void error(QNetworkReply::NetworkError errorType);

private slots:
    void finished();

private:
    void sendGet(const QUrl &url);

    AccountPtr _account;
    int _redirects = 0;
};

} // namespace TWC
