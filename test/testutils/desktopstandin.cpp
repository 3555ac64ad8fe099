// twc_desktop_standin: the desktop services GUI tests run against, on the private session bus of
// a desktop child (desktopsession.h). Which services it offers is read from the environment:
//   TWC_STANDIN_NOTIFY_LOG      owns "org.freedesktop.Notifications" and appends each "Notify"
//                               call to this file as one JSON line
//   TWC_STANDIN_CAPABILITIES    the comma-separated answer to "GetCapabilities"
//   TWC_STANDIN_TRAY            "1": owns the StatusNotifier watcher and registers a host, so
//                               that Qt's tray icon finds a system tray
//   TWC_STANDIN_READY           written once every name is owned
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Exported with all its slots, so each public slot answers the D-Bus method of the same name;
// QDBusContext lets Notify reach the incoming message.
class NotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationService(QString logPath, QStringList capabilities)
        : _logPath(std::move(logPath))
        , _capabilities(std::move(capabilities))
    {
    }

public slots:
    // Logs each call and answers an id counting up per process; replacesId is only logged, never
    // used to reuse an id.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // Hints go into the log keyed as sent, with each value converted by
        // QJsonValue::fromVariant.
        QJsonObject hintsJson;
        for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
            hintsJson.insert(it.key(), QJsonValue::fromVariant(it.value()));
        }
        // signature is the D-Bus signature of the incoming call, so tests can check the argument
        // types the client sent; replaces_id is widened to qint64 so the whole uint range fits.
        const QJsonObject line{
            { QStringLiteral("signature"), message().signature() },
            { QStringLiteral("app_name"), appName },
            { QStringLiteral("replaces_id"), qint64(replacesId) },
            { QStringLiteral("app_icon"), appIcon },
            { QStringLiteral("summary"), summary },
            { QStringLiteral("body"), body },
            { QStringLiteral("actions"), QJsonArray::fromStringList(actions) },
            { QStringLiteral("hints"), hintsJson },
            { QStringLiteral("expire_timeout"), expireTimeout },
        };
        // The file is reopened in append mode on every call, so each line is on disk by the time
        // Notify answers; if it cannot be opened the call is still answered, just not logged.
        QFile log(_logPath);
        if (log.open(QIODevice::Append)) {
            log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        // Pre-increment: the first notification gets id 1 and 0 is never answered.
        return ++_lastId;
    }

    // What TWC_STANDIN_CAPABILITIES held, split at commas with empty parts dropped; empty when the
    // variable is unset.
    QStringList GetCapabilities() const { return _capabilities; }

    // The return value and the three non-const reference parameters make up the four strings of
    // the reply.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) const
    {
        vendor = QStringLiteral("twc");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("twc-notifications");
    }

    void CloseNotification(uint id) { Q_UNUSED(id) }

private:
    QString _logPath;
    QStringList _capabilities;
    uint _lastId = 0;
};

// The watcher keeps the items that registered; it answers that a host is there, which is all Qt
// asks before it uses the StatusNotifier protocol.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Read over D-Bus as the Q_PROPERTYs above; a host is reported registered whether or not
    // RegisterStatusNotifierHost was ever called.
    [[nodiscard]] QStringList registeredItems() const { return _items; }
    [[nodiscard]] bool isHostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // A repeated registration is ignored, so each service is listed and announced once.
        if (!_items.contains(service)) {
            _items.append(service);
            emit StatusNotifierItemRegistered(service);
        }
    }
    void RegisterStatusNotifierHost(const QString &service) { emit StatusNotifierHostRegistered(); Q_UNUSED(service) }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    // Only grows: nothing here removes an item.
    QStringList _items;
};

// Failure goes to stderr, which the wrapper saves in standin.log and prints when the ready file
// never appears.
bool own(QDBusConnection &bus, const QString &name)
{
    if (!bus.registerService(name)) {
        std::fprintf(stderr, "twc_desktop_standin: cannot own %s: %s\n", qPrintable(name), qPrintable(bus.lastError().message()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    // Exits 1 without a bus; the wrapper then sees the process gone before the ready file and
    // fails.
    if (!bus.isConnected()) {
        std::fprintf(stderr, "twc_desktop_standin: no session bus\n");
        return 1;
    }
    // ExportAllSlots turns the public slots into methods and ExportAllProperties the watcher's
    // Q_PROPERTYs into D-Bus properties.
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;

    // Built even when notifications are off; both objects live on main's stack until app.exec
    // returns, as long as the bus may call them.
    NotificationService notifications(qEnvironmentVariable("TWC_STANDIN_NOTIFY_LOG"),
        qEnvironmentVariable("TWC_STANDIN_CAPABILITIES").split(QLatin1Char(','), Qt::SkipEmptyParts));
    // Set, not non-empty, is the test here; startChild always puts a path in it when notifications
    // are on.
    if (qEnvironmentVariableIsSet("TWC_STANDIN_NOTIFY_LOG")) {
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, exported)
            || !own(bus, QStringLiteral("org.freedesktop.Notifications"))) {
            return 1;
        }
    }
    StatusNotifierWatcher watcher;
    // Besides the watcher, a host name carrying this process's id is owned, so a host is actually
    // on the bus.
    if (qEnvironmentVariable("TWC_STANDIN_TRAY") == QLatin1String("1")) {
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, exported)
            || !own(bus, QStringLiteral("org.kde.StatusNotifierWatcher"))
            || !own(bus, QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()))) {
            return 1;
        }
    }
    // Written only after every requested name is owned, so the wrapper starts the test only once
    // the services answer; with no service asked for it is written at once.
    QFile ready(qEnvironmentVariable("TWC_STANDIN_READY"));
    if (ready.open(QIODevice::WriteOnly)) {
        ready.write("ready\n");
        ready.close();
    }
    // Runs until the wrapper kills it after the test.
    return app.exec();
}

#include "desktopstandin.moc"
