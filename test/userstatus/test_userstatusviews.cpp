// The status dialog and the emoji picker on a desktop, against the test server's user-status app
// through the tray's user list: both modes of the page, its clicks and what they send, the
// picker's categories and history, and the dialog opened from the tray window; light and dark.

#include "../tray/traywindowfixture.h"

#include "accountfixture.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "tempfolder.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "userstatus/emojitables.h"
#include "tray/usermodel.h"
#include "userstatus/userstatusselectormodel.h"

#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace TWC;
using namespace TrayWindowFixture;
using OnlineStatus = UserStatus::OnlineStatus;

namespace {

const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString customMessagePath = statusPath + QStringLiteral("/message/custom");
const QString pizza = QStringLiteral("\U0001F355");
constexpr auto Prefix = TestUtils::TestServer::PathMatch::Prefix;

// A window as the tray's, around one document of the dialog.
QByteArray hostDocument(const QByteArray &content)
{
    return QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Style
import "qrc:/qml/src/gui/userstatus"

ApplicationWindow {
    font.family: Style.wynOpenSansRegular
    font.pixelSize: Style.wynFontPixelSize
    palette.base: Style.wynBackgroundColor
    palette.windowText: Style.wynTrayFontColor
    color: palette.base
)") + content + "\n}\n";
}

QByteArray pageDocument(int userIndex, const QString &mode)
{
    return hostDocument(QStringLiteral("width: Style.wynTrayWindowWidth; height: Style.trayWindowHeight - Style.trayDrawerMargin\n"
                                       "UserStatusSelectorPage { objectName: \"page\"; anchors.fill: parent; userIndex: %1; mode: \"%2\" }")
                            .arg(userIndex)
                            .arg(mode)
                            .toUtf8());
}

// The first item below root whose text is `text`.
QQuickItem *itemWithText(QQuickItem *root, const QString &text)
{
    if (!root) {
        return nullptr;
    }
    if (root->property("text").toString() == text && root->isVisible()) {
        return root;
    }
    const auto children = root->childItems();
    for (auto *child : children) {
        if (auto *found = itemWithText(child, text)) {
            return found;
        }
    }
    return nullptr;
}

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

} // namespace

class TestUserStatusViews : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _home;
    QTemporaryDir _settingsDir;
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Engine> _engine;
    AccountStatePtr _state;

    // One connected account whose server has the user-status app: away, "Lunch" with a pizza.
    void setUpAccount(const QJsonObject &app = {})
    {
        QVERIFY(_home.holdConfiguration());
        AccountFixture::startServer(_server, _noKeychain);
        QVERIFY(_server->isRunning());
        _folderMan = std::make_unique<FolderMan>();
        QJsonObject settings { { QStringLiteral("enabled"), true }, { QStringLiteral("user"), _server->user() },
            { QStringLiteral("status"),
                QJsonObject { { QStringLiteral("status"), QStringLiteral("away") }, { QStringLiteral("message"), QStringLiteral("Lunch") },
                    { QStringLiteral("icon"), pizza } } } };
        for (auto it = app.begin(); it != app.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        QVERIFY(!_server->setUserStatusApp(settings).isEmpty());
        _engine = std::make_unique<Engine>();
        AccountManager::instance()->addAccount(AccountFixture::makeAccount(*_server));
        _state = AccountManager::instance()->accounts().constFirst();
        TWC_TRY_VERIFY(_state->isConnected());
        QVERIFY(UserModel::instance()->userStatusConnector(0));
        // The account's own first fetch; a page's fetch would be skipped while it runs.
        QTRY_VERIFY_WITH_TIMEOUT(UserModel::instance()->userStatusConnector(0)->userStatus().message() != QString(), TestUtils::scaledMs(20000));
    }

    // A page of the first user in the mode, shown, with the status and the predefined
    // statuses loaded.
    std::unique_ptr<QQuickWindow> showPage(const QString &mode, const QString &message = QStringLiteral("Lunch"))
    {
        auto &loader = *_engine->loader;
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(loader.createFromText(pageDocument(0, mode))));
        [&] {
            QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            auto *model = pageModel(window.get());
            QVERIFY(model);
            QTRY_COMPARE_WITH_TIMEOUT(model->userStatusMessage(), message, TestUtils::scaledMs(20000));
            QTRY_VERIFY_WITH_TIMEOUT(!model->predefinedStatuses().isEmpty(), TestUtils::scaledMs(20000));
        }();
        return window;
    }

    static UserStatusSelectorModel *pageModel(QQuickWindow *window)
    {
        auto *page = findItem(window, QStringLiteral("page"));
        return page ? page->property("model").value<UserStatusSelectorModel *>() : nullptr;
    }

    QJsonObject serverStatus()
    {
        return _server->userStatusApp().value(QStringLiteral("statuses")).toObject().value(_server->user()).toObject();
    }

private slots:
    void initTestCase()
    {
        // The emoji history goes to the toolkit's default store: a folder of this test.
        QVERIFY(_settingsDir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settingsDir.path());
        TestUtils::startOnDesktop({ { "testSetStatusView" }, { "testStateBeforeStatusArrives" }, { "testMessageView" }, { "testEmojiPicker" }, { "testTrayDrawer" },
            { "testStatusInTrayHeader", { .windowManager = true } } });
    }

    void cleanup()
    {
        _state.reset();
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            AccountManager::instance()->deleteAccount(state.data());
        }
        _engine.reset();
    }

    // The online states: the selected one closes without a request, another one is sent and
    // closes on success; "Busy" only where the server has it; "Offline" shows as "Invisible".
    void testSetStatusView()
    {
        if (!TestUtils::runOnDesktop("testSetStatusView")) {
            return;
        }
        setUpAccount();
        auto &loader = *_engine->loader;
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            auto window = showPage(QStringLiteral("setStatus"));
            QVERIFY(window);
            QVERIFY(findItem(window.get(), QStringLiteral("setStatusView"))->isVisible());
            QVERIFY(!findItem(window.get(), QStringLiteral("statusMessageView"))->isVisible());
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("userstatus-setstatus-") + lookName(dark)).isEmpty());
            TWC_VERIFY_NO_QML_WARNINGS(loader);
        }
        QVERIFY(setDarkMode(false));

        auto window = showPage(QStringLiteral("setStatus"));
        auto *page = findItem(window.get(), QStringLiteral("page"));
        auto *model = pageModel(window.get());
        QSignalSpy finished(page, SIGNAL(finished()));
        auto *away = findItem(window.get(), QStringLiteral("awayStatusButton"));
        auto *online = findItem(window.get(), QStringLiteral("onlineStatusButton"));
        QVERIFY(away->property("checked").toBool());
        QVERIFY(!online->property("checked").toBool());
        QVERIFY(findItem(window.get(), QStringLiteral("busyStatusButton"))->isVisible());
        QCOMPARE(findItem(away, QStringLiteral("buttonIcon"))->property("source").toUrl(), model->awayIcon());

        // The state already selected: the dialog closes, nothing is sent.
        int mark = _server->requestMark();
        click(away);
        QCOMPARE(finished.count(), 1);
        QVERIFY(away->property("checked").toBool());

        // Another state is sent with the rest of the status, and the dialog closes on success:
        // the state and the message are two requests, each success forwarded.
        click(online);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, TestUtils::scaledMs(20000));
        QCOMPARE(_server->requestCount("PUT", statusPath + QStringLiteral("/status"), mark), 1);
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("online"));
        QCOMPARE(serverStatus().value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        QVERIFY(online->property("checked").toBool());
        QVERIFY(!away->property("checked").toBool());

        // "Status message" switches the page for good.
        click(findItem(window.get(), QStringLiteral("statusMessageButton")));
        QCOMPARE(page->property("mode").toString(), QStringLiteral("statusMessage"));
        QVERIFY(findItem(window.get(), QStringLiteral("statusMessageView"))->isVisible());
        window.reset();

        // A user without a connector: a click changes nothing, not even the buttons.
        {
            std::unique_ptr<QQuickWindow> unbound(qobject_cast<QQuickWindow *>(loader.createFromText(pageDocument(7, QStringLiteral("setStatus")))));
            QVERIFY(unbound);
            unbound->show();
            QVERIFY(QTest::qWaitForWindowExposed(unbound.get()));
            QSignalSpy unboundFinished(findItem(unbound.get(), QStringLiteral("page")), SIGNAL(finished()));
            auto *unboundAway = findItem(unbound.get(), QStringLiteral("awayStatusButton"));
            mark = _server->requestMark();
            click(unboundAway);
            QVERIFY(!unboundAway->property("checked").toBool());
            QVERIFY(findItem(unbound.get(), QStringLiteral("onlineStatusButton"))->property("checked").toBool());
            QCOMPARE(unboundFinished.count(), 0);
            QCOMPARE(_server->requestCount("PUT", statusPath, mark, Prefix), 0);
        }

        // A server without the busy state, and a user who is offline.
        QVERIFY(!_server->setUserStatusApp({ { QStringLiteral("supportsBusy"), false }, { QStringLiteral("user"), _server->user() },
                                               { QStringLiteral("status"), QJsonObject { { QStringLiteral("status"), QStringLiteral("offline") } } } })
                     .isEmpty());
        _state->account()->setCapabilities(_server->capabilities().toVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->userStatusConnector(0)->userStatus().state(), OnlineStatus::Offline, TestUtils::scaledMs(20000));
        window = showPage(QStringLiteral("setStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(pageModel(window.get())->onlineStatus(), OnlineStatus::Offline, TestUtils::scaledMs(20000));
        QVERIFY(!findItem(window.get(), QStringLiteral("busyStatusButton"))->isVisible());
        QVERIFY(findItem(window.get(), QStringLiteral("invisibleStatusButton"))->property("checked").toBool());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // Until the account's status is there, a click on a state neither closes the dialog nor
    // marks the state as chosen, however often it comes; afterwards it is sent with the
    // server's message. When the status cannot be fetched, no state is shown as chosen that
    // the server never got.
    void testStateBeforeStatusArrives()
    {
        if (!TestUtils::runOnDesktop("testStateBeforeStatusArrives")) {
            return;
        }
        setUpAccount();
        auto &loader = *_engine->loader;
        const int mark = _server->requestMark();
        // The page's own fetch is held back, so that the clicks come before it.
        const int held = _server->injectHold("GET", statusPath);
        QVERIFY(held);
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(loader.createFromText(pageDocument(0, QStringLiteral("setStatus")))));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *model = pageModel(window.get());
        QSignalSpy finished(findItem(window.get(), QStringLiteral("page")), SIGNAL(finished()));
        auto *dnd = findItem(window.get(), QStringLiteral("dndStatusButton"));
        QVERIFY(model->userStatusMessage().isEmpty());
        click(dnd);
        click(dnd);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!dnd->property("checked").toBool());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("userstatus-setstatus-loading")).isEmpty());
        QVERIFY(_server->releaseFault(held));

        QTRY_COMPARE_WITH_TIMEOUT(model->userStatusMessage(), QStringLiteral("Lunch"), TestUtils::scaledMs(20000));
        QVERIFY(findItem(window.get(), QStringLiteral("awayStatusButton"))->property("checked").toBool());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(_server->requestCount("PUT", statusPath, mark, Prefix), 0);
        const auto connector = UserModel::instance()->userStatusConnector(0);
        QVERIFY(connector);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        click(dnd);
        QVERIFY(dnd->property("checked").toBool());
        // The state and the message: two successes. The message's success fetches the status
        // again; that fetch is awaited until its answer is in, since a page's fetch while one
        // runs only waits for the running one's answer: the next page's fetch must be the one
        // that fails.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, TestUtils::scaledMs(20000));
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestCount("GET", statusPath, mark), 2, TestUtils::scaledMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), TestUtils::scaledMs(20000));
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(_server->requestCount("PUT", customMessagePath, mark), 1);
        QCOMPARE(serverStatus().value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        QCOMPARE(serverStatus().value(QStringLiteral("icon")).toString(), pizza);
        window.reset();

        // The fetch fails: a click on a state sends nothing and checks nothing.
        QVERIFY(_server->injectStatus("GET", statusPath, 500));
        window.reset(qobject_cast<QQuickWindow *>(loader.createFromText(pageDocument(0, QStringLiteral("setStatus")))));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        model = pageModel(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(!model->errorMessage().isEmpty(), TestUtils::scaledMs(20000));
        QSignalSpy failedFinished(findItem(window.get(), QStringLiteral("page")), SIGNAL(finished()));
        const int failedMark = _server->requestMark();
        auto *busy = findItem(window.get(), QStringLiteral("busyStatusButton"));
        click(busy);
        QVERIFY(!busy->property("checked").toBool());
        QCOMPARE(failedFinished.count(), 0);
        QCOMPARE(_server->requestCount("PUT", statusPath, failedMark, Prefix), 0);
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // The message view: the emoji from the picker, a predefined status, the clear-at choice, the
    // text handed over when editing ends, the error box, and "Cancel".
    void testMessageView()
    {
        if (!TestUtils::runOnDesktop("testMessageView")) {
            return;
        }
        setUpAccount();
        QSettings().remove(QStringLiteral("Editor/emojis"));
        auto &loader = *_engine->loader;
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            auto window = showPage(QStringLiteral("statusMessage"));
            QVERIFY(window);
            QVERIFY(findItem(window.get(), QStringLiteral("statusMessageView"))->isVisible());
            QCOMPARE(textOf(findItem(window.get(), QStringLiteral("messageField"))), QStringLiteral("Lunch"));
            QCOMPARE(textOf(findItem(window.get(), QStringLiteral("emojiButtonText"))), pizza);
            QCOMPARE(findItems(window->contentItem(), QStringLiteral("predefinedStatusButton")).size(), 5);
            QVERIFY(!findItem(window.get(), QStringLiteral("errorBox"))->isVisible());
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("userstatus-message-") + lookName(dark)).isEmpty());
            TWC_VERIFY_NO_QML_WARNINGS(loader);
        }
        QVERIFY(setDarkMode(false));

        auto window = showPage(QStringLiteral("statusMessage"));
        auto *page = findItem(window.get(), QStringLiteral("page"));
        auto *model = pageModel(window.get());
        QSignalSpy finished(page, SIGNAL(finished()));
        const int mark = _server->requestMark();

        // An emoji picked in the popup lands on the button and in the model.
        click(findItem(window.get(), QStringLiteral("emojiButton")));
        auto *popup = window->findChild<QObject *>(QStringLiteral("emojiPopup"));
        QVERIFY(popup);
        TWC_TRY_VERIFY(popup->property("opened").toBool());
        auto *popupContent = popup->property("contentItem").value<QQuickItem *>();
        click(findItem(popupContent, QStringLiteral("emojiCategory_food")));
        const QString picked = EmojiTables::food.constFirst().value<Emoji>().unicode;
        QQuickItem *cell = nullptr;
        TWC_TRY_VERIFY((cell = itemWithText(findItem(popupContent, QStringLiteral("emojiGrid")), picked)));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("userstatus-emoji-popup")).isEmpty());
        click(cell);
        TWC_TRY_VERIFY(!popup->property("opened").toBool());
        QCOMPARE(model->userStatusEmoji(), picked);
        QCOMPARE(textOf(findItem(window.get(), QStringLiteral("emojiButtonText"))), picked);

        // A predefined status fills the field, the button and the clear-at box; nothing is sent.
        auto *meeting = itemWithText(window->contentItem(), QStringLiteral("In a meeting"));
        QVERIFY(meeting);
        click(meeting);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(textOf(findItem(window.get(), QStringLiteral("messageField"))), QStringLiteral("In a meeting"));
        QCOMPARE(textOf(findItem(window.get(), QStringLiteral("emojiButtonText"))), QStringLiteral("\U0001F4C5"));
        auto *combo = findItem(window.get(), QStringLiteral("clearAtComboBox"));
        QCOMPARE(combo->property("displayText").toString(), model->clearAtDisplayString());
        const QString hourText = model->clearAtDisplayString();
        QVERIFY(hourText.startsWith(QLatin1String("1 ")));

        // "30 minutes" from the list: the box shows the model's text of 1800 seconds.
        const QString halfHourEntry = model->clearStageTypes().at(1).toMap().value(QStringLiteral("display")).toString();
        click(combo);
        auto *comboPopup = combo->property("popup").value<QObject *>();
        TWC_TRY_VERIFY(comboPopup->property("opened").toBool());
        QQuickItem *halfHour = nullptr;
        TWC_TRY_VERIFY((halfHour = itemWithText(comboPopup->property("contentItem").value<QQuickItem *>(), halfHourEntry)));
        click(halfHour);
        TWC_TRY_VERIFY(!comboPopup->property("opened").toBool());
        QVERIFY(model->clearAtDisplayString().startsWith(QLatin1String("30 ")));
        QCOMPARE(combo->property("displayText").toString(), model->clearAtDisplayString());

        // Typed text reaches the model when editing ends.
        auto *field = findItem(window.get(), QStringLiteral("messageField"));
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keySequence(window.get(), QKeySequence::SelectAll);
        for (const char c : QByteArrayLiteral("Focus")) {
            QTest::keyClick(window.get(), c);
        }
        QCOMPARE(textOf(field), QStringLiteral("Focus"));
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Focus"));
        QCOMPARE(_server->requestCount("PUT", statusPath, mark, Prefix), 0);

        // A refused message shows in the error box; "Apply" hides it before the next request.
        auto *errorBox = findItem(window.get(), QStringLiteral("errorBox"));
        auto *apply = findItem(window.get(), QStringLiteral("applyButton"));
        QVERIFY(_server->injectStatus("PUT", customMessagePath, 500));
        click(apply);
        QTRY_VERIFY_WITH_TIMEOUT(errorBox->isVisible(), TestUtils::scaledMs(20000));
        QCOMPARE(textOf(findItem(errorBox, QStringLiteral("errorBoxMessage"))), QStringLiteral("Error: ") + model->errorMessage());
        QVERIFY(!model->errorMessage().isEmpty());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("userstatus-message-error")).isEmpty());
        // The answer is held back, so that the box is seen hidden while the request runs.
        QVERIFY(_server->injectDelay("PUT", customMessagePath, 2000));
        click(apply);
        QVERIFY(!errorBox->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, TestUtils::scaledMs(20000));
        QCOMPARE(serverStatus().value(QStringLiteral("message")).toString(), QStringLiteral("Focus"));
        QCOMPARE(serverStatus().value(QStringLiteral("icon")).toString(), QStringLiteral("\U0001F4C5"));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        window.reset();

        // "Cancel" closes and sends nothing.
        window = showPage(QStringLiteral("statusMessage"), QStringLiteral("Focus"));
        QSignalSpy cancelled(findItem(window.get(), QStringLiteral("page")), SIGNAL(finished()));
        const int cancelMark = _server->requestMark();
        pageModel(window.get())->setUserStatusMessage(QStringLiteral("Unsent"));
        click(findItem(window.get(), QStringLiteral("cancelButton")));
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(_server->requestCount("PUT", statusPath, cancelMark, Prefix), 0);
        QCOMPARE(_server->requestCount("DELETE", statusPath, cancelMark, Prefix), 0);
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // The picker alone: nine categories, the empty history's placeholder, a category's emoji,
    // and a pick handed out and kept first in the history.
    void testEmojiPicker()
    {
        if (!TestUtils::runOnDesktop("testEmojiPicker")) {
            return;
        }
        QSettings().remove(QStringLiteral("Editor/emojis"));
        _engine = std::make_unique<Engine>();
        auto &loader = *_engine->loader;
        const QByteArray document = hostDocument(R"(
    width: picker.implicitWidth
    height: picker.implicitHeight
    EmojiPicker { id: picker; objectName: "picker"; anchors.fill: parent }
)");
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(loader.createFromText(document)));
            QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            auto *grid = findItem(window.get(), QStringLiteral("emojiGrid"));
            TWC_TRY_COMPARE(findItem(window.get(), QStringLiteral("emojiCategories"))->property("count").toInt(), 9);
            if (!dark) {
                // Nothing picked yet: the placeholder over an empty grid.
                QCOMPARE(grid->property("count").toInt(), 0);
                QVERIFY(isShown(findItem(window.get(), QStringLiteral("noRecentEmojis"))));
                QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("emojipicker-empty")).isEmpty());
            }
            click(findItem(window.get(), QStringLiteral("emojiCategory_people")));
            QTRY_COMPARE(grid->property("count").toInt(), EmojiTables::people.size());
            QVERIFY(!findItem(window.get(), QStringLiteral("noRecentEmojis"))->isVisible());
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window.get(), QStringLiteral("emojipicker-") + lookName(dark)).isEmpty());

            // The third cell: handed out by its emoji and first in the history afterwards.
            QSignalSpy chosen(findItem(window.get(), QStringLiteral("picker")), SIGNAL(chosen(QString)));
            const auto third = EmojiTables::people.at(2).value<Emoji>();
            auto *cell = itemWithText(grid, third.unicode);
            QVERIFY(cell);
            click(cell);
            QCOMPARE(chosen.count(), 1);
            QCOMPARE(chosen.constFirst().constFirst().toString(), third.unicode);
            click(findItem(window.get(), QStringLiteral("emojiCategory_history")));
            QTRY_VERIFY(grid->property("count").toInt() >= 1);
            QVERIFY(itemWithText(grid, third.unicode));
            const auto history = QSettings().value(QStringLiteral("Editor/emojis")).toList();
            QCOMPARE(history.constFirst().value<Emoji>().shortname, third.shortname);
            TWC_VERIFY_NO_QML_WARNINGS(loader);
        }
    }

    // The tray window hosts the dialog: opened by its functions and by the account's "Set
    // status", closed by the page and by the window opening or closing.
    void testTrayDrawer()
    {
        if (!TestUtils::runOnDesktop("testTrayDrawer")) {
            return;
        }
        setUpAccount();
        auto &loader = *_engine->loader;
        auto *tray = Systray::instance();
        tray->create();
        UserModel::instance()->setCurrentUserId(0);
        auto *window = tray->trayWindow();
        QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
        tray->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *drawer = window->findChild<QObject *>(QStringLiteral("userStatusDrawer"));
        QVERIFY(drawer);
        TWC_VERIFY_NO_QML_WARNINGS(loader);

        // Opened in the message mode; "Cancel" closes the drawer and drops the page.
        QVERIFY(QMetaObject::invokeMethod(window, "openUserStatusMessageDrawer", Q_ARG(QVariant, 0)));
        TWC_TRY_VERIFY(drawer->property("opened").toBool());
        QCOMPARE(loader.warnings(), QStringList { QStringLiteral("qml: About to show dialog for user with index 0") });
        loader.clearWarnings();
        QQuickItem *page = nullptr;
        TWC_TRY_VERIFY((page = findItem(window, QStringLiteral("userStatusSelectorPage"))));
        QCOMPARE(page->property("mode").toString(), QStringLiteral("statusMessage"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(findItem(page, QStringLiteral("messageField"))), QStringLiteral("Lunch"), TestUtils::scaledMs(20000));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("userstatus-tray-drawer")).isEmpty());
        click(findItem(page, QStringLiteral("cancelButton")));
        TWC_TRY_VERIFY(!drawer->property("visible").toBool());
        TWC_TRY_VERIFY(!findItem(window, QStringLiteral("userStatusSelectorPage")));

        // "Set status" in the account's actions opens it in the state mode.
        auto *accountMenu = window->findChild<QObject *>(QStringLiteral("accountMenu"));
        click(findItem(window, QStringLiteral("currentAccountHeaderButton")));
        TWC_TRY_VERIFY(accountMenu->property("opened").toBool());
        QQuickItem *line = nullptr;
        TWC_TRY_VERIFY((line = findItem(accountMenu->property("contentItem").value<QQuickItem *>(), QStringLiteral("userLine"))));
        click(findItem(line, QStringLiteral("userLineMoreButton")));
        auto *actions = line->findChild<QObject *>(QStringLiteral("accountActionsMenu"));
        TWC_TRY_VERIFY(actions && actions->property("opened").toBool());
        auto *setStatus = actions->findChild<QQuickItem *>(QStringLiteral("setStatusEntry"));
        QVERIFY(setStatus && setStatus->isVisible());
        // The entry's own click: where the menu pops up under the pointer is the menu's affair.
        QVERIFY(QMetaObject::invokeMethod(setStatus, "clicked"));
        TWC_TRY_VERIFY(drawer->property("opened").toBool());
        TWC_TRY_VERIFY(!accountMenu->property("opened").toBool());
        loader.clearWarnings();
        TWC_TRY_VERIFY((page = findItem(window, QStringLiteral("userStatusSelectorPage"))));
        QCOMPARE(page->property("mode").toString(), QStringLiteral("setStatus"));

        // The window closing takes the dialog with it.
        tray->setIsOpen(!tray->isOpen());
        TWC_TRY_VERIFY(!drawer->property("visible").toBool());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }

    // The status as the tray window shows it: in the header under the account's name, the emoji
    // beside the message rather than over it; in the account's row of the account menu, three
    // lines (name, server, status) inside the row. Light and dark.
    void testStatusInTrayHeader()
    {
        if (!TestUtils::runOnDesktop("testStatusInTrayHeader", { .windowManager = true })) {
            return;
        }
        const QString thinking = QStringLiteral("\U0001F914");
        setUpAccount({ { QStringLiteral("status"),
            QJsonObject { { QStringLiteral("status"), QStringLiteral("away") }, { QStringLiteral("message"), QStringLiteral("Back at 3pm") },
                { QStringLiteral("icon"), thinking } } } });
        auto &loader = *_engine->loader;
        auto *tray = Systray::instance();
        tray->create();
        UserModel::instance()->setCurrentUserId(0);
        auto *window = tray->trayWindow();
        QVERIFY2(window, qPrintable(loader.warnings().join(QLatin1Char('\n'))));
        tray->showWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window));

        auto *button = findItem(window, QStringLiteral("currentAccountHeaderButton"));
        auto *emoji = findItem(button, QStringLiteral("currentAccountStatusEmoji"));
        auto *message = findItem(button, QStringLiteral("currentAccountStatusMessage"));
        QVERIFY(emoji && message);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(message), QStringLiteral("Back at 3pm"), TestUtils::scaledMs(20000));
        QCOMPARE(textOf(emoji), thinking);
        QTRY_VERIFY(isShown(emoji) && isShown(message));
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-header-status-") + lookName(dark)).isEmpty());
        }
        QVERIFY(setDarkMode(false));
        // Where the emoji's glyph ends and where the message's text begins.
        const auto glyph = emoji->mapRectToScene(QRectF(0, 0, emoji->property("contentWidth").toReal(), emoji->height()));
        const auto text = message->mapRectToScene(QRectF(message->property("leftPadding").toReal(), 0,
            message->property("contentWidth").toReal(), message->height()));
        QVERIFY2(glyph.right() < text.left(), qPrintable(QStringLiteral("emoji ends at %1, message begins at %2").arg(glyph.right()).arg(text.left())));
        const auto buttonRect = button->mapRectToScene(button->boundingRect());
        QVERIFY(buttonRect.contains(glyph) && buttonRect.contains(text));

        // The account menu: the row holds its name, server and status line.
        auto *accountMenu = window->findChild<QObject *>(QStringLiteral("accountMenu"));
        click(button);
        TWC_TRY_VERIFY(accountMenu->property("opened").toBool());
        QQuickItem *line = nullptr;
        TWC_TRY_VERIFY((line = findItem(accountMenu->property("contentItem").value<QQuickItem *>(), QStringLiteral("userLine"))));
        auto *status = findItem(line, QStringLiteral("userLineStatus"));
        QTRY_VERIFY(isShown(status));
        QCOMPARE(textOf(findItem(status, QStringLiteral("userLineStatusEmoji"))), thinking);
        QCOMPARE(textOf(findItem(status, QStringLiteral("userLineStatusMessage"))), QStringLiteral("Back at 3pm"));
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-account-menu-status-") + lookName(dark)).isEmpty());
        }
        QVERIFY(setDarkMode(false));
        // Each line gets at least the height its text needs, inside the row and the menu, one
        // below the other.
        auto *menuContent = accountMenu->property("contentItem").value<QQuickItem *>();
        const auto lineRect = line->mapRectToScene(line->boundingRect());
        const auto menuRect = menuContent->mapRectToScene(menuContent->boundingRect());
        qreal previousBottom = lineRect.top();
        for (const auto *name : { "userLineName", "userLineServer", "userLineStatus" }) {
            auto *item = findItem(line, QString::fromLatin1(name));
            const auto rect = item->mapRectToScene(item->boundingRect());
            const auto where = QStringLiteral("%1 spans %2..%3 (needs %4), the row %5..%6")
                                   .arg(QLatin1String(name))
                                   .arg(rect.top())
                                   .arg(rect.bottom())
                                   .arg(item->implicitHeight())
                                   .arg(lineRect.top())
                                   .arg(lineRect.bottom());
            QVERIFY2(rect.height() + 0.5 >= item->implicitHeight(), qPrintable(where));
            QVERIFY2(rect.top() + 0.5 >= previousBottom && rect.bottom() <= lineRect.bottom() + 0.5, qPrintable(where));
            QVERIFY2(menuRect.contains(rect), qPrintable(where));
            previousBottom = rect.bottom();
        }
        TWC_VERIFY_NO_QML_WARNINGS(loader);

        // A message set in the status dialog shows in the header once the server has it.
        QVERIFY(QMetaObject::invokeMethod(accountMenu, "close"));
        TWC_TRY_VERIFY(!accountMenu->property("visible").toBool());
        QVERIFY(QMetaObject::invokeMethod(window, "openUserStatusMessageDrawer", Q_ARG(QVariant, 0)));
        QQuickItem *page = nullptr;
        TWC_TRY_VERIFY((page = findItem(window, QStringLiteral("userStatusSelectorPage"))));
        loader.clearWarnings(); // the drawer's console line
        auto *field = findItem(page, QStringLiteral("messageField"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(field), QStringLiteral("Back at 3pm"), TestUtils::scaledMs(20000));
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keySequence(window, QKeySequence::SelectAll);
        for (const char c : QByteArrayLiteral("Away until 4")) {
            QTest::keyClick(window, c);
        }
        QTest::keyClick(window, Qt::Key_Return);
        click(findItem(page, QStringLiteral("applyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(window, QStringLiteral("userStatusSelectorPage")), TestUtils::scaledMs(20000));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(message), QStringLiteral("Away until 4"), TestUtils::scaledMs(20000));
        QCOMPARE(textOf(emoji), thinking);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-header-status-changed")).isEmpty());
        TWC_VERIFY_NO_QML_WARNINGS(loader);
    }
};

QTEST_MAIN(TestUserStatusViews)
#include "test_userstatusviews.moc"
