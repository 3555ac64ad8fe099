#pragma once

#include "network/abstractnetworkjob.h"

#include <QVariantMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropfindJob)

// Reads chosen properties of one path with a depth-0 PROPFIND; tags and system tags come
// back unpacked.
class TWC_SYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's WebDAV root.
    explicit PropfindJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Bare local names for "DAV:", otherwise namespace URI + ":" + local name.
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

signals:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithError();

private slots:
    bool finished() override;

private:
    QList<QByteArray> _properties;
};

} // namespace TWC
