#pragma once

#include <QMetaType>
#include <QString>

namespace TWC {

// The chat data of a chat, call or room notification.
class TalkNotificationData
{
    Q_GADGET

    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)

public:
    bool operator==(const TalkNotificationData &) const = default;

    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::TalkNotificationData)
