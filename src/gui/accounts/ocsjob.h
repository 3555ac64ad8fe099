#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QString>

namespace TWC {

// One request to the server's OCS API in its JSON form. Subclasses set the path in their
// constructor and offer one operation per request that configures the job and starts it.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT

protected:
    explicit OcsJob(AccountPtr account);

public:
    void setVerb(const QByteArray &verb);
    // A parameter occurs once: adding it again replaces its value.
    void addParam(const QString &name, const QString &value);
    void addPassStatusCode(int code);
    void appendPath(const QString &segment);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    // The OCS status code of a reply ("ocs"/"meta"/"statuscode", 0 when absent) and its
    // message.
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

protected:
    [[nodiscard]] QString paramValue(const QString &key) const;

protected slots:
    void start() override;

signals:
    void jobFinished(QJsonDocument reply, int statusCode);
    void ocsError(int statusCode, QString message);
    void etagResponseHeaderReceived(QByteArray value, int statusCode);

private slots:
    bool finished() override;

private:
    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
};

} // namespace TWC
