#pragma once

#include <QObject>
#include <QPointer>

class QJsonDocument;

namespace TWC {

class AccountState;
class JsonApiJob;

// Sends one reply to a chat message from the tray and reports the text the server stored.
// Made by the account's tray object for each reply; it deletes itself once answered.
class TalkReply : public QObject
{
    Q_OBJECT

public:
    TalkReply(AccountState *accountState, QObject *parent);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

signals:
    void replyMessageSent(const QString &message);

private:
    void onAnswer(const QJsonDocument &json, int statusCode);

    AccountState *_accountState = nullptr;
    QPointer<JsonApiJob> _job;
};

} // namespace TWC
