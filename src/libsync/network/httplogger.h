#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

class QIODevice;
class QNetworkReply;
class QUrl;

namespace TWC {

// The ETag as the system compares and stores it, the same form as Utility::normalizeEtag
// gives. A null pointer gives a null byte string.
TWC_SYNC_EXPORT QByteArray parseEtag(const char *header);

// One log line per request and one per reply, written only while info messages of
// "sync.httplogger" are enabled. Credentials and cookies are masked, and the bodies of
// the login, app-password and key endpoints are never written.
namespace HttpLogger {
    TWC_SYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);
    TWC_SYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
    TWC_SYNC_EXPORT QByteArray requestVerb(const QNetworkReply &reply);
    // The URL for a log line: a password in its user info and the values of query items named
    // like secrets ("token", "password", "secret", "key") replaced by "[redacted]".
    TWC_SYNC_EXPORT QString maskedUrl(const QUrl &url);
    // A path, URL or error text for a log line: the one-time token that an edit-locally check
    // carries as the path segment after "openlocaleditor/" replaced by "[redacted]".
    TWC_SYNC_EXPORT QString maskedPath(const QString &text);
}

} // namespace TWC
