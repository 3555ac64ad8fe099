#pragma once

#include "ocs/simpleapijob.h"

#include <QJsonDocument>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcJsonApiJob)

// An OCS request that asks for a JSON answer and extracts the OCS status code. Listeners
// compare the code with 100 ("/ocs/v1.php") or 200 ("/ocs/v2.php").
class TWC_SYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    using SimpleApiJob::setBody;
    void setBody(const QJsonDocument &body);

public slots:
    void start() override;

protected:
    bool finished() override;

signals:
    // After a failed reply: a null document and the HTTP error status (0 when there is none).
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
};

} // namespace TWC
