/*
 * Registers the program's native types, value-type enumerations, meta types and shared singletons
 * with QML under one uri and version, and records each registration as an Entry in a process-wide
 * list. Each helper template makes exactly one Qt registration call and appends the matching
 * entry, so the list holds the registrations in the order registerTypes made them. registerTypes
 * uses that same list as its once-only guard, and registeredEntries returns a copy of it.
 */
#include "tray/qmlmodule.h"

#include "config/theme.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/filedetails.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "integration/fileactionsmodel.h"
#include "services/userstatusconnector.h"
#include "theme/ostrivatheme.h"
#include "activities/activity.h"
#include "activities/activitylistmodel.h"
#include "userstatus/callstatechecker.h"
#include "userstatus/emojimodel.h"
#include "activities/fileactivitylistmodel.h"
#include "activities/sortedactivitylistmodel.h"
#include "activities/syncconflictsmodel.h"
#include "activities/syncstatussummary.h"
#include "tray/systray.h"
#include "activities/talknotificationdata.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "userstatus/userstatusselectormodel.h"
#include "widgets/wheelhandler.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

namespace TWC::QmlModule {

namespace {
    // A function-local static, built on first use, so it exists whatever order static objects are
    // initialised in; it is both the record of registrations and the guard that keeps
    // registerTypes from running twice.
    QList<Entry> &entries()
    {
        static QList<Entry> list;
        return list;
    }

    template <typename T>
    void creatable(const char *name)
    {
        // QML documents may instantiate T by this name, and the entry records the same name.
        qmlRegisterType<T>(uri, versionMajor, versionMinor, name);
        entries().append({ Kind::Creatable, QString::fromLatin1(name) });
    }

    template <typename T>
    void uncreatable(const char *name, const QString &reason)
    {
        // QML can name T, for example as a property type or to read its enumerations, but creating
        // one in a document fails with the given reason.
        qmlRegisterUncreatableType<T>(uri, versionMajor, versionMinor, name, reason);
        entries().append({ Kind::Uncreatable, QString::fromLatin1(name) });
    }

    // Value types without a QObject: QML reads their enumerations.
    void uncreatableGadget(const QMetaObject &metaObject, const char *name, const QString &reason)
    {
        // Registered by meta-object, since these types have no QObject that
        // qmlRegisterUncreatableType could take.
        qmlRegisterUncreatableMetaObject(metaObject, uri, versionMajor, versionMinor, name, reason);
        entries().append({ Kind::Uncreatable, QString::fromLatin1(name) });
    }

    template <typename T>
    void metaType(const char *name)
    {
        // Only a meta-type name, with no QML element, so that QVariant and queued signals can
        // carry T. The name is the type as spelled, such as "ActivityListModel*".
        qRegisterMetaType<T>(name);
        entries().append({ Kind::MetaType, QString::fromLatin1(name) });
    }

    template <typename T>
    void singleton(const char *name, T *object)
    {
        // The engine neither owns nor copies it: every window sees the native object.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        // The same native object is handed to every engine that imports the module.
        qmlRegisterSingletonInstance(uri, versionMajor, versionMinor, name, object);
        entries().append({ Kind::Singleton, QString::fromLatin1(name) });
    }
} // namespace

// Allocated once and never deleted, so it outlives every engine that holds it as a singleton.
OstrivaTheme *wlTheme()
{
    static auto *theme = new OstrivaTheme;
    return theme;
}

void registerTypes()
{
    // Only these helpers append entries, and only this function calls them, so a non-empty list
    // means the tables below were already registered.
    if (!entries().isEmpty()) {
        return;
    }
    // The tables of the module, each in its order.
    creatable<SyncStatusSummary>("SyncStatusSummary");
    creatable<EmojiModel>("EmojiModel");
    creatable<UserStatusSelectorModel>("UserStatusSelectorModel");
    creatable<ActivityListModel>("ActivityListModel");
    creatable<FileActivityListModel>("FileActivityListModel");
    creatable<SortedActivityListModel>("SortedActivityListModel");
    creatable<WheelHandler>("WheelHandler");
    creatable<CallStateChecker>("CallStateChecker");
    creatable<Quick::DateFieldBackend>("DateFieldBackend");
    creatable<FileDetails>("FileDetails");
    creatable<ShareModel>("ShareModel");
    creatable<ShareeModel>("ShareeModel");
    creatable<SortedShareModel>("SortedShareModel");
    creatable<SyncConflictsModel>("SyncConflictsModel");
    creatable<FileActionsModel>("FileActionsModel");

    // The reason strings are what QML reports when a document tries to create one of these types.
    uncreatable<QAbstractItemModel>("QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    uncreatableGadget(Activity::staticMetaObject, "activity", QStringLiteral("Activity"));
    uncreatableGadget(TalkNotificationData::staticMetaObject, "talkNotificationData", QStringLiteral("TalkNotificationData"));
    uncreatable<UnifiedSearchResultsListModel>("UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
    uncreatableGadget(UserStatus::staticMetaObject, "userStatus", QStringLiteral("Access to Status enum"));
    uncreatableGadget(Sharee::staticMetaObject, "sharee", QStringLiteral("Access to Type enum"));
    uncreatable<ClientSideEncryptionTokenSelector>(
        "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));

    // Pointer and value types that are passed through QVariant or signals rather than created in
    // QML.
    metaType<ActivityListModel *>("ActivityListModel*");
    metaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    metaType<UserStatus>("UserStatus");
    metaType<SharePtr>("SharePtr");
    metaType<ShareePtr>("ShareePtr");
    metaType<Sharee>("Sharee");
    metaType<ActivityList>("ActivityList");

    // Each instance() here yields a single object for the process, which is what singleton()
    // expects.
    singleton("UserModel", UserModel::instance());
    singleton("UserAppsModel", UserAppsModel::instance());
    singleton("Theme", Theme::instance());
    singleton("Systray", Systray::instance());
    singleton("WLTheme", wlTheme());
}

QList<Entry> registeredEntries()
{
    return entries();
}

} // namespace TWC::QmlModule
