#pragma once

#include "network/abstractnetworkjob.h"

#include <QUrlQuery>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSimpleApiJob)

// One OCS request with a verb, an optional body, extra query items and extra headers; its
// result is the HTTP status.
class TWC_SYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // Any number is a valid value (fixed type): one naming no verb is sent as GET.
    enum Verb : unsigned {
        Get,
        Post,
        Put,
        Delete,
    };

    // `path` is relative to the account URL.
    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setBody(const QByteArray &body);
    void setVerb(Verb value);
    QByteArray verbToString() const;
    static Verb stringToVerb(const QString &verb);

    QByteArray body() const { return _body; }
    QNetworkRequest &request() { return _request; }
    QUrlQuery &additionalParams() { return _additionalParams; }

    // Replaces the query items as a whole.
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    // The path is given percent-encoded, so that an encoded "/" or "?" in a segment stays data.
    void setPathEncoded(bool encoded) { _pathEncoded = encoded; }

public slots:
    void start() override;

signals:
    // The HTTP status; 0 for a reply that failed without an error status (a time-out, a
    // dropped connection or a cut-off body), so that no failure reads as success.
    void resultReceived(int statusCode);

protected:
    bool finished() override;

    // The status to report for the current reply.
    int reportedHttpStatus() const;

private:
    QByteArray _body;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
    QUrlQuery _additionalParams;
    bool _pathEncoded = false;
};

} // namespace TWC
