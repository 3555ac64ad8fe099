/*
 * Sends one reply to a chat message as a POST to the chat API of the account, and emits the
 * message text stored by the server. sendReplyMessage builds the job and starts it; onAnswer reads
 * the server's JSON, emits replyMessageSent and then schedules deletion of this object.
 */
#include "activities/talkreply.h"

#include "accounts/accountstate.h"
#include "ocs/jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcTalkReply, "vantory.gui.talkreply", QtInfoMsg)

TalkReply::TalkReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void TalkReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // The job is a child of this object, so it is destroyed along with it.
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/kalvet/api/v1/chat/%1").arg(conversationToken), this);
    connect(_job.data(), &JsonApiJob::jsonReceived, this, &TalkReply::onAnswer);
    // The reply goes out as typed: "+" and the query's other delimiters are percent-encoded,
    // or the server would read a "+" as a space and cut the text at "&" or "#".
    QUrlQuery params;
    params.setQuery(QStringLiteral("message=%1&replyTo=%2")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(message)),
                            QString::fromLatin1(QUrl::toPercentEncoding(replyTo))));
    _job->addQueryParams(params);
    _job->setVerb(SimpleApiJob::Verb::Post);
    _job->start();
}

void TalkReply::onAnswer(const QJsonDocument &json, int statusCode)
{
    // A non-200 status is only logged; the body is still read below.
    if (statusCode != 200) {
        qCWarning(lcTalkReply) << "Status code" << statusCode;
    }
    // Any key missing on the way yields an empty string, so a failed answer emits "" rather than
    // nothing.
    const QString sent = json.object()
                             .value(QStringLiteral("ocs")).toObject()
                             .value(QStringLiteral("data")).toObject()
                             .value(QStringLiteral("message")).toString();
    emit replyMessageSent(sent);
    // Deleted only after the emit, so receivers can still use the object during the signal.
    deleteLater();
}

} // namespace TWC

#include "moc_talkreply.cpp"
