#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcAccessManager)

// The network access manager of every account: stamps each request with the common headers
// (User-Agent, Accept, a fresh X-Request-ID, the PROPFIND content type), the HTTP/2 switch
// and the manual redirect policy on which the jobs' own redirect handling relies, and turns
// Nagle's algorithm off on each connection it opens.
class TWC_SYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit AccessManager(QObject *parent = nullptr);
    ~AccessManager() override;

    // A random UUID without braces.
    static QByteArray generateRequestId();

    // Dynamic property of each reply holding the body device it reads from (a QObject
    // pointer), so that a job can rewind a body it did not create itself.
    static constexpr const char *outgoingDevicePropertyC = "twcOutgoingDevice";

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

    // Whether a request marked as credential-free may still present the client certificate:
    // only one to the account's own origin, which this class does not know, so never here.
    virtual bool mayPresentClientCertificate(const QUrl &url) const;
};

} // namespace TWC
