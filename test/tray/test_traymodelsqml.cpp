// The tray's activity and search models shown by a QML document on a desktop: every role read
// by its QML name, icons through the tray's image providers, no QML warning, one screenshot.

#include "activities/activitylistmodel.h"

#include "accounts/accountmanager.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"
#include "search/unifiedsearchresultslistmodel.h"

#include "desktopsession.h"
#include "folderfixture.h"
#include "qmltestloader.h"
#include "waiting.h"

#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// The model's own role names, as QML reads them.
QStringList ownRoleNames(const QAbstractItemModel &model)
{
    QStringList names;
    const auto roles = model.roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        if (it.key() >= Qt::UserRole) {
            names.append(QString::fromUtf8(it.value()));
        }
    }
    names.sort();
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The images that show something (a load-more row has none), found through the item tree:
// delegates have a parent item, not a parent object.
void collectImages(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (item->inherits("QQuickImageBase") && !item->property("source").toUrl().isEmpty()) {
        found.append(item);
    }
    const auto children = item->childItems();
    for (auto *child : children) {
        collectImages(child, found);
    }
}

QList<QQuickItem *> images(QQuickWindow *window)
{
    QList<QQuickItem *> found;
    collectImages(window->contentItem(), found);
    return found;
}

} // namespace

class TestTrayModelsQml : public QObject
{
    Q_OBJECT

private slots:
    void testModelsInQml()
    {
        if (!TestUtils::runOnDesktop("testModelsInQml")) {
            return;
        }
        FolderFixture::Fixture fx;
        QVERIFY(fx.isValid());
        fx.connect();
        auto &server = *fx.server;
        // The image provider serves only the sources of registered accounts.
        AccountManager::instance()->addAccount(fx.account);
        const auto registered = qScopeGuard([] { AccountManager::instance()->shutdown(); });

        ActivityListModel activities(fx.state);
        const QString account = fx.account->displayName();
        Activity notification;
        notification.type = Activity::NotificationType;
        notification.id = 7;
        notification.accName = account;
        notification.subject = QStringLiteral("Ana shared \"plan.odt\" with you");
        notification.message = QStringLiteral("Accept or decline the share");
        // An icon of the account's own server, loaded through the tray image provider.
        notification.icon = server.url().toString() + QStringLiteral("/apps/profile-icons/plain.svg");
        notification.dateTime = QDateTime::currentDateTime().addSecs(-300);
        for (const auto &[label, verb, primary] : { std::tuple { "Accept", "POST", true }, std::tuple { "Decline", "DELETE", false } }) {
            ActivityLink link;
            link.label = QString::fromLatin1(label);
            link.verb = verb;
            link.primary = primary;
            link.link = server.url().toString() + QStringLiteral("/ocs/v2.php/apps/testactions/share");
            notification.links.append(link);
        }
        activities.addNotificationToActivityList(notification);

        Activity synced;
        synced.type = Activity::SyncFileItemType;
        synced.id = -1;
        synced.accName = account;
        synced.subject = QStringLiteral("You created plan.odt");
        synced.file = QStringLiteral("plan.odt");
        synced.fileAction = QStringLiteral("file_created");
        synced.syncFileItemStatus = SyncFileItem::Success;
        synced.dateTime = QDateTime::currentDateTime();
        activities.addSyncFileItemToActivityList(synced);

        Activity error = synced;
        error.id = -2;
        error.type = Activity::SyncResultType;
        error.subject = QStringLiteral("Server replied \"507 Insufficient Storage\"");
        error.syncResultStatus = SyncResult::Error;
        activities.addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        QCOMPARE(activities.rowCount(), 3);

        UnifiedSearchResultsListModel search(fx.state);
        QVERIFY(server.setSearchProviders({ QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 1 } } }));
        QJsonArray entries;
        for (const auto *title : { "plan.odt", "plans", "plan-2025.odt", "planning", "plan.txt", "planets.odt" }) {
            entries.append(QJsonObject { { "title", title }, { "subline", "in /Documents" }, { "thumbnailUrl", "" },
                { "icon", QLatin1String(title).endsWith(QLatin1String(".odt")) ? "icon-filetype-text" : "icon-folder" },
                { "resourceUrl", "/index.php/apps/files/?dir=/Documents" }, { "rounded", false } });
        }
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .entries = entries, .pageSize = 5, .isPaginated = true }));
        QSignalSpy searching(&search, &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        search.setSearchTerm(QStringLiteral("plan"));
        QTRY_VERIFY_WITH_TIMEOUT(searching.count() >= 2 && !search.isSearchInProgress(), TestUtils::scaledMs(15000));
        // The first page and the load-more row.
        QCOMPARE(search.rowCount(), 6);

        auto *tray = Systray::instance();
        QQmlApplicationEngine hubEngine;
        tray->setTrayEngine(&hubEngine);
        QmlModule::registerTypes();
        TestUtils::QmlTestLoader loader(tray->qmlEngine());
        std::unique_ptr<QObject> object(loader.create(QUrl(QStringLiteral("qrc:/test/tray/TrayModelsView.qml")),
            { { QStringLiteral("activityModel"), QVariant::fromValue(&activities) },
                { QStringLiteral("searchModel"), QVariant::fromValue(&search) } }));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // Each delegate names every role of its model, and no other.
        QCOMPARE(sorted(object->property("activityRolesRead").toStringList()), ownRoleNames(activities));
        QCOMPARE(sorted(object->property("searchRolesRead").toStringList()), ownRoleNames(search));

        // Every icon arrives: the resource icons, the server's and the search results'.
        const auto shown = images(window);
        QCOMPARE(shown.size(), 8);
        for (auto *image : shown) {
            // Image.Ready, with a picture.
            QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, TestUtils::scaledMs(15000));
            QVERIFY2(image->implicitWidth() > 0, qPrintable(image->property("source").toString()));
        }
        QCOMPARE(server.requestCount("GET", QStringLiteral("/apps/profile-icons/plain.svg")), 1);

        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-models")).isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }
};

QTEST_MAIN(TestTrayModelsQml)
#include "test_traymodelsqml.moc"
