#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QPair>

class QNetworkReply;

namespace TWC {

// What every transfer reads from a finished reply.

// The file's ETag, normalised; the server's own header wins over the standard one, which a
// proxy may have rewritten (weak or "-gzip" tags).
TWC_SYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// The WebDAV exception name and message of an error reply (400, 403 and 415 only), taken
// byte for byte. The body is peeked, so the caller can still read it.
TWC_SYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace TWC
