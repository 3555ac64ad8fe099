#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcProppatchJob)

// Sets WebDAV properties of one path.
class TWC_SYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's WebDAV root.
    explicit ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Names are a bare name, or namespace URI + ":" + local name; values are text bytes.
    void setProperties(QMap<QByteArray, QByteArray> properties);
    QMap<QByteArray, QByteArray> properties() const;

signals:
    void success();
    void finishedWithError();

private slots:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

} // namespace TWC
