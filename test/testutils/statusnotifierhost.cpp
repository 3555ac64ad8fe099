/*
 * Plays the panel side of the StatusNotifier protocol over a session-bus connection of its own. It
 * finds the item registered with the watcher, reads the item's properties through
 * org.freedesktop.DBus.Properties, decodes the tool tip and icon pixmaps, and drives the exported
 * dbusmenu. Every request goes through call(), which runs a local event loop until the reply
 * arrives, so an item served by this same process can answer. waitForItem() has to succeed first,
 * because it sets the item service that every later call is addressed to.
 */
#include "statusnotifierhost.h"
#include "waiting.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIcon>
#include <QTest>
#include <QtEndian>

namespace TestUtils {

namespace {
    const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString menuPath = QStringLiteral("/MenuBar");
    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
    // The name lets the destructor close exactly this connection; connectToBus hands back the
    // existing connection when one of that name is already open.
    const QString connectionName = QStringLiteral("twc-statusnotifier-host");

    // One entry of a menu layout: (id, properties, children as variants).
    StatusNotifierHost::MenuEntry readEntry(const QDBusArgument &argument, QList<QDBusArgument> *children)
    {
        StatusNotifierHost::MenuEntry entry;
        QVariantMap properties;
        argument.beginStructure();
        argument >> entry.id >> properties;
        // Each child arrives as a variant that wraps another (id, properties, children) structure.
        // Children are kept as raw arguments for the caller to decode, or read and dropped when
        // children is null, because the array must be consumed before endArray.
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant child;
            argument >> child;
            if (children) {
                children->append(child.variant().value<QDBusArgument>());
            }
        }
        argument.endArray();
        argument.endStructure();
        // Underscores mark mnemonics in dbusmenu labels, so "_Quit" matches "Quit". When visible
        // or enabled is absent it counts as true.
        entry.label = properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_'));
        entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        return entry;
    }

    // An item's images, each (width, height, ARGB32 in network byte order): the largest one,
    // the argument read past them.
    QImage readLargestImage(const QDBusArgument &argument)
    {
        QImage largest;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            argument.beginStructure();
            argument >> width >> height >> data;
            argument.endStructure();
            // A structure is skipped when its byte count is not width×height×4 (16×16 needs 1024
            // bytes) or when it is no wider than the best so far. A null QImage has width 0, so
            // any well-formed image of positive width beats it.
            if (width * height * 4 != data.size() || width <= largest.width()) {
                continue;
            }
            QImage image(width, height, QImage::Format_ARGB32);
            const auto *pixels = reinterpret_cast<const quint32 *>(data.constData());
            for (int y = 0; y < height; ++y) {
                auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    // Each pixel travels as big-endian ARGB; qFromBigEndian turns it into the
                    // host-order quint32 that Format_ARGB32 stores.
                    line[x] = qFromBigEndian(pixels[y * width + x]);
                }
            }
            largest = image;
        }
        argument.endArray();
        return largest;
    }
} // namespace

StatusNotifierHost::StatusNotifierHost()
    : _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
}

StatusNotifierHost::~StatusNotifierHost()
{
    QDBusConnection::disconnectFromBus(connectionName);
}

QDBusMessage StatusNotifierHost::call(
    const QString &service, const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The item answers from this process once it has handled the call, which for a click means
    // the tray window shown or hidden: as long as a user waits for that.
    QDBusPendingCall pending = _bus.asyncCall(message, userWaitMs);
    // The watcher finishes on the reply, or on an error reply after userWaitMs. The loop is
    // entered only when the call has not already finished.
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pending.reply();
}

bool StatusNotifierHost::waitForItem(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polls every 50 ms, and qWait keeps events flowing so the item in this process can register
    // meanwhile.
    while (!deadline.hasExpired()) {
        const auto reply = call(watcherService, QStringLiteral("/StatusNotifierWatcher"), propertiesInterface, QStringLiteral("Get"),
            { watcherService, QStringLiteral("RegisteredStatusNotifierItems") });
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const QStringList items = reply.arguments().value(0).value<QDBusVariant>().variant().toStringList();
            if (!items.isEmpty()) {
                // When several items are registered, the last one listed is used.
                _service = items.constLast();
                return true;
            }
        }
        QTest::qWait(50);
    }
    return false;
}

QVariant StatusNotifierHost::itemProperty(const QString &name)
{
    const auto reply = call(_service, itemPath, propertiesInterface, QStringLiteral("Get"), { itemInterface, name });
    // An error reply carries no arguments, so this yields an invalid QVariant instead of failing.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QString StatusNotifierHost::toolTip()
{
    // (icon name, icon images, title, sub-title)
    const auto argument = itemProperty(QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName;
    QString title;
    QString subTitle;
    // The pixmaps in the second field have to be read to reach the title and sub-title, so
    // readLargestImage consumes them and its image is dropped. The sub-title is returned when the
    // title is empty.
    argument.beginStructure();
    argument >> iconName;
    readLargestImage(argument);
    argument >> title >> subTitle;
    argument.endStructure();
    return title.isEmpty() ? subTitle : title;
}

QImage StatusNotifierHost::icon()
{
    return readLargestImage(itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>());
}

bool StatusNotifierHost::showsIcon(const QImage &icon, const QString &resource)
{
    if (icon.isNull()) {
        return false;
    }
    // The resource is rendered at the read icon's size so that pixels line up. Sampling uses row
    // height/2, with x running from width/4 to 3·width/4 in steps of width/8 (at least 1). For a
    // 32-pixel icon that checks x = 8, 12, 16, 20, 24 on row 16. Any single differing ARGB value
    // fails.
    const QImage expected = QIcon(resource).pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    const int y = icon.height() / 2;
    for (int x = icon.width() / 4; x <= icon.width() * 3 / 4; x += std::max(1, icon.width() / 8)) {
        if (icon.pixel(x, y) != expected.pixel(x, y)) {
            return false;
        }
    }
    return true;
}

bool StatusNotifierHost::activate()
{
    // Activate takes the click's screen coordinates, here (0, 0). True means only that the item
    // answered without an error.
    const auto reply = call(_service, itemPath, itemInterface, QStringLiteral("Activate"), { 0, 0 });
    return reply.type() == QDBusMessage::ReplyMessage;
}

QList<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu()
{
    // AboutToShow lets the item update its menu before the layout is read, and its reply is
    // ignored. GetLayout(0, -1, []) asks for the root at full depth with every property and
    // replies (revision, layout), hence argument 1.
    call(_service, menuPath, menuInterface, QStringLiteral("AboutToShow"), { 0 });
    const auto reply = call(_service, menuPath, menuInterface, QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    QList<MenuEntry> entries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        return entries;
    }
    QList<QDBusArgument> children;
    // Only the root's direct children become entries; their own children are not decoded.
    readEntry(reply.arguments().at(1).value<QDBusArgument>(), &children);
    for (const auto &child : std::as_const(children)) {
        entries.append(readEntry(child, nullptr));
    }
    return entries;
}

bool StatusNotifierHost::clickMenuEntry(const QString &label)
{
    const auto entries = menu();
    for (const auto &entry : entries) {
        // The first matching entry that is both visible and enabled is clicked, and later entries
        // with the same label are never reached.
        if (entry.label == label && entry.visible && entry.enabled) {
            const auto reply = call(_service, menuPath, menuInterface, QStringLiteral("Event"),
                { entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                    uint(QDateTime::currentSecsSinceEpoch()) });
            return reply.type() == QDBusMessage::ReplyMessage;
        }
    }
    return false;
}

} // namespace TestUtils
