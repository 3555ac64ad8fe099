/*
 * Writes one info line per HTTP request and one per response, with secrets masked. Header values,
 * query items, form fields, URL passwords, lock tokens and local-editor tokens are replaced by a
 * marker, and bodies of endpoints that carry keys or passwords are reduced to their size.
 * AccessManager calls logRequest for each new reply; it logs the request at once and connects to
 * the reply's finished signal for the response. maskedUrl, and through it maskedPath, also serve
 * callers that log URLs themselves.
 */
#include "network/httplogger.h"

#include "network/httpstatus.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

#include <cstring>

namespace TWC {

// Info messages are off unless enabled, and logRequest does no work while they are off.
Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace {

    // At most 1 MiB of a text body is shown.
    constexpr qint64 peekSize = 1024 * 1024;
    const auto xRequestIdC = QByteArrayLiteral("X-Request-ID");

    bool isTextBody(const QString &contentType)
    {
        // Matches any text/ type, and the three application types when followed by ';' or the end:
        // application/json; charset=utf-8 matches, application/jsonp does not.
        static const QRegularExpression regexp(
            QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
        return regexp.match(contentType).hasMatch();
    }

    const QString redactedC = QStringLiteral("[redacted]");

    // Query items, form fields and headers whose names say they carry a secret
    // ("access_token", "password", "client_secret", "apikey", "X-Api-Key", "e2e-token", ...).
    bool isSecretName(const QString &name)
    {
        const QString lower = name.toLower();
        // A plain substring test on the lower-cased name, so any name containing one of the four
        // words counts, such as MyToken or Monkey.
        return lower.contains(QLatin1String("token")) || lower.contains(QLatin1String("password"))
            || lower.contains(QLatin1String("secret")) || lower.contains(QLatin1String("key"));
    }

    // Header names are case-insensitive on the wire (HTTP/2 sends them in lower case), so
    // the masking must not depend on how the peer spelled them.
    QByteArray maskedHeaderValue(const QByteArray &name, const QByteArray &value)
    {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "proxy-authorization") {
            // Only the scheme survives: a value starting with "Bearer " shows as Bearer
            // [redacted], and any other value, whatever its scheme, as Basic [redacted].
            return (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic"))
                + QByteArrayLiteral(" [redacted]");
        }
        if (lower == "cookie" || lower == "set-cookie" || isSecretName(QString::fromLatin1(name))) {
            return redactedC.toLatin1();
        }
        if (lower == "if") {
            // Lock tokens prove the right to change a locked file; the resources and ETags
            // around them stay readable.
            static const QRegularExpression lockToken(QStringLiteral("(<opaquelocktoken:)[^>]*(>)"),
                QRegularExpression::CaseInsensitiveOption);
            // For example, (<opaquelocktoken:xyz>) becomes (<opaquelocktoken:[redacted]>).
            return QString::fromUtf8(value).replace(lockToken, QStringLiteral("\\1[redacted]\\2")).toUtf8();
        }
        return value;
    }

    // A form body ("a=1&password=..."), its secret values replaced; the rest stays as sent.
    QByteArray maskedForm(const QByteArray &form)
    {
        QList<QByteArray> fields = form.split('&');
        for (auto &field : fields) {
            const auto equals = field.indexOf('=');
            // A field without '=' has no value to hide and stays as it is.
            if (equals < 0) {
                continue;
            }
            QByteArray name = field.left(equals);
            name.replace('+', ' ');
            // The name is decoded as a form encodes it, '+' for space plus percent escapes, before
            // the test, while the output keeps the name as sent; password=b becomes
            // password=[redacted].
            if (isSecretName(QString::fromUtf8(QByteArray::fromPercentEncoding(name)))) {
                field = field.left(equals + 1) + redactedC.toLatin1();
            }
        }
        return fields.join('&');
    }

    // Requests and replies of these endpoints carry passwords, app passwords or key
    // material in their bodies.
    bool hasSecretBody(const QUrl &url)
    {
        const QString path = url.path();
        if (path.contains(QLatin1String("/login/v2")) || path.contains(QLatin1String("/core/apppassword"))
            || path.contains(QLatin1String("/core/getapppassword"))) {
            return true;
        }
        if (path.contains(QLatin1String("/end_to_end_encryption/"))) {
            // Takes the last non-empty segment, so a trailing slash does not hide it: a path
            // ending in /private-key/ still counts.
            const QString last = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
            return last == QLatin1String("private-key") || last == QLatin1String("public-key")
                || last == QLatin1String("server-key");
        }
        return false;
    }

    void logHttp(const QByteArray &verb, const QUrl &url, const QByteArray &requestId, const QString &contentType,
        const QList<QNetworkReply::RawHeaderPair> &headers, QIODevice *device)
    {
        const auto *reply = qobject_cast<QNetworkReply *>(device);
        // With no device, the data part stays empty; for a request the device is the outgoing
        // body, and for a response it is the reply itself.
        const qint64 contentLength = device ? device->size() : 0;

        QString msg;
        QTextStream stream(&msg);
        stream << requestId << ": ";
        if (!reply) {
            stream << "Request: ";
        } else {
            stream << "Response: ";
        }
        stream << verb;
        if (reply) {
            stream << " " << httpStatusOf(reply);
        }
        stream << " " << HttpLogger::maskedUrl(url) << " Header: { ";
        for (const auto &header : headers) {
            stream << header.first << ": " << maskedHeaderValue(header.first, header.second) << ", ";
        }
        stream << "} Data: [";
        if (contentLength > 0) {
            if (hasSecretBody(url)) {
                stream << contentLength << " bytes withheld";
            } else if (isTextBody(contentType)) {
                // Peeking needs an open device, and peek leaves the read position where it was, so
                // the body is still read in full afterwards.
                if (!device->isOpen()) {
                    device->open(QIODevice::ReadOnly);
                }
                const QByteArray data = device->peek(peekSize);
                if (contentType.startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
                    stream << maskedForm(data);
                } else {
                    stream << data;
                }
                // For example, a 1.5 MiB body shows its first 1048576 bytes followed by a note of
                // the 524288 bytes left out.
                if (peekSize < contentLength) {
                    stream << "...(" << (contentLength - peekSize) << "bytes elided)";
                }
            } else {
                stream << contentLength << " bytes of " << contentType << " data";
            }
        }
        stream << "]";
        stream.flush();
        qCInfo(lcHttpLogger) << msg;
    }

} // namespace

// A null pointer gives an empty array.
QByteArray parseEtag(const char *header)
{
    if (!header) {
        return QByteArray();
    }
    // Tags from headers and from WebDAV bodies are compared with each other, so both take
    // the one normal form.
    return Utility::normalizeEtag(QByteArray(header));
}

void HttpLogger::logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    // The request is copied before the check, but nothing else runs while info logging is off.
    const QNetworkRequest request = reply->request();
    if (!lcHttpLogger().isInfoEnabled()) {
        return;
    }
    QList<QNetworkReply::RawHeaderPair> headers;
    // Only raw headers are listed, in the order the request holds them.
    const auto names = request.rawHeaderList();
    headers.reserve(names.size());
    for (const auto &name : names) {
        headers.append({ name, request.rawHeader(name) });
    }
    logHttp(requestVerb(operation, request), request.url(), request.rawHeader(xRequestIdC),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), headers, device);

    // The reply is the context, so the connection goes away with it; at finish, the response
    // headers and the reply itself, as body device, are logged under the same X-Request-ID.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(*reply), reply->url(), reply->request().rawHeader(xRequestIdC),
            reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
}

QByteArray HttpLogger::requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        // Custom operations log whatever verb the request carries, such as PROPFIND; an unknown
        // operation logs UNKNOWN.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QByteArrayLiteral("UNKNOWN");
}

QByteArray HttpLogger::requestVerb(const QNetworkReply &reply)
{
    return requestVerb(reply.operation(), reply.request());
}

QString HttpLogger::maskedUrl(const QUrl &url)
{
    QUrl masked = url;
    if (masked.hasQuery()) {
        // Item names are percent-decoded before the test, so an encoded name is judged by its
        // plain text.
        auto items = QUrlQuery(masked).queryItems(QUrl::FullyEncoded);
        bool secret = false;
        for (auto &item : items) {
            if (isSecretName(QUrl::fromPercentEncoding(item.first.toUtf8()))) {
                item.second = redactedC;
                secret = true;
            }
        }
        // Other queries are left exactly as they were.
        if (secret) {
            // Rebuilding the query from the items re-encodes all of it, with each secret value
            // replaced by the marker.
            QUrlQuery query;
            query.setQueryItems(items);
            masked.setQuery(query);
        }
    }
    // Only a password in the user info is masked; the user name stays visible.
    const bool hasPassword = !masked.password().isEmpty();
    if (hasPassword) {
        masked.setPassword(redactedC);
    }
    QString text = masked.toString();
    if (hasPassword) {
        // The user info keeps its brackets percent-encoded; the log shows the marker as the
        // headers do.
        text.replace(QLatin1String("%5Bredacted%5D"), redactedC);
    }
    // Every URL also goes through maskedPath, so local-editor tokens in the path are hidden too.
    return maskedPath(text);
}

QString HttpLogger::maskedPath(const QString &text)
{
    // Whoever holds the token may open the file in the user's name until the server drops it.
    static const QRegularExpression localEditorToken(QStringLiteral("(openlocaleditor/)[^/?#\\s\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    // The substring test skips the regular expression for the common case of text without such a
    // segment.
    if (!text.contains(QLatin1String("openlocaleditor/"), Qt::CaseInsensitive)) {
        return text;
    }
    // The token ends at '/', '?', '#', whitespace or a quote: .../openlocaleditor/abc?x=1 becomes
    // .../openlocaleditor/[redacted]?x=1.
    return QString(text).replace(localEditorToken, QStringLiteral("\\1") + redactedC);
}

} // namespace TWC
