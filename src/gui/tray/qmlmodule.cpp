#include "tray/qmlmodule.h"

#include "config/theme.h"
#include "encryption/clientsideencryptiontokenselector.h"
#include "services/userstatusconnector.h"
#include "theme/ostrivatheme.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "widgets/wheelhandler.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

namespace TWC::QmlModule {

namespace {
    QList<Entry> &entries()
    {
        static QList<Entry> list;
        return list;
    }

    template <typename T>
    void creatable(const char *name)
    {
        qmlRegisterType<T>(uri, versionMajor, versionMinor, name);
        entries().append({ Kind::Creatable, QString::fromLatin1(name) });
    }

    template <typename T>
    void uncreatable(const char *name, const QString &reason)
    {
        qmlRegisterUncreatableType<T>(uri, versionMajor, versionMinor, name, reason);
        entries().append({ Kind::Uncreatable, QString::fromLatin1(name) });
    }

    // Value types without a QObject: QML reads their enumerations.
    void uncreatableGadget(const QMetaObject &metaObject, const char *name, const QString &reason)
    {
        qmlRegisterUncreatableMetaObject(metaObject, uri, versionMajor, versionMinor, name, reason);
        entries().append({ Kind::Uncreatable, QString::fromLatin1(name) });
    }

    template <typename T>
    void metaType(const char *name)
    {
        qRegisterMetaType<T>(name);
        entries().append({ Kind::MetaType, QString::fromLatin1(name) });
    }

    template <typename T>
    void singleton(const char *name, T *object)
    {
        // The engine neither owns nor copies it: every window sees the native object.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        qmlRegisterSingletonInstance(uri, versionMajor, versionMinor, name, object);
        entries().append({ Kind::Singleton, QString::fromLatin1(name) });
    }
} // namespace

OstrivaTheme *wlTheme()
{
    static auto *theme = new OstrivaTheme;
    return theme;
}

void registerTypes()
{
    if (!entries().isEmpty()) {
        return;
    }
    creatable<WheelHandler>("WheelHandler");

    uncreatable<QAbstractItemModel>("QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    uncreatableGadget(UserStatus::staticMetaObject, "userStatus", QStringLiteral("Access to Status enum"));
    uncreatable<ClientSideEncryptionTokenSelector>(
        "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));

    metaType<UserStatus>("UserStatus");

    singleton("UserModel", UserModel::instance());
    singleton("Theme", Theme::instance());
    singleton("Systray", Systray::instance());
    singleton("WLTheme", wlTheme());
}

QList<Entry> registeredEntries()
{
    return entries();
}

} // namespace TWC::QmlModule
