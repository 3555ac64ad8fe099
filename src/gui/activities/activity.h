#pragma once

#include "activities/activitylink.h"
#include "activities/previewdata.h"
#include "activities/richsubjectparameter.h"
#include "activities/talknotificationdata.h"

#include "account/account.h"
#include "engine/syncresult.h"
#include "item/syncfileitem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

// One entry of the tray's activity lists: a server activity or notification, a sync result,
// a synced file or a placeholder row. A plain value; the lists and QML hold copies.
class Activity
{
    Q_GADGET

    Q_PROPERTY(TWC::Activity::Type type MEMBER type)
    Q_PROPERTY(TWC::TalkNotificationData talkNotificationData MEMBER talkNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)

public:
    enum Type {
        DummyFetchingActivityType,
        OpenSettingsNotificationType,
        NotificationType,
        SyncResultType,
        SyncFileItemType,
        ActivityType,
        DummyMoreActivitiesAvailableType,
    };
    Q_ENUM(Type)

    // One element of an activity or notification reply's "data" array.
    static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    // The server path of the file-type icon of a MIME type.
    static QString relativeServerFileTypeIconPath(const QString &mimeTypeName);
    // A link of a server answer as the client follows it: a bare path takes the account's
    // scheme, host and port; a link that names its own host stays as it is (its port too).
    // Empty for an empty or invalid text.
    static QUrl resolveLink(const QString &link, const QUrl &accountUrl);

    Type type = ActivityType;
    qint64 id = 0;
    QString fileAction;
    // Server object ids outgrow 32 bits.
    qint64 objectId = 0;
    TalkNotificationData talkNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString subjectRich;
    QVariantMap subjectRichParameters;
    QString subjectDisplay;
    QString message;
    QString folder;
    QString file;
    QString renamedFile;
    bool isMultiObjectActivity = false;
    QUrl link;
    QDateTime dateTime;
    qint64 expireAtMsecs = -1;
    QString accName;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> links;
    bool shouldNotify = true;
};

// Equal: same type, id and account. Less: newer, so that ascending order lists the newest first.
bool operator==(const Activity &a, const Activity &b);
bool operator!=(const Activity &a, const Activity &b);
bool operator<(const Activity &a, const Activity &b);

using ActivityList = QList<Activity>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::Activity)
Q_DECLARE_METATYPE(TWC::ActivityList)
