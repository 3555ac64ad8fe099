// The profile card menu against the server's hovercard endpoint: entries in the server's
// order, icons that arrive later, and links opened in the browser.

#include "tray/profilepagemenu.h"

#include "accountfixture.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QMenu>
#include <QTest>

using namespace TWC;

// Each test builds its own ProfilePageMenu for a user on the shared test server.
class TestProfilePageMenu : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

    // Each call makes a fresh account on the test server, with a fixed server version.
    AccountPtr account() const
    {
        auto account = AccountFixture::makeAccount(*_server);
        account->setServerVersion(QStringLiteral("31.0.4"));
        return account;
    }

private slots:
    void initTestCase()
    {
        // Fills both the server and the keychain replacement for the whole test case.
        AccountFixture::startServer(_server, _noKeychain);
        QVERIFY(_server->isRunning());
    }

    void entriesAndIcons()
    {
        const QString base = _server->url().toString();
        // Builds one hovercard entry whose icon is served by the test server.
        auto action = [&base](const QString &title, const QString &icon, const QString &link) {
            return QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("icon"), base + QStringLiteral("/apps/profile-icons/") + icon },
                { QStringLiteral("hyperlink"), link }, { QStringLiteral("appId"), QStringLiteral("core") } };
        };
        // Three entries in a set order, which the menu must keep.
        QVERIFY(_server->setHovercard(QStringLiteral("bob"),
            QJsonArray { action(QStringLiteral("View profile"), QStringLiteral("plain.svg"), base + QStringLiteral("/u/bob")),
                action(QStringLiteral("Chat"), QStringLiteral("plain.svg"), base + QStringLiteral("/apps/kalvet/bob")),
                action(QStringLiteral("Mail"), QStringLiteral("plain.svg"), base + QStringLiteral("/apps/mail/bob")) }));

        ProfilePageMenu page(account(), QStringLiteral("bob"));
        QMenu *menu = page.menu();
        // The entries come from an asynchronous request, so the count is waited for.
        TWC_TRY_COMPARE(menu->actions().size(), 3);
        QStringList titles;
        for (const auto *entry : menu->actions()) {
            titles.append(entry->text());
        }
        QCOMPARE(titles, (QStringList { QStringLiteral("View profile"), QStringLiteral("Chat"), QStringLiteral("Mail") }));
        for (int i = 0; i < 3; ++i) {
            // Icons are fetched after the entries appear, so each one is waited for.
            TWC_TRY_VERIFY2(!menu->actions().at(i)->icon().isNull(), qPrintable(titles.at(i)));
        }

        // An icon index beyond the entries changes nothing.
        auto *connector = page.findChild<OcsProfileConnector *>();
        QVERIFY(connector);
        const qint64 before = menu->actions().at(2)->icon().cacheKey();
        // Index 7 is beyond the three entries; the menu size and the last icon's cache key must
        // stay the same.
        emit connector->iconLoaded(7);
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(menu->actions().at(2)->icon().cacheKey(), before);

        TestUtils::UrlRecorder recorder;
        // http links go to the recorder's "open" slot instead of a browser. The handler is removed
        // right after the trigger.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        menu->actions().at(1)->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Triggering the second entry opens exactly its own hyperlink.
        QCOMPARE(recorder.urls, QList<QUrl> { QUrl(base + QStringLiteral("/apps/kalvet/bob")) });
    }

    // A user without a hovercard leaves the menu empty.
    void unknownUser()
    {
        ProfilePageMenu page(account(), QStringLiteral("nobody"));
        // Waits until the server has recorded the single hovercard request, which it answered with
        // 404.
        TWC_TRY_COMPARE(
            _server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/nobody")).size(), 1);
        QCOMPARE(_server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/nobody")).first().status, 404);
        // Lets the 404 reply be handled before the menu is checked.
        QCoreApplication::processEvents();
        QVERIFY(page.menu()->actions().isEmpty());
    }
};

// A full application object, since QMenu and its icons need one.
QTEST_MAIN(TestProfilePageMenu)
#include "test_profilepagemenu.moc"
