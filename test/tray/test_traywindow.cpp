// The tray window on a desktop against the test server: header and account menu, search,
// activities and their rows, the popup's and the normal window's behaviour, light and dark.

#include "traywindowfixture.h"

#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "activities/activitylistmodel.h"
#include "tray/assistantmarkdown.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "desktopinput.h"
#include "desktopsession.h"
#include "folderfixture.h"
#include "urlrecorder.h"
#include "waiting.h"
#include "windowmanagerwatch.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QJsonArray>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace TWC;
using namespace TrayWindowFixture;

namespace {

// A file activity of the account's own user ("alice"), by default some minutes old.
QJsonObject serverActivity(qint64 id, const QString &subject, const QString &file = QStringLiteral("/plan.odt"),
    const QDateTime &when = {})
{
    const QDateTime time = when.isValid() ? when : QDateTime::currentDateTimeUtc().addSecs(-60 * (100 - id));
    return QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
        { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_name"), file },
        { QStringLiteral("subject"), subject }, { QStringLiteral("user"), QStringLiteral("alice") },
        { QStringLiteral("datetime"), time.toUTC().toString(Qt::ISODate) } };
}

QJsonObject notificationAction(const QString &label, const QString &link, const QString &type, bool primary)
{
    return QJsonObject { { QStringLiteral("label"), label }, { QStringLiteral("link"), link }, { QStringLiteral("type"), type },
        { QStringLiteral("primary"), primary } };
}

struct ServerNotification
{
    qint64 id = 0;
    QString subject {};
    QJsonArray actions {};
    QString objectType = QStringLiteral("plain");
    QString objectId = QStringLiteral("1");
    QString link {};
};

QJsonObject serverNotification(const ServerNotification &n)
{
    QJsonObject json { { QStringLiteral("notification_id"), n.id }, { QStringLiteral("app"), QStringLiteral("tests") },
        { QStringLiteral("object_type"), n.objectType }, { QStringLiteral("object_id"), n.objectId },
        { QStringLiteral("subject"), n.subject }, { QStringLiteral("message"), QString() },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-30).toString(Qt::ISODate) },
        { QStringLiteral("actions"), n.actions } };
    if (!n.link.isEmpty()) {
        json.insert(QStringLiteral("link"), n.link);
    }
    return json;
}

// The shown row of the activity list whose title is `title`.
QQuickItem *activityRow(QQuickWindow *window, const QString &title)
{
    auto *list = findItem(window, QStringLiteral("activityListView"));
    const auto rows = list ? findItems(list, QStringLiteral("activityItem")) : QList<QQuickItem *>();
    for (auto *row : rows) {
        auto *text = findItem(row, QStringLiteral("activityTitle"));
        if (row->isVisible() && text && text->property("text").toString() == title) {
            return row;
        }
    }
    return nullptr;
}

// The row with `title`, the list scrolled so that the whole row shows.
QQuickItem *shownActivityRow(QQuickWindow *window, const QString &title)
{
    auto *row = activityRow(window, title);
    if (row) {
        constexpr int contain = 4; // ListView.Contain
        QMetaObject::invokeMethod(findItem(window, QStringLiteral("activityListView")), "positionViewAtIndex",
            Q_ARG(int, row->property("index").toInt()), Q_ARG(int, contain));
        QCoreApplication::processEvents();
    }
    return row;
}

bool hasSubject(const QAbstractItemModel *model, const QString &subject)
{
    const int role = model->roleNames().key("subject");
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(role).toString() == subject) {
            return true;
        }
    }
    return false;
}

// Asks the server for the account's notifications at once (a fetch that still runs refuses
// the refresh, so this tries until the request is seen).
bool refreshNotifications(TestUtils::TestServer &server, User *user)
{
    const QString path = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
    const qsizetype before = server.recordedRequestsTo("GET", path).size();
    QDeadlineTimer deadline(TestUtils::scaledMs(30000));
    while (!deadline.hasExpired()) {
        user->slotRefreshImmediately();
        if (server.recordedRequestsTo("GET", path).size() > before) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// The text of the first row of the activity list.
QString firstActivityTitle(QQuickWindow *window)
{
    auto *list = findItem(window, QStringLiteral("activityListView"));
    if (!list) {
        return {};
    }
    const auto rows = findItems(list, QStringLiteral("activityItem"));
    QQuickItem *top = nullptr;
    for (auto *row : rows) {
        if (row->isVisible() && (!top || row->y() < top->y())) {
            top = row;
        }
    }
    auto *title = top ? findItem(top, QStringLiteral("activityTitle")) : nullptr;
    return title ? title->property("text").toString() : QString();
}

void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

// Desktop children whose windows get real pointer and keyboard input through a window manager.
const TestUtils::DesktopOptions userDesktop { .statusNotifier = true, .windowManager = true };

QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

QRect sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

// A place on the screen beside the window, where the pointer is outside it.
QPoint besideWindow(const QWindow *window)
{
    const QRect frame = window->frameGeometry();
    return frame.left() > 100 ? QPoint(frame.left() - 60, frame.center().y()) : QPoint(frame.right() + 60, frame.center().y());
}

// How many pixels of the area differ clearly from the colour: what of a text or an icon a user
// can see on that background.
int pixelsApartFrom(const QImage &image, const QRect &area, const QColor &background)
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) > 120) {
                ++count;
            }
        }
    }
    return count;
}

// The window's image in scene pixels (the screenshot may be scaled on a high-density screen).
QImage sceneImage(QQuickWindow *window)
{
    QImage image = window->grabWindow();
    if (image.width() != window->width()) {
        image = image.scaled(window->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

// The texts of the tool tips the window shows.
QStringList shownToolTips(QQuickWindow *window)
{
    QStringList texts;
    for (auto *text : findItems(window->contentItem(), QStringLiteral("trayToolTipText"))) {
        if (text->isVisible() && text->opacity() > 0 && text->parentItem() && text->parentItem()->opacity() > 0) {
            texts.append(text->property("text").toString());
        }
    }
    return texts;
}

// What a row looks like: its background, the colours of its title and time, and whether its
// icon is drawn in the text colour.
struct RowLook
{
    QColor background;
    QColor title;
    QColor time;
    bool iconRecoloured = false;
    bool operator==(const RowLook &) const = default;
};

RowLook rowLook(QQuickItem *row)
{
    auto *background = row->property("background").value<QQuickItem *>();
    return { background ? background->property("color").value<QColor>() : QColor(),
        findItem(row, QStringLiteral("activityTitle"))->property("color").value<QColor>(),
        findItem(row, QStringLiteral("activityDateTime"))->property("color").value<QColor>(),
        findItem(row, QStringLiteral("activityIconOnHighlight"))->isVisible() };
}

char *toString(const RowLook &look)
{
    return qstrdup(qPrintable(QStringLiteral("background %1, title %2, time %3, icon %4")
                                  .arg(look.background.name(), look.title.name(), look.time.name(),
                                      look.iconRecoloured ? QStringLiteral("recoloured") : QStringLiteral("as drawn"))));
}

} // namespace

class TestTrayWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    std::unique_ptr<TestUtils::TestServer> _second;
    std::unique_ptr<Engine> _engine;
    QList<AccountState *> _states;

    // Two connected accounts, one per server, the first with a local folder; the tray window
    // made as the hub makes it.
    void setUpTray()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _second = std::make_unique<TestUtils::TestServer>(QStringList { QStringLiteral("alice") });
        QVERIFY(_second->isRunning());
        QVERIFY(_f->server->setActivities({}, { serverActivity(2, QStringLiteral("You changed plan.odt")),
                                                  serverActivity(1, QStringLiteral("You created plan.odt")) }));
        QVERIFY(_second->setActivities({}, { serverActivity(5, QStringLiteral("Ana shared budget.ods with you")) }));
        _engine = std::make_unique<Engine>();
        auto *tray = Systray::instance();
        tray->create();
        int id = 1;
        for (auto *server : { _f->server.get(), _second.get() }) {
            auto account = AccountFixture::makeAccount(*server);
            account->setId(QString::number(id++));
            account->setCapabilities(server->capabilities().toVariantMap());
            auto *state = AccountManager::instance()->addAccount(account);
            state->setState(AccountState::Connected);
            _states.append(state);
        }
        QVERIFY(_f->addFolder(QStringLiteral("plans"), QStringLiteral("/"), QString(), _states.first()));
        QCOMPARE(UserModel::instance()->rowCount(), 2);
        UserModel::instance()->setCurrentUserId(0);
    }

private slots:
    void initTestCase()
    {
        TestUtils::startOnDesktop({ { "testPopup", { .statusNotifier = true } }, { "testNormalWindow" },
            { "testActivityRows", { .statusNotifier = true } }, { "testAccountsAndFolders", { .statusNotifier = true } },
            { "testRowUnderPointer", userDesktop }, { "testSearchClearedAndLeft", userDesktop }, { "testRelativeTimes", userDesktop },
            { "testRowsInBothLooks", userDesktop }, { "testShownAgainAtOnce", userDesktop },
            { "testMadeWithoutShowing", userDesktop } });
    }

    void cleanup()
    {
        _engine.reset();
        if (_f) {
            _f->folderMan->unloadAndDeleteAllFolders();
            AccountManager::instance()->shutdown();
        }
        _states.clear();
        _second.reset();
        _f.reset();
    }

    // Assistant answers are Markdown without raw HTML and without the images they name.
    void testAssistantMarkdown()
    {
        const QString html = AssistantMarkdown::toHtml(QStringLiteral(
            "**Plan** for <b>today</b> <img src=\"http://127.0.0.1:1/pixel.png\"> and ![chart](http://127.0.0.1:1/chart.png)"));
        QVERIFY(html.contains(QLatin1String("&lt;b&gt;today&lt;/b&gt;")));
        QVERIFY(html.contains(QLatin1String("font-weight")));
        QVERIFY(!html.contains(QLatin1String("<img")));
        QVERIFY(!html.contains(QLatin1String("chart.png")));
    }

    // The frameless window next to the tray: the account menu and switching accounts, the
    // actions popup, the menu's entries, the folders button, the search in its states, and
    // hiding when another window is activated.
    void testPopup()
    {
        if (!TestUtils::runOnDesktop("testPopup", { .statusNotifier = true })) {
            return;
        }
        setUpTray();
        auto *tray = Systray::instance();
        auto &loader = *_engine->loader;
        QVERIFY(!tray->useNormalWindow());
        auto *window = tray->trayWindow();
        QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->width(), 464);
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), TestUtils::scaledMs(15000));
        // The list is the scroll view's own: it has the view's height, so its rows show.
        QVERIFY(findItem(window, QStringLiteral("activityListView"))->height() > 100);
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QTest::qWait(0);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-window-activities-") + lookName(dark)).isEmpty());
        }
        QVERIFY(setDarkMode(false));

        // The account menu lists both accounts; choosing the second switches the list to its
        // activities.
        auto *accountButton = findItem(window, QStringLiteral("currentAccountHeaderButton"));
        auto *accountMenu = window->findChild<QObject *>(QStringLiteral("accountMenu"));
        QVERIFY(accountMenu);
        click(accountButton);
        TWC_TRY_VERIFY(accountMenu->property("opened").toBool());
        // Popups keep their items apart from the window's content.
        auto *menuContent = accountMenu->property("contentItem").value<QQuickItem *>();
        QVERIFY(menuContent);
        QList<QQuickItem *> lines;
        TWC_TRY_VERIFY((lines = findItems(menuContent, QStringLiteral("userLine"))).size() == 2);
        QCOMPARE(lines.size(), 2);
        std::sort(lines.begin(), lines.end(), [](QQuickItem *a, QQuickItem *b) { return a->property("index").toInt() < b->property("index").toInt(); });
        QCOMPARE(findItem(lines.at(1), QStringLiteral("userLineName"))->property("text").toString(),
            UserModel::instance()->data(UserModel::instance()->index(1), UserModel::NameRole).toString());
        QCOMPARE(findItem(lines.at(1), QStringLiteral("userLineServer"))->property("text").toString(),
            UserModel::instance()->data(UserModel::instance()->index(1), UserModel::ServerRole).toString());
        // Without an avatar the rows show the black silhouette in the light look.
        QCOMPARE(findItem(lines.at(0), QStringLiteral("userLineAvatar"))->property("source").toUrl().toString(),
            QStringLiteral("image://avatars/fallbackBlack"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-account-menu")).isEmpty());

        // The row's actions: "Log out" for a connected account, enabled as the account allows.
        click(findItem(lines.at(0), QStringLiteral("userLineMoreButton")));
        auto *actions = lines.at(0)->findChild<QObject *>(QStringLiteral("accountActionsMenu"));
        TWC_TRY_VERIFY(actions && actions->property("opened").toBool());
        auto *logInOut = actions->findChild<QQuickItem *>(QStringLiteral("logInOutEntry"));
        QVERIFY(logInOut);
        QCOMPARE(logInOut->property("text").toString(), QStringLiteral("Log out"));
        QCOMPARE(logInOut->isEnabled(), UserModel::instance()->data(UserModel::instance()->index(0), UserModel::CanLogoutRole).toBool());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-account-actions")).isEmpty());
        QMetaObject::invokeMethod(actions, "close");
        TWC_TRY_VERIFY(!actions->property("opened").toBool());

        click(lines.at(1));
        QTRY_COMPARE(UserModel::instance()->currentUserId(), 1);
        TWC_TRY_VERIFY(!accountMenu->property("opened").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("Ana shared budget.ods with you"), TestUtils::scaledMs(15000));
        // The second account has no local folder: no folders button.
        QVERIFY(!findItem(window, QStringLiteral("openLocalFolderButton"))->isVisible());
        UserModel::instance()->setCurrentUserId(0);
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), TestUtils::scaledMs(15000));

        // The menu's entries raise their signals; the pause entry pauses the folders.
        struct Entry
        {
            const char *name;
            QObject *sender;
            const char *signal;
        };
        for (const auto &entry : { Entry { "addAccountEntry", UserModel::instance(), SIGNAL(addAccount()) },
                 Entry { "settingsEntry", tray, SIGNAL(openSettings()) }, Entry { "exitEntry", tray, SIGNAL(shutdown()) } }) {
            QSignalSpy raised(entry.sender, entry.signal);
            click(accountButton);
            TWC_TRY_VERIFY(accountMenu->property("opened").toBool());
            auto *item = accountMenu->findChild<QQuickItem *>(QString::fromLatin1(entry.name));
            QVERIFY2(item && item->isVisible(), entry.name);
            click(item);
            QTRY_COMPARE(raised.size(), 1);
            TWC_TRY_VERIFY(!accountMenu->property("opened").toBool());
        }
        const bool pausedBefore = tray->syncIsPaused();
        click(accountButton);
        TWC_TRY_VERIFY(accountMenu->property("opened").toBool());
        auto *pause = accountMenu->findChild<QQuickItem *>(QStringLiteral("pauseEntry"));
        QVERIFY(pause && pause->isVisible());
        QCOMPARE(pause->property("text").toString(), pausedBefore ? QStringLiteral("Resume sync for all") : QStringLiteral("Pause sync for all"));
        click(pause);
        QTRY_COMPARE(tray->syncIsPaused(), !pausedBefore);
        QCOMPARE(_f->folderMan->map().first()->syncPaused(), !pausedBefore);

        // Without team folders the folders button opens the local folder at once.
        {
            TestUtils::UrlRecorder opened;
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
            auto *folders = findItem(window, QStringLiteral("openLocalFolderButton"));
            QTRY_VERIFY(folders->isVisible());
            QVERIFY(!findItem(folders, QStringLiteral("foldersCaret"))->isVisible());
            click(folders);
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
            QCOMPARE(opened.urls.size(), 1);
            QCOMPARE(QDir::cleanPath(opened.urls.first().toLocalFile()), QDir::cleanPath(_f->folderMan->map().first()->path()));
        }

        // Search: the skeleton while the server takes its time, then the results by provider.
        auto &server = *_f->server;
        QVERIFY(server.setSearchProviders({ QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 1 } },
            QJsonObject { { "id", "mail" }, { "name", "Mail" }, { "order", 2 } } }));
        QJsonArray files;
        for (const auto *title : { "plan.odt", "plan\nof the\r\nweek.odt", "plans" }) {
            files.append(QJsonObject { { "title", title }, { "subline", "in /Documents" }, { "thumbnailUrl", "" },
                { "icon", "icon-folder" }, { "resourceUrl", "/index.php/apps/files/?dir=/Documents" }, { "rounded", false } });
        }
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .entries = files, .delayMs = 1500 }));
        QVERIFY(server.setSearchResults(QStringLiteral("mail"), { .entries = { QJsonObject { { "title", "Plan review" },
            { "subline", "ana@example.org" }, { "resourceUrl", "/apps/mail/1" } } }, .delayMs = 1500 }));
        auto *field = findItem(window, QStringLiteral("searchField"));
        auto *search = UserModel::instance()->currentUser()->unifiedSearchResultsListModel();
        // Reached with Tab the field does not switch to the search view.
        field->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(!window->property("isUnifiedSearchActive").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        click(field);
        QTRY_VERIFY(findItem(window, QStringLiteral("searchPlaceholder"))->isVisible());
        typeText(window, QStringLiteral("plan"));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("searchSkeletonLoader"))->property("active").toBool(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("searchBusyIndicator"))->isVisible(), 5000);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-skeleton")).isEmpty());
        auto *results = findItem(window, QStringLiteral("searchResultsList"));
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() == 4, TestUtils::scaledMs(15000));
        TWC_TRY_COMPARE(findItems(results, QStringLiteral("searchSection")).size(), 2);
        QVERIFY(results->height() > 100);
        bool oneLine = false;
        for (auto *row : findItems(results, QStringLiteral("searchResultText"))) {
            oneLine = oneLine || row->property("lineText").toString() == QStringLiteral("plan of the week.odt");
        }
        QVERIFY(oneLine);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-results")).isEmpty());

        // Load more: a paged provider's results end with the trigger row (full pages of at
        // least five); while the next page comes the row is busy and the field read-only;
        // then the page joins the results.
        QJsonArray paged;
        for (int i = 1; i <= 12; ++i) {
            paged.append(QJsonObject { { "title", QStringLiteral("plans %1").arg(i) }, { "subline", "in /Plans" },
                { "resourceUrl", "/index.php/apps/files/?dir=/Plans" } });
        }
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .entries = paged, .pageSize = 5 }));
        // Mail answers last, as a loaded server may.
        QVERIFY(server.setSearchResults(QStringLiteral("mail"), { .delayMs = 1500 }));
        typeText(window, QStringLiteral("s"));
        QQuickItem *trigger = nullptr;
        // More results are fetched once the search has ended, every provider answered: the user
        // waits for the busy indicator to go.
        QTRY_VERIFY_WITH_TIMEOUT(results->property("count").toInt() == 6 && (trigger = findItem(results, QStringLiteral("fetchMoreTrigger")))
                && trigger->isVisible() && !search->isSearchInProgress(), TestUtils::scaledMs(15000));
        // The page is held long enough that a loaded machine still sees the busy state.
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .entries = paged, .pageSize = 5, .delayMs = 8000 }));
        click(trigger);
        QTRY_VERIFY_WITH_TIMEOUT(field->property("readOnly").toBool(), 7000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(results, QStringLiteral("fetchMoreBusyIndicator"))->isVisible(), 7000);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-load-more")).isEmpty());
        TWC_TRY_COMPARE(results->property("count").toInt(), 11);
        QTRY_VERIFY(!field->property("readOnly").toBool());
        QCOMPARE(server.searches().last().toObject().value(QStringLiteral("cursor")).toVariant().toString(), QStringLiteral("5"));
        field->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_End);
        QTest::keyClick(window, Qt::Key_Backspace);
        QTRY_COMPARE(search->searchTerm(), QStringLiteral("plan"));

        // Nothing found names the term; a failing provider shows the error box instead.
        QVERIFY(server.setSearchResults(QStringLiteral("files"), {}));
        QVERIFY(server.setSearchResults(QStringLiteral("mail"), {}));
        typeText(window, QStringLiteral("zz"));
        auto *nothing = findItem(window, QStringLiteral("searchNothingFound"));
        QTRY_VERIFY_WITH_TIMEOUT(nothing->isVisible(), TestUtils::scaledMs(15000));
        QCOMPARE(findItem(nothing, QStringLiteral("nothingFoundTerm"))->property("text").toString(), QStringLiteral("planzz"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-nothing-found")).isEmpty());
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .status = 500 }));
        typeText(window, QStringLiteral("y"));
        auto *error = findItem(window, QStringLiteral("searchErrorBox"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), TestUtils::scaledMs(15000));
        QVERIFY(!nothing->isVisible());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-error")).isEmpty());

        // Cleared and Escape: back to the activities.
        search->setSearchTerm(QString());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->property("isUnifiedSearchActive").toBool());
        QTRY_VERIFY(findItem(window, QStringLiteral("activityList"))->isVisible());

        // Read-only while the account is offline.
        const auto feed = [this](ConnectionValidator::Status status) {
            QMetaObject::invokeMethod(_states.first(), "slotConnectionValidatorResult",
                Q_ARG(TWC::ConnectionValidator::Status, status), Q_ARG(QStringList, QStringList()));
        };
        feed(ConnectionValidator::Timeout);
        QTRY_VERIFY(field->property("readOnly").toBool());
        feed(ConnectionValidator::Connected);
        QTRY_VERIFY(!field->property("readOnly").toBool());

        // Another window taking the focus hides the popup.
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        TWC_TRY_VERIFY(!window->isVisible());
        QVERIFY(!tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // The rows against the server's activities and notifications: the action buttons, the
    // reply to a chat message, dismissing, the two kinds of click, the file-list variant, the
    // scroll-to-top and "New activities" buttons and the empty list.
    void testActivityRows()
    {
        if (!TestUtils::runOnDesktop("testActivityRows", { .statusNotifier = true })) {
            return;
        }
        setUpTray();
        auto &server = *_f->server;
        const QString base = server.url().toString();
        // The file the activities name is in the local folder: the rows can open it.
        QFile plan(_f->folderMan->map().first()->path() + QStringLiteral("plan.odt"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write("plan");
        plan.close();
        QJsonArray activities;
        for (int id = 40; id >= 1; --id) {
            activities.append(serverActivity(id, QStringLiteral("You changed plan %1").arg(id)));
        }
        QVERIFY(server.setActivities({}, activities));
        QVERIFY(_second->setActivities({}, {}));
        QVERIFY(server.setNotifications({},
            { serverNotification({ .id = 1, .subject = QStringLiteral("Review the plan"),
                  .actions = { notificationAction(QStringLiteral("Accept"), base + QStringLiteral("/ocs/v2.php/apps/testactions/accept"),
                                   QStringLiteral("POST"), true),
                      notificationAction(QStringLiteral("View"), base + QStringLiteral("/apps/tests/view"), QStringLiteral("WEB"), false) } }),
                serverNotification({ .id = 2, .subject = QStringLiteral("Ana wrote to you"), .objectType = QStringLiteral("chat"),
                    .objectId = QStringLiteral("room1/42") }),
                serverNotification({ .id = 3, .subject = QStringLiteral("Old notice") }),
                serverNotification({ .id = 4, .subject = QStringLiteral("Notice with a page"), .link = base + QStringLiteral("/apps/tests/notice") }) }));
        auto *tray = Systray::instance();
        auto *user = UserModel::instance()->currentUser();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(refreshNotifications(server, user));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("Review the plan")), TestUtils::scaledMs(15000));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("Ana wrote to you")), TestUtils::scaledMs(15000));

        TestUtils::UrlRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto cleanUp = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        });

        // The row under the pointer is drawn in the highlight colour; its icon takes the text
        // colour there instead of vanishing in the blue.
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You changed plan 40")), TestUtils::scaledMs(15000));
        auto *fileRow = shownActivityRow(window, QStringLiteral("You changed plan 40"));
        hover(findItem(fileRow, QStringLiteral("activityTitle")));
        QTRY_VERIFY(findItem(fileRow, QStringLiteral("activityIconOnHighlight"))->isVisible());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-activity-rows")).isEmpty());

        // WEB opens its page; POST reaches the server's action.
        auto *review = shownActivityRow(window, QStringLiteral("Review the plan"));
        click(findItem(review, QStringLiteral("actionButton_WEB")));
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(opened.urls.first().toString(), base + QStringLiteral("/apps/tests/view"));
        click(findItem(review, QStringLiteral("actionButton_POST")));
        QTRY_COMPARE_WITH_TIMEOUT(server.testActionCalls().size(), 1, TestUtils::scaledMs(15000));
        QCOMPARE(server.testActionCalls().first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("accept"));
        // Done, the notification leaves the list.
        QTRY_VERIFY_WITH_TIMEOUT(!activityRow(window, QStringLiteral("Review the plan")), TestUtils::scaledMs(15000));

        // Reply: the button shows the field and goes; the text reaches the chat and the row
        // shows it in place of the field.
        auto *chat = shownActivityRow(window, QStringLiteral("Ana wrote to you"));
        auto *replyButton = findItem(chat, QStringLiteral("actionButton_REPLY"));
        auto *replyLoader = findItem(chat, QStringLiteral("talkReplyLoader"));
        QVERIFY(replyButton && replyButton->isVisible());
        QVERIFY(!replyLoader->isVisible());
        click(replyButton);
        QTRY_VERIFY(replyLoader->isVisible());
        QVERIFY(!replyButton->isVisible());
        auto *field = findItem(chat, QStringLiteral("talkReplyField"));
        QVERIFY(field);
        QVERIFY(!findItem(field, QStringLiteral("sendReplyButton"))->isEnabled());
        click(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(window, QStringLiteral("On my way"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("On my way"));
        click(findItem(field, QStringLiteral("sendReplyButton")));
        QTRY_COMPARE_WITH_TIMEOUT(server.chatReplies().size(), 1, TestUtils::scaledMs(15000));
        const QJsonObject reply = server.chatReplies().first().toObject();
        QCOMPARE(reply.value(QStringLiteral("token")).toString(), QStringLiteral("room1"));
        QCOMPARE(reply.value(QStringLiteral("message")).toString(), QStringLiteral("On my way"));
        QCOMPARE(reply.value(QStringLiteral("replyTo")).toVariant().toString(), QStringLiteral("42"));
        chat = activityRow(window, QStringLiteral("Ana wrote to you"));
        QTRY_COMPARE_WITH_TIMEOUT(findItem(chat, QStringLiteral("talkReplyMessageSent"))->property("text").toString(), QStringLiteral("On my way"), TestUtils::scaledMs(15000));
        QVERIFY(findItem(chat, QStringLiteral("talkReplyMessageSent"))->isVisible());
        QVERIFY(!findItem(chat, QStringLiteral("talkReplyLoader"))->isVisible());
        QVERIFY(!findItem(chat, QStringLiteral("actionButton_REPLY"))->isVisible());

        // Dismissing deletes the notification on the server and the row goes.
        click(findItem(shownActivityRow(window, QStringLiteral("Old notice")), QStringLiteral("dismissButton")));
        QTRY_COMPARE_WITH_TIMEOUT(server.recordedRequestsTo("DELETE", QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/3")).size(), 1, TestUtils::scaledMs(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!activityRow(window, QStringLiteral("Old notice")), TestUtils::scaledMs(15000));

        // A click on the account's own file activity opens the file; on another row it runs
        // the row's default action, here its page.
        opened.urls.clear();
        click(findItem(shownActivityRow(window, QStringLiteral("You changed plan 40")), QStringLiteral("activityTitle")));
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(QDir::cleanPath(opened.urls.first().toLocalFile()), QDir::cleanPath(_f->folderMan->map().first()->path() + QStringLiteral("plan.odt")));
        // A local file opens only inside a synchronised folder.
        const QString folderPath = _f->folderMan->map().first()->path();
        QVERIFY(!tray->openUrlInBrowser(QUrl::fromLocalFile(folderPath + QStringLiteral("../outside.txt"))));
        QVERIFY(!tray->openUrlInBrowser(QUrl::fromLocalFile(QDir::tempPath())));
        QCOMPARE(opened.urls.size(), 1);
        click(findItem(shownActivityRow(window, QStringLiteral("Notice with a page")), QStringLiteral("activityTitle")));
        QTRY_COMPARE(opened.urls.size(), 2);
        QCOMPARE(opened.urls.at(1).toString(), base + QStringLiteral("/apps/tests/notice"));

        // The file-list variant shows no action buttons.
        auto *activityList = findItem(window, QStringLiteral("activityList"));
        QVERIFY(findItem(activityRow(window, QStringLiteral("Ana wrote to you")), QStringLiteral("activityActions"))->isVisible());
        activityList->setProperty("isFileActivityList", true);
        for (auto *actions : findItems(activityList, QStringLiteral("activityActions"))) {
            QVERIFY(!actions->isVisible());
        }
        activityList->setProperty("isFileActivityList", false);

        // Scrolled down, the scroll-to-top button shows and takes the list back to its top.
        auto *listView = findItem(window, QStringLiteral("activityListView"));
        auto *scrollToTop = findItem(window, QStringLiteral("scrollToTopButton"));
        QVERIFY(!scrollToTop->isVisible());
        QMetaObject::invokeMethod(listView, "positionViewAtEnd");
        QTRY_VERIFY(scrollToTop->isVisible());
        click(scrollToTop);
        QTRY_VERIFY_WITH_TIMEOUT(listView->property("atYBeginning").toBool(), TestUtils::scaledMs(15000));
        QTRY_VERIFY(!scrollToTop->isVisible());

        // "New activities": not while the list is at its top; when an interactive notification
        // arrives with the list scrolled down; it stays while hovered, goes by itself after its
        // time, and a click takes the list to the top.
        auto *newActivities = findItem(window, QStringLiteral("newActivitiesButtonLoader"));
        auto *logo = findItem(window, QStringLiteral("trayWindowHeader"));
        const auto arrive = [&](qint64 id) {
            QJsonArray list;
            list.append(serverNotification({ .id = id, .subject = QStringLiteral("Please confirm %1").arg(id),
                .actions = { notificationAction(QStringLiteral("Confirm"), base + QStringLiteral("/ocs/v2.php/apps/testactions/confirm"),
                    QStringLiteral("POST"), true) } }));
            QVERIFY(server.setNotifications({}, list));
            QVERIFY(refreshNotifications(server, user));
            QTRY_VERIFY_WITH_TIMEOUT(hasSubject(user->activityModel(), QStringLiteral("Please confirm %1").arg(id)), TestUtils::scaledMs(15000));
        };
        hover(logo);
        arrive(10);
        QVERIFY(!newActivities->property("active").toBool());
        QMetaObject::invokeMethod(listView, "positionViewAtEnd");
        QTRY_VERIFY(!listView->property("atYBeginning").toBool());
        arrive(11);
        QTRY_VERIFY(newActivities->property("active").toBool());
        auto *button = findItem(newActivities, QStringLiteral("newActivitiesButton"));
        auto *timer = button->findChild<QObject *>(QStringLiteral("newActivitiesButtonTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->property("interval").toInt(), 5000);
        QVERIFY(timer->property("running").toBool());
        hover(button);
        QTRY_VERIFY(button->property("hovered").toBool());
        QVERIFY(!timer->property("running").toBool());
        hover(logo);
        QTRY_VERIFY(timer->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!newActivities->property("active").toBool(), TestUtils::scaledMs(15000));
        // The list is placed down again: under load the account's periodic refresh may have
        // rebuilt it meanwhile, which takes it to the top by itself.
        QMetaObject::invokeMethod(listView, "positionViewAtEnd");
        QTRY_VERIFY(!listView->property("atYBeginning").toBool());
        arrive(12);
        QTRY_VERIFY(newActivities->property("active").toBool());
        // As a user does: the pointer comes onto the button, which then stays, and clicks it.
        // Clicked at once, the button could go by its own time first on a loaded machine.
        button = findItem(newActivities, QStringLiteral("newActivitiesButton"));
        hover(button);
        QTRY_VERIFY(button->property("hovered").toBool());
        click(button);
        QTRY_VERIFY(!newActivities->property("active").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(listView->property("atYBeginning").toBool(), TestUtils::scaledMs(15000));

        // An account without activities shows the placeholder.
        UserModel::instance()->setCurrentUserId(1);
        auto *placeholder = findItem(window, QStringLiteral("activityPlaceholder"));
        QTRY_VERIFY_WITH_TIMEOUT(placeholder->isVisible() && listView->property("count").toInt() == 0, TestUtils::scaledMs(15000));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-activities-empty")).isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // The row under the pointer is drawn in the hover colour; when the pointer leaves the window
    // the row looks like every other row again, its text readable, in both looks. A click on
    // the account's own file opens that very file, whatever characters its name holds.
    void testRowUnderPointer()
    {
        if (!TestUtils::runOnDesktop("testRowUnderPointer", userDesktop)) {
            return;
        }
        setUpTray();
        // No sync changes the list under the pointer.
        Systray::instance()->setSyncIsPaused(true);
        const QString oddName = QStringLiteral("plan #2 %41.odt");
        QFile odd(_f->folderMan->map().first()->path() + oddName);
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.write("plan");
        odd.close();
        QVERIFY(_f->server->setActivities({}, { serverActivity(2, QStringLiteral("You changed plan.odt")),
                                                  serverActivity(1, QStringLiteral("You changed ") + oddName, QLatin1Char('/') + oddName) }));
        auto *tray = Systray::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You changed ") + oddName), TestUtils::scaledMs(15000));

        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            auto *row = activityRow(window, QStringLiteral("You changed plan.odt"));
            auto *other = activityRow(window, QStringLiteral("You changed ") + oddName);
            QVERIFY(row && other);
            const RowLook plain = rowLook(other);
            TestUtils::DesktopInput::moveMouseTo(window, centreOf(findItem(row, QStringLiteral("activityTitle"))));
            QTRY_VERIFY(row->property("hovered").toBool());
            TWC_TRY_VERIFY(rowLook(row) != plain);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-row-pointer-over-") + lookName(dark)).isEmpty());

            TestUtils::DesktopInput::moveMouse(besideWindow(window));
            QTRY_VERIFY(!row->property("hovered").toBool());
            TWC_TRY_COMPARE(rowLook(row), plain);
            // The user sees the title and the time on the row's background.
            const QImage image = sceneImage(window);
            for (const char *part : { "activityTitle", "activityDateTime" }) {
                QVERIFY2(pixelsApartFrom(image, sceneRect(findItem(row, QString::fromLatin1(part))), plain.background) > 20, part);
            }
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-row-pointer-gone-") + lookName(dark)).isEmpty());
        }
        QVERIFY(setDarkMode(false));

        TestUtils::UrlRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto cleanUp = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        TestUtils::DesktopInput::clickAt(window,
            centreOf(findItem(shownActivityRow(window, QStringLiteral("You changed ") + oddName), QStringLiteral("activityTitle"))));
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(opened.urls.first().toLocalFile(), QDir::cleanPath(odd.fileName()));
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // Typing a search, clearing it with the field's clear button and leaving the field with
    // Escape: the activities come back with the clear button, and no tool tip of a row stays
    // over the window, also after it was hidden and shown again.
    void testSearchClearedAndLeft()
    {
        if (!TestUtils::runOnDesktop("testSearchClearedAndLeft", userDesktop)) {
            return;
        }
        setUpTray();
        auto &server = *_f->server;
        // Rows with their file-details buttons.
        Systray::instance()->setSyncIsPaused(true);
        QFile plan(_f->folderMan->map().first()->path() + QStringLiteral("plan.odt"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write("plan");
        plan.close();
        QJsonArray older;
        for (int id = 20; id >= 1; --id) {
            older.append(serverActivity(id, QStringLiteral("You changed plan %1").arg(id)));
        }
        QVERIFY(server.setActivities({}, older));
        QVERIFY(server.setSearchProviders({ QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 1 } } }));
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .entries = { QJsonObject { { "title", "plan.odt" },
            { "subline", "in /Documents" }, { "resourceUrl", "/index.php/apps/files/?dir=/Documents" } } } }));
        auto *tray = Systray::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You changed plan 20")), TestUtils::scaledMs(15000));
        auto *field = findItem(window, QStringLiteral("searchField"));
        auto *activities = findItem(window, QStringLiteral("activityList"));
        auto *placeholder = findItem(window, QStringLiteral("searchPlaceholder"));
        auto *results = findItem(window, QStringLiteral("searchResultsList"));
        auto *search = UserModel::instance()->currentUser()->unifiedSearchResultsListModel();
        int step = 0;
        const auto shot = [&](const char *what) {
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-%1-%2").arg(++step).arg(QLatin1String(what))).isEmpty());
        };

        // On the way to the field the pointer passes a row's file-details button, which shows
        // its tool tip.
        auto *passed = activityRow(window, QStringLiteral("You changed plan 19"));
        QVERIFY(passed);
        TestUtils::DesktopInput::moveMouseTo(window, centreOf(findItem(passed, QStringLiteral("fileDetailsButton"))));
        TWC_TRY_COMPARE(shownToolTips(window), QStringList { QStringLiteral("Open file details") });
        shot("pointer-on-row");
        // Scrolled down a little with the wheel, so that rows lie above the list's top, under
        // the search field and the header.
        auto *list = findItem(window, QStringLiteral("activityListView"));
        TestUtils::DesktopInput::click(5);
        TestUtils::DesktopInput::click(5);
        QTRY_VERIFY(!list->property("atYBeginning").toBool());
        TestUtils::DesktopInput::clickAt(window, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        QTRY_VERIFY(placeholder->isVisible());
        QVERIFY(!activities->isVisible());
        QCOMPARE(shownToolTips(window), QStringList());
        shot("focused");
        TestUtils::DesktopInput::typeText(QStringLiteral("plan"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("plan"));
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() > 0, TestUtils::scaledMs(15000));
        shot("results");

        auto *clear = findItem(field, QStringLiteral("clearSearchButton"));
        QVERIFY(clear->isVisible());
        TestUtils::DesktopInput::clickAt(window, centreOf(clear));
        QTRY_COMPARE(search->searchTerm(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_VERIFY(activities->isVisible());
        QVERIFY(!placeholder->isVisible());
        QVERIFY(!results->isVisible());
        QCOMPARE(shownToolTips(window), QStringList());
        shot("cleared");

        TestUtils::DesktopInput::pressKeys(QStringLiteral("Escape"));
        QVERIFY(activities->isVisible());
        QVERIFY(!placeholder->isVisible());
        TestUtils::DesktopInput::settle(500);
        QCOMPARE(shownToolTips(window), QStringList());
        shot("escape");

        tray->hideWindow();
        QTRY_VERIFY(!window->isVisible());
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        TestUtils::DesktopInput::settle(500);
        QCOMPARE(shownToolTips(window), QStringList());
        shot("shown-again");

        // Escape leaves the empty field for the activities; the field still takes a new search.
        TestUtils::DesktopInput::clickAt(window, centreOf(field));
        QTRY_VERIFY(placeholder->isVisible());
        TestUtils::DesktopInput::pressKeys(QStringLiteral("Escape"));
        QTRY_VERIFY(activities->isVisible());
        QVERIFY(!placeholder->isVisible());
        QCOMPARE(shownToolTips(window), QStringList());
        TestUtils::DesktopInput::clickAt(window, centreOf(field));
        QTRY_VERIFY(placeholder->isVisible());
        TestUtils::DesktopInput::typeText(QStringLiteral("pl"));
        QTRY_COMPARE(search->searchTerm(), QStringLiteral("pl"));
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // The window hidden and shown again at once (the tray icon clicked twice), while the window
    // manager is too busy to answer: the lost focus that the hiding brings arrives only after
    // the new showing, and must not hide the window just shown. It ends shown, active and
    // taking clicks, and a click elsewhere still closes it.
    void testShownAgainAtOnce()
    {
        if (!TestUtils::runOnDesktop("testShownAgainAtOnce", userDesktop)) {
            return;
        }
        // Another application's window, to click into at the end. It is up before the tray
        // window opens for the accounts added: two windows shown at once hand the focus back
        // and forth, and each loss of it closes the tray window.
        QWindow other;
        other.setGeometry(40, 40, 300, 300);
        other.show();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(&other));
        setUpTray();
        auto *tray = Systray::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QVERIFY(!window->geometry().intersects(other.frameGeometry()));
        {
            const TestUtils::WindowManagerStopped busy;
            QVERIFY(busy.isValid());
            tray->hideWindow();
            tray->showWindow();
            // The X server tells of the hidden window's lost focus without the manager.
            TWC_TRY_VERIFY(!window->isActive());
            QVERIFY(tray->isOpen());
            QVERIFY(window->isVisible());
        }
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QVERIFY(tray->isOpen());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-shown-again-at-once")).isEmpty());
        auto *field = findItem(window, QStringLiteral("searchField"));
        TestUtils::DesktopInput::clickAt(window, centreOf(field));
        QTRY_VERIFY(field->hasActiveFocus());
        QTRY_VERIFY(findItem(window, QStringLiteral("searchPlaceholder"))->isVisible());

        TestUtils::DesktopInput::clickAt(&other, QPoint(150, 150));
        TWC_TRY_VERIFY(!window->isVisible());
        QVERIFY(!tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // Making the tray window asks the window manager for nothing. A window shown and hidden at
    // once leaves the manager a request to map it, which a busy manager may carry out after the
    // next real showing and then undo: the window the user asked for never comes up.
    void testMadeWithoutShowing()
    {
        if (!TestUtils::runOnDesktop("testMadeWithoutShowing", userDesktop)) {
            return;
        }
        TestUtils::WindowManagerWatch watch;
        QVERIFY(watch.isValid());
        _engine = std::make_unique<Engine>();
        auto *tray = Systray::instance();
        tray->create();
        auto *window = tray->trayWindow();
        QVERIFY2(window, qPrintable(_engine->loader->warnings().join(QLatin1Char('\n'))));
        QVERIFY(window->handle());
        // A window shown afterwards is ready only once the manager has handled all that was
        // asked of it before.
        QWindow other;
        other.setGeometry(40, 40, 300, 300);
        other.show();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(&other));
        QVERIFY(watch.tookUp(other.winId()));
        QVERIFY(!watch.tookUp(window->winId()));
        QVERIFY(!window->isVisible());

        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QVERIFY(watch.tookUp(window->winId()));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-first-showing")).isEmpty());
    }

    // Without a window system (offscreen) a hidden window stays the active one and no report of
    // its lost focus ever comes: shown again, it still opens. Hidden again before that, it
    // stays hidden.
    void testShownAgainWithoutWindowSystem()
    {
        setUpTray();
        auto *tray = Systray::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QTRY_VERIFY(window->isVisible() && window->isActive());
        tray->hideWindow();
        tray->showWindow();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(tray->isOpen());

        tray->hideWindow();
        tray->showWindow();
        tray->hideWindow();
        TestUtils::waitPastTimer(1000);
        QVERIFY(!window->isVisible());
        QVERIFY(!tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // The rows' relative times follow the clock while the window shows them, and are right at
    // once when it shows again; nothing ticks while the window is hidden.
    void testRelativeTimes()
    {
        if (!TestUtils::runOnDesktop("testRelativeTimes", userDesktop)) {
            return;
        }
        setUpTray();
        // A morning of the day before: the three hours and ten minutes the test lets pass stay
        // within one day, whenever it runs (later, "3h" would read "1d").
        QDateTime now(QDate::currentDate().addDays(-1), QTime(10, 0));
        QVERIFY(_f->server->setActivities({}, { serverActivity(2, QStringLiteral("You changed plan.odt"), QStringLiteral("/plan.odt"), now),
                                                  serverActivity(1, QStringLiteral("You created plan.odt"), QStringLiteral("/plan.odt"),
                                                      now.addSecs(-60)) }));
        auto *user = UserModel::instance()->currentUser();
        user->activityModel()->setClock([&now] { return now; });
        auto *tray = Systray::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        const auto timeOf = [window](const QString &title) {
            auto *row = activityRow(window, title);
            return row ? findItem(row, QStringLiteral("activityDateTime"))->property("text").toString() : QString();
        };
        TestUtils::DesktopInput::moveMouse(besideWindow(window));
        QTRY_COMPARE_WITH_TIMEOUT(timeOf(QStringLiteral("You changed plan.odt")), QStringLiteral("now"), TestUtils::scaledMs(15000));
        QCOMPARE(timeOf(QStringLiteral("You created plan.odt")), QStringLiteral("1min"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-times-1-now")).isEmpty());

        auto *ticks = findItem(window, QStringLiteral("activityListView"))->findChild<QObject *>(QStringLiteral("relativeTimesTimer"));
        QVERIFY(ticks);
        QVERIFY(ticks->property("running").toBool());
        QVERIFY(ticks->property("interval").toInt() <= 60000);
        // Ten minutes pass, one tick after the other.
        for (int minute = 1; minute <= 10; ++minute) {
            now = now.addSecs(60);
            QMetaObject::invokeMethod(ticks, "triggered");
        }
        QTRY_COMPARE(timeOf(QStringLiteral("You changed plan.odt")), QStringLiteral("10min"));
        QCOMPARE(timeOf(QStringLiteral("You created plan.odt")), QStringLiteral("11min"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-times-2-ten-minutes")).isEmpty());

        tray->hideWindow();
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(!ticks->property("running").toBool());
        now = now.addSecs(3 * 3600);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QVERIFY(ticks->property("running").toBool());
        QTRY_COMPARE(timeOf(QStringLiteral("You changed plan.odt")), QStringLiteral("3h"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-times-3-shown-again")).isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // A first sync's rows and the list's own parts in both looks: a folder row shows a folder,
    // a conflict row its whole text, the scroll-to-top button leaves the last row's buttons
    // free, and the empty list's icon stands out from the background.
    void testRowsInBothLooks()
    {
        if (!TestUtils::runOnDesktop("testRowsInBothLooks", userDesktop)) {
            return;
        }
        setUpTray();
        auto &server = *_f->server;
        auto *tray = Systray::instance();
        auto *folder = _f->folderMan->map().first();
        // Forty older activities, so that the list scrolls.
        QJsonArray activities;
        for (int id = 40; id >= 1; --id) {
            activities.append(serverActivity(id, QStringLiteral("You changed plan %1").arg(id)));
        }
        QVERIFY(server.setActivities({}, activities));
        QVERIFY(_second->setActivities({}, {}));
        QFile plan(folder->path() + QStringLiteral("plan.odt"));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write("plan");
        plan.close();
        // A new local folder and a file changed on both sides.
        // Written while the folder is paused, so that the sync sees them whole.
        tray->setSyncIsPaused(true);
        TWC_TRY_VERIFY(!folder->isBusy());
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Reports")));
        QFile summary(folder->path() + QStringLiteral("Reports/summary.txt"));
        QVERIFY(summary.open(QIODevice::WriteOnly));
        summary.write("summary");
        summary.close();
        QVERIFY(server.putFile(server.user(), QStringLiteral("/notes.txt"), "the server's notes"));
        QFile notes(folder->path() + QStringLiteral("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("my own notes, longer");
        notes.close();
        // Older than the age a file must have before it is uploaded.
        for (QFile *file : { &plan, &summary, &notes }) {
            QVERIFY(file->open(QIODevice::ReadWrite));
            QVERIFY(file->setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
            file->close();
        }
        QSignalSpy finished(folder, &Folder::syncFinished);
        tray->setSyncIsPaused(false);
        _f->folderMan->setSyncEnabled(true);
        _f->folderMan->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));

        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You changed plan 40")), TestUtils::scaledMs(15000));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You created Reports")), TestUtils::scaledMs(15000));
        QTRY_VERIFY_WITH_TIMEOUT(activityRow(window, QStringLiteral("You created summary.txt")), TestUtils::scaledMs(15000));
        auto *list = findItem(window, QStringLiteral("activityListView"));
        // The rows are made anew as the list scrolls: looked up each time.
        const auto conflictRow = [list]() -> QQuickItem * {
            for (auto *row : findItems(list, QStringLiteral("activityItem"))) {
                if (row->isVisible()
                    && findItem(row, QStringLiteral("activityTitle"))->property("text").toString().startsWith(QLatin1String("notes (conflicted copy"))) {
                    return row;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(conflictRow(), TestUtils::scaledMs(15000));
        TestUtils::DesktopInput::moveMouse(besideWindow(window));
        auto *scrollToTop = findItem(window, QStringLiteral("scrollToTopButton"));
        const auto listBackground = [window] {
            return findItem(window, QStringLiteral("activityList"))->property("background").value<QQuickItem *>()->property("color").value<QColor>();
        };
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QMetaObject::invokeMethod(list, "positionViewAtBeginning");
            QTRY_VERIFY(list->property("atYBeginning").toBool());
            TestUtils::DesktopInput::settle(300);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-first-sync-") + lookName(dark)).isEmpty());
            QImage image = sceneImage(window);
            const QColor background = listBackground();
            auto *conflict = conflictRow();
            QVERIFY(conflict);

            // The folder shows a folder, not the sheet its file shows.
            auto *folderRow = activityRow(window, QStringLiteral("You created Reports"));
            auto *fileRow = activityRow(window, QStringLiteral("You created summary.txt"));
            auto *folderIcon = findItem(folderRow, QStringLiteral("activityThumbnail"));
            QVERIFY(folderIcon->property("source").toString().endsWith(QLatin1String("/folder.svg")));
            TWC_TRY_COMPARE(folderIcon->property("status").toInt(), 1 /* Image.Ready */);
            image = sceneImage(window);
            const QRect folderArea = sceneRect(folderIcon);
            const QRect fileArea = sceneRect(findItem(fileRow, QStringLiteral("activityThumbnail")));
            QVERIFY(pixelsApartFrom(image, folderArea, background) > 20);
            QVERIFY(image.copy(folderArea) != image.copy(QRect(fileArea.topLeft(), folderArea.size())));

            // The conflict row shows its whole name and message.
            for (const char *part : { "activityTitle", "activityInfo" }) {
                auto *text = findItem(conflict, QString::fromLatin1(part));
                QVERIFY2(!text->property("truncated").toBool(), part);
                QVERIFY2(text->height() >= text->implicitHeight(), part);
            }
            QVERIFY(findItem(conflict, QStringLiteral("activityInfo"))->property("lineCount").toInt() >= 2);
            // Its "…" stands out from the row in both looks.
            QVERIFY(pixelsApartFrom(image, sceneRect(findItem(folderRow, QStringLiteral("fileDetailsButton"))), background) > 10);

            // At the end of the list the scroll-to-top button leaves the last row's buttons
            // and time free.
            // Scrolled down with the wheel, as far as it goes.
            TestUtils::DesktopInput::moveMouseTo(window, centreOf(list));
            for (int turn = 0; turn < 200 && !list->property("atYEnd").toBool(); ++turn) {
                TestUtils::DesktopInput::click(5);
            }
            QTRY_VERIFY(list->property("atYEnd").toBool());
            TestUtils::DesktopInput::moveMouse(besideWindow(window));
            QTRY_VERIFY(scrollToTop->isVisible());
            TestUtils::DesktopInput::settle(300);
            QVERIFY(activityRow(window, QStringLiteral("You changed plan 1")));
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-activities-end-") + lookName(dark)).isEmpty());
            const QRect button = sceneRect(scrollToTop);
            for (auto *row : findItems(list, QStringLiteral("activityItem"))) {
                if (!row->isVisible()) {
                    continue;
                }
                for (const char *part : { "fileDetailsButton", "activityDateTime" }) {
                    auto *item = findItem(row, QString::fromLatin1(part));
                    QVERIFY2(!item->isVisible() || !sceneRect(item).intersects(button),
                        qPrintable(findItem(row, QStringLiteral("activityTitle"))->property("text").toString() + QLatin1Char(' ') + QLatin1String(part)));
                }
            }
        }

        // An account without activities: the empty list's icon stands out in both looks.
        UserModel::instance()->setCurrentUserId(1);
        auto *placeholder = findItem(window, QStringLiteral("activityPlaceholder"));
        QTRY_VERIFY_WITH_TIMEOUT(placeholder->isVisible() && list->property("count").toInt() == 0, TestUtils::scaledMs(15000));
        auto *icon = findItem(placeholder, QStringLiteral("activityPlaceholderIcon"));
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            TWC_TRY_COMPARE(icon->property("status").toInt(), 1 /* Image.Ready */);
            TestUtils::DesktopInput::settle(100);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-activities-empty-") + lookName(dark)).isEmpty());
            QVERIFY2(pixelsApartFrom(sceneImage(window), sceneRect(icon), listBackground()) > 10, qPrintable(lookName(dark)));
        }
        QVERIFY(setDarkMode(false));
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // The sync warning over accounts in error and the team folders in the folders menu.
    void testAccountsAndFolders()
    {
        if (!TestUtils::runOnDesktop("testAccountsAndFolders", { .statusNotifier = true })) {
            return;
        }
        setUpTray();
        auto *tray = Systray::instance();
        auto *users = UserModel::instance();
        auto *window = tray->trayWindow();
        QVERIFY(window);
        // One folder per account, paused, so that their last run is the one the test sets.
        const QList<Folder *> folders { _f->folderMan->map().first(),
            _f->addFolder(QStringLiteral("budgets"), QStringLiteral("/"), QString(), _states.at(1)) };
        QVERIFY(folders.at(1));
        tray->setSyncIsPaused(true);
        for (auto *folder : folders) {
            TWC_TRY_VERIFY(!folder->isBusy());
        }
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        struct WarningCase
        {
            const char *name;
            QList<int> inError;
            int current = 0;
            QString text {}; // empty: no warning
            int afterClick = 0;
            bool shownAfterClick = false;
        };
        const QString secondName = users->data(users->index(1), UserModel::NameRole).toString();
        const QList<WarningCase> cases {
            { .name = "the current account in error", .inError = { 0 }, .current = 0 },
            { .name = "another account in error", .inError = { 1 }, .current = 0,
                .text = QStringLiteral("Issue with account ") + secondName, .afterClick = 1 },
            { .name = "two accounts in error", .inError = { 0, 1 }, .current = 1,
                .text = QStringLiteral("Issues with several accounts"), .afterClick = 0, .shownAfterClick = true },
        };
        auto *warning = findItem(window, QStringLiteral("syncWarningButton"));
        for (const auto &c : cases) {
            users->setCurrentUserId(c.current);
            for (int i = 0; i < folders.size(); ++i) {
                FolderFixture::setSyncResult(folders.at(i), c.inError.contains(i) ? SyncResult::Error : SyncResult::Success);
            }
            users->refreshSyncErrorUsers();
            QTRY_COMPARE(users->syncErrorUserCount(), int(c.inError.size()));
            QVERIFY2(warning->isVisible() == !c.text.isEmpty(), c.name);
            if (c.text.isEmpty()) {
                continue;
            }
            QCOMPARE(findItem(warning, QStringLiteral("syncWarningText"))->property("text").toString(), c.text);
            if (c.inError.size() > 1) {
                QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-sync-warning")).isEmpty());
            }
            click(warning);
            QTRY_COMPARE(users->currentUserId(), c.afterClick);
            QTRY_VERIFY2(warning->isVisible() == c.shownAfterClick, c.name);
        }
        for (auto *folder : folders) {
            FolderFixture::setSyncResult(folder, SyncResult::Success);
        }
        users->refreshSyncErrorUsers();
        users->setCurrentUserId(0);

        // With team folders the folders button draws its caret and opens the menu of the local
        // folder and the team folders; a team folder not synchronised opens in the browser,
        // the local entry opens the local folder.
        auto &server = *_f->server;
        QVERIFY(server.setGroupFolders(server.user(),
            QJsonObject { { QStringLiteral("1"), QJsonObject { { QStringLiteral("mount_point"), QStringLiteral("Team/Projects") } } } }));
        auto caps = server.capabilities().toVariantMap();
        caps.insert(QStringLiteral("groupfolders"), QVariantMap { { QStringLiteral("hasGroupFolders"), true } });
        _states.first()->account()->setCapabilities(caps);
        QTRY_COMPARE_WITH_TIMEOUT(users->currentUser()->groupFolders().size(), 2, TestUtils::scaledMs(15000));
        auto *folderButton = findItem(window, QStringLiteral("openLocalFolderButton"));
        QTRY_VERIFY(findItem(folderButton, QStringLiteral("foldersCaret"))->isVisible());
        TestUtils::UrlRecorder opened;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto cleanUp = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        });
        const auto chooseFolder = [&](bool teamFolder) {
            click(folderButton);
            QObject *menu = nullptr;
            TWC_TRY_VERIFY((menu = folderButton->findChild<QObject *>(QStringLiteral("foldersMenu"))) && menu->property("opened").toBool());
            QVERIFY(opened.urls.isEmpty());
            auto *content = menu->property("contentItem").value<QQuickItem *>();
            QList<QQuickItem *> entries;
            TWC_TRY_COMPARE((entries = findItems(content, QStringLiteral("folderEntry"))).size(), 2);
            if (teamFolder) {
                QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-folders-menu")).isEmpty());
            }
            for (auto *entry : std::as_const(entries)) {
                if ((entry->property("text").toString() == QStringLiteral("Projects")) == teamFolder) {
                    click(entry);
                    break;
                }
            }
            TWC_TRY_VERIFY(!menu->property("opened").toBool());
        };
        chooseFolder(true);
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(opened.urls.first().path(), QStringLiteral("/index.php/apps/files/"));
        QCOMPARE(QUrlQuery(opened.urls.first()).queryItemValue(QStringLiteral("dir")), QStringLiteral("Team/Projects"));
        opened.urls.clear();
        chooseFolder(false);
        QTRY_COMPARE(opened.urls.size(), 1);
        QCOMPARE(QDir::cleanPath(opened.urls.first().toLocalFile()), QDir::cleanPath(folders.first()->path()));

        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }

    // Without a tray the window is a normal, square window that stays open when another window
    // is activated.
    void testNormalWindow()
    {
        if (!TestUtils::runOnDesktop("testNormalWindow")) {
            return;
        }
        setUpTray();
        auto *tray = Systray::instance();
        QVERIFY(tray->useNormalWindow());
        auto *window = tray->trayWindow();
        QVERIFY(window);
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->width(), window->height());
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), TestUtils::scaledMs(15000));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-window-normal")).isEmpty());
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        TWC_TRY_VERIFY(other.isActive());
        QVERIFY(window->isVisible());
        QVERIFY(tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }
};

QTEST_MAIN(TestTrayWindow)
#include "test_traywindow.moc"
