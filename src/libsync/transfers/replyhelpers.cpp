/*
 * Reads what transfers need from a finished reply: the ETag, where the server's own header wins,
 * and the exception name and message of a WebDAV error body for some statuses.
 */
#include "transfers/replyhelpers.h"

#include "network/httplogger.h"
#include "network/httpstatus.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcReplyHelpers, "vantory.sync.propagator", QtInfoMsg)

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray serverEtag = parseEtag(reply->rawHeader(QByteArrayLiteral("TW-ETag")).constData());
    const QByteArray standardEtag = parseEtag(reply->rawHeader(QByteArrayLiteral("ETag")).constData());
    // The standard ETag is used only when the server's own header yields nothing.
    if (serverEtag.isEmpty()) {
        return standardEtag;
    }
    if (serverEtag != standardEtag) {
        qCDebug(lcReplyHelpers) << "Quite peculiar, we have an etag != TW-Etag [no problem!]" << standardEtag << serverEtag;
    }
    return serverEtag;
}

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcReplyHelpers) << "Could not parse null reply";
        return {};
    }
    const int status = httpStatusOf(reply);
    // Any other status, success included, gives an empty pair without looking at the body.
    if (status != 400 && status != 403 && status != 415) {
        return {};
    }
    const QByteArray body = reply->peek(reply->bytesAvailable());

    static const QByteArray exceptionTag = QByteArrayLiteral("<s:exception>");
    // Example: "<s:exception>Forbidden</s:exception>" gives the name "Forbidden", the bytes up to
    // the next '<'.
    const qsizetype nameStart = body.indexOf(exceptionTag);
    if (nameStart < 0) {
        qCDebug(lcReplyHelpers) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const qsizetype nameFrom = nameStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameFrom);
    if (nameEnd < 0) {
        return {};
    }
    const QByteArray name = body.mid(nameFrom, nameEnd - nameFrom);

    static const QByteArray messageTag = QByteArrayLiteral("<s:message>");
    // The message tag is looked for only after the name, so one placed before the exception tag is
    // not found.
    const qsizetype messageStart = body.indexOf(messageTag, nameEnd);
    if (messageStart < 0) {
        qCDebug(lcReplyHelpers) << "Could not parse exception. No <s:message> tag.";
        // A name without a message when the message tag or its closing '<' is missing.
        return {name, QByteArray()};
    }
    const qsizetype messageFrom = messageStart + messageTag.size();
    const qsizetype messageEnd = body.indexOf('<', messageFrom);
    if (messageEnd < 0) {
        return {name, QByteArray()};
    }
    return {name, body.mid(messageFrom, messageEnd - messageFrom)};
}

} // namespace TWC
