// The tray window on a desktop against the test server: header and account menu, search,
// activities and their rows, the popup's and the normal window's behaviour, light and dark.

#include "traywindowfixture.h"

#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "tray/activitylistmodel.h"
#include "tray/assistantmarkdown.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "desktopsession.h"
#include "folderfixture.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QSignalSpy>

using namespace TWC;
using namespace TrayWindowFixture;

namespace {

QJsonObject serverActivity(qint64 id, const QString &subject)
{
    return QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
        { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_name"), QStringLiteral("/plan.odt") },
        { QStringLiteral("subject"), subject },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-60 * (100 - id)).toString(Qt::ISODate) } };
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
        TestUtils::startOnDesktop({ { "testPopup", { .statusNotifier = true } }, { "testNormalWindow" } });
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
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), 15000);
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
        QTRY_VERIFY(accountMenu->property("opened").toBool());
        // Popups keep their items apart from the window's content.
        auto *menuContent = accountMenu->property("contentItem").value<QQuickItem *>();
        QVERIFY(menuContent);
        QList<QQuickItem *> lines;
        QTRY_VERIFY((lines = findItems(menuContent, QStringLiteral("userLine"))).size() == 2);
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
        QTRY_VERIFY(actions && actions->property("opened").toBool());
        auto *logInOut = actions->findChild<QQuickItem *>(QStringLiteral("logInOutEntry"));
        QVERIFY(logInOut);
        QCOMPARE(logInOut->property("text").toString(), QStringLiteral("Log out"));
        QCOMPARE(logInOut->isEnabled(), UserModel::instance()->data(UserModel::instance()->index(0), UserModel::CanLogoutRole).toBool());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-account-actions")).isEmpty());
        QMetaObject::invokeMethod(actions, "close");
        QTRY_VERIFY(!actions->property("opened").toBool());

        click(lines.at(1));
        QTRY_COMPARE(UserModel::instance()->currentUserId(), 1);
        QTRY_VERIFY(!accountMenu->property("opened").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("Ana shared budget.ods with you"), 15000);
        // The second account has no local folder: no folders button.
        QVERIFY(!findItem(window, QStringLiteral("openLocalFolderButton"))->isVisible());
        UserModel::instance()->setCurrentUserId(0);
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), 15000);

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
            QTRY_VERIFY(accountMenu->property("opened").toBool());
            auto *item = accountMenu->findChild<QQuickItem *>(QString::fromLatin1(entry.name));
            QVERIFY2(item && item->isVisible(), entry.name);
            click(item);
            QTRY_COMPARE(raised.size(), 1);
            QTRY_VERIFY(!accountMenu->property("opened").toBool());
        }
        const bool pausedBefore = tray->syncIsPaused();
        click(accountButton);
        QTRY_VERIFY(accountMenu->property("opened").toBool());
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
        QTRY_VERIFY_WITH_TIMEOUT(results->isVisible() && results->property("count").toInt() == 4, 15000);
        QTRY_COMPARE(findItems(results, QStringLiteral("searchSection")).size(), 2);
        QVERIFY(results->height() > 100);
        bool oneLine = false;
        for (auto *row : findItems(results, QStringLiteral("searchResultText"))) {
            oneLine = oneLine || row->property("lineText").toString() == QStringLiteral("plan of the week.odt");
        }
        QVERIFY(oneLine);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-results")).isEmpty());

        // Nothing found names the term; a failing provider shows the error box instead.
        QVERIFY(server.setSearchResults(QStringLiteral("files"), {}));
        QVERIFY(server.setSearchResults(QStringLiteral("mail"), {}));
        typeText(window, QStringLiteral("zz"));
        auto *nothing = findItem(window, QStringLiteral("searchNothingFound"));
        QTRY_VERIFY_WITH_TIMEOUT(nothing->isVisible(), 15000);
        QCOMPARE(findItem(nothing, QStringLiteral("nothingFoundTerm"))->property("text").toString(), QStringLiteral("planzz"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-nothing-found")).isEmpty());
        QVERIFY(server.setSearchResults(QStringLiteral("files"), { .status = 500 }));
        typeText(window, QStringLiteral("y"));
        auto *error = findItem(window, QStringLiteral("searchErrorBox"));
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 15000);
        QVERIFY(!nothing->isVisible());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-search-error")).isEmpty());

        // Cleared and Escape: back to the activities.
        auto *search = UserModel::instance()->currentUser()->unifiedSearchResultsListModel();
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
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        QVERIFY(!tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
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
        QTRY_COMPARE_WITH_TIMEOUT(firstActivityTitle(window), QStringLiteral("You changed plan.odt"), 15000);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-window-normal")).isEmpty());
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        QTRY_VERIFY(other.isActive());
        QVERIFY(window->isVisible());
        QVERIFY(tray->isOpen());
        TWC_VERIFY_NO_QML_WARNINGS(*_engine->loader);
    }
};

QTEST_MAIN(TestTrayWindow)
#include "test_traywindow.moc"
