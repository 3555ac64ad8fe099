/*
 * Subclass of the Qt network access manager that the requests of an account pass through. The
 * constructor installs the cookie jar, strict transport security and a fallback user for
 * authentication challenges. createRequest works on a copy of each request: it fills in headers, a
 * fresh request id, the HTTP/2 switch and the redirect policy, and strips credentials from
 * requests whose User attribute is true. It then lets Qt create the reply and hooks logging and
 * the socket option onto it. Subclasses decide through mayPresentClientCertificate whether a
 * stripped request keeps its client certificate.
 */
#include "network/accessmanager.h"

#include "network/cookiejar.h"
#include "network/httplogger.h"
#include "network/tcpnodelay.h"
#include "utility.h"

#include <QAuthenticator>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUuid>

namespace TWC {

// Info messages of this category are on by default, so each request's X-Request-ID line is logged.
Q_LOGGING_CATEGORY(lcAccessManager, "vantory.sync.accessmanager", QtInfoMsg)

namespace {
    // Read once, at the first https request of the process.
    bool http2Allowed()
    {
        // A function-local static, so the variable is read on the first call only; only the value
        // 1 turns HTTP/2 on, and an unset or other value leaves it off for the rest of the
        // process.
        static const bool allowed = qEnvironmentVariableIntValue("TALLOWIN_HTTP2_ENABLED") == 1;
        return allowed;
    }
}

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // The manager takes ownership of the jar, which is why it is created without a parent.
    setCookieJar(new CookieJar);

    // Hosts that sent a Strict-Transport-Security header get later http requests upgraded to
    // https, and the learned policies are kept in Qt's persistent store.
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
        // Only when no user is set does a random braced UUID become the user name; the password is
        // left untouched.
        if (authenticator->user().isEmpty()) {
            qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
            authenticator->setUser(QUuid::createUuid().toString(QUuid::WithBraces));
        }
    });
}

AccessManager::~AccessManager() = default;

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    // A User-Agent the caller set is kept; only a missing one gets the client's string.
    if (newRequest.header(QNetworkRequest::UserAgentHeader).isNull()) {
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    }

    // Unlike the User-Agent, Accept is always overwritten, whatever the caller set.
    newRequest.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*"));

    // Empty for the built-in operations, so the PROPFIND branch applies only to custom-verb
    // requests, and it overwrites any content type the caller chose.
    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND") {
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    }

    // Each call draws a new id, so every reply can be told apart in the logs by its X-Request-ID.
    const QByteArray requestId = generateRequestId();
    qCInfo(lcAccessManager) << op << verb << HttpLogger::maskedUrl(newRequest.url()) << "has X-Request-ID" << requestId;
    newRequest.setRawHeader(QByteArrayLiteral("X-Request-ID"), requestId);

    if (newRequest.url().scheme() == QLatin1String("https")) {
        // Plain http requests keep Qt's own default for HTTP/2.
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Allowed());
    }

    // A policy the caller chose is kept; otherwise Qt does not follow redirects and they reach the
    // job as ordinary replies.
    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    // A request marked as credential-free (another origin than the account's, or a probe)
    // carries neither authorization nor the jar's cookies, whatever a subclass put on it, and
    // a client certificate only where a subclass vouches for the account's own origin.
    if (newRequest.attribute(QNetworkRequest::User).toBool()) {
        newRequest.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
        // Manual load control keeps the jar's cookies off this request.
        newRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        auto sslConfiguration = newRequest.sslConfiguration();
        // Certificate and key are dropped together when either is set and the hook refuses the
        // URL; with neither set, the configuration is not touched.
        if ((!sslConfiguration.localCertificate().isNull() || !sslConfiguration.privateKey().isNull())
            && !mayPresentClientCertificate(newRequest.url())) {
            sslConfiguration.setLocalCertificate(QSslCertificate());
            sslConfiguration.setPrivateKey(QSslKey());
            newRequest.setSslConfiguration(sslConfiguration);
        }
    }

    auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    if (outgoingData) {
        // Only requests with a body get the property, so readers must expect it to be absent.
        reply->setProperty(outgoingDevicePropertyC, QVariant::fromValue<QObject *>(outgoingData));
    }
    // Logs the request side now and, through HttpLogger, the response once the reply finishes.
    HttpLogger::logRequest(reply, op, outgoingData);
    // Qt offers no setting for Nagle's algorithm on its HTTP connections, so the option goes
    // on each new connection's socket as it opens (see TcpNoDelay for why and how).
    TcpNoDelay::watch(this, reply);

    // The reply is the context object, so the connection ends with the reply; the log line ties
    // the sent request to its X-Request-ID.
    connect(reply, &QNetworkReply::requestSent, reply, [reply] {
        qCInfo(lcAccessManager) << "Request has been sent" << HttpLogger::maskedUrl(reply->url())
                                << reply->request().rawHeader(QByteArrayLiteral("X-Request-ID"))
                                << reply->header(QNetworkRequest::ContentTypeHeader) << reply->rawHeaderPairs() << reply;
    });

    return reply;
}

// The base version refuses every URL, so a credential-free request made through this class never
// keeps a client certificate.
bool AccessManager::mayPresentClientCertificate(const QUrl &) const
{
    return false;
}

} // namespace TWC

#include "moc_accessmanager.cpp"
