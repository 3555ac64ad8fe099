#pragma once

#include "network/abstractnetworkjob.h"

#include <QJsonObject>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCheckServerJob)

// Fetches "status.php" to learn whether a server of the family answers at the account's
// URL, which URL that really is after permanent redirects, and what the server reports
// about itself.
class TWC_SYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(AccountPtr account, QObject *parent = nullptr);
    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

signals:
    // `url` is the server's base URL: where status.php was found.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;

private slots:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    bool _fallbackTried = false;
    QUrl _serverUrl;
    int _permanentRedirectCount = 0;
};

} // namespace TWC
