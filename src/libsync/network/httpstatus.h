#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>

namespace TWC {

// The HTTP status code of a reply; 0 without a reply or before its status line arrived.
inline int httpStatusOf(const QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

} // namespace TWC
