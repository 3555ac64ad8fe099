// Profile hovercards against the test server: the actions and their defaults, the icons as
// they arrive (SVG only, 16 pixels, or 32 above a device-pixel ratio of 1, cached for the next
// fetch), an icon of another origin fetched without credentials, a late icon of an earlier
// hovercard, old servers, and the user id as one path segment. The whole test runs at a
// device-pixel ratio of 2; the icons are also checked in a process of their own at a ratio of
// 1 (TWC_TEST_DEVICE_PIXEL_RATIO, see CMakeLists.txt).

#include "servertestcase.h"
#include "waiting.h"

#include "config/theme.h"
#include "logcapture.h"
#include "services/ocsprofileconnector.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// The display's device-pixel ratio this process runs at.
int devicePixelRatio = 2;

// The user id is appended to this prefix as a single path segment.
const QString hovercardPrefix = QStringLiteral("/ocs/v2.php/hovercard/v1/");
// recordedRequestsTo matches on the path only, so requests that differ only in their tag query
// count together.
const QString iconPrefix = QStringLiteral("/apps/profile-icons/");

// Each empty argument leaves its key out. This lets tests check the connector's defaults "No
// title", "no-icon" and "no-link".
QJsonObject action(const QString &title, const QString &icon, const QString &link = {})
{
    QJsonObject object;
    if (!title.isEmpty()) {
        object.insert(QStringLiteral("title"), title);
    }
    if (!icon.isEmpty()) {
        object.insert(QStringLiteral("icon"), icon);
    }
    if (!link.isEmpty()) {
        object.insert(QStringLiteral("hyperlink"), link);
    }
    return object;
}

} // namespace

class TestOcsProfileConnector : public ServerTestCase
{
    Q_OBJECT

    // The icon URL on a server; `tag` keeps the pixmap cache keys of the tests apart.
    QString iconUrl(const TestServer &server, const QString &name, const QString &tag)
    {
        return server.url().toString() + iconPrefix + name + QStringLiteral("?tag=") + tag;
    }

    // Sets a server version new enough for hovercards before the connector is built;
    // testRefusedRequests shows that versions below 23 are refused.
    std::unique_ptr<OcsProfileConnector> makeConnector()
    {
        _account->setServerVersion(QStringLiteral("31.0.4"));
        return std::make_unique<OcsProfileConnector>(_account);
    }

    // Counts the GET requests for one icon file, whatever its tag.
    int iconRequests(TestServer &server, const QString &name)
    {
        return server.recordedRequestsTo("GET", iconPrefix + name).size();
    }

private slots:
    void testActionsAndIcons()
    {
        // Precondition: the theme must see the scale factor set in main, otherwise the icon size
        // check below would not apply.
        QCOMPARE(Theme::isHidpi(), devicePixelRatio > 1);
        // Six entries. The empty object stays as an action with every default, and the string is
        // dropped, which leaves five actions with Mail at index 2.
        const QJsonArray actions {
            action(QStringLiteral("Call"), iconUrl(*_server, QStringLiteral("plain.svg"), QStringLiteral("a")),
                QStringLiteral("https://example.org/call/anna")),
            QJsonObject {},
            QStringLiteral("not an object"),
            action(QStringLiteral("Mail"), iconUrl(*_server, QStringLiteral("declared.svg"), QStringLiteral("a"))),
            action(QStringLiteral("Photo"), iconUrl(*_server, QStringLiteral("picture.png"), QStringLiteral("a"))),
            action(QStringLiteral("Blank"), iconUrl(*_server, QStringLiteral("blank.svg"), QStringLiteral("a"))),
        };
        QVERIFY(_server->setHovercard(QStringLiteral("anna"), actions));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ocsprofileconnector"));
        connector->fetchHovercard(QStringLiteral("anna"));
        // hovercardFetched comes before any icon, so every icon is still null at this point. Icons
        // arrive later through iconLoaded.
        QVERIFY(fetched.wait(TestUtils::userWaitMs));

        const auto &hovercard = connector->hovercard();
        QCOMPARE(hovercard.actions.size(), std::size_t(5));
        QCOMPARE(hovercard.actions[0].title, QStringLiteral("Call"));
        QCOMPARE(hovercard.actions[0].link, QUrl(QStringLiteral("https://example.org/call/anna")));
        QCOMPARE(hovercard.actions[1].title, QStringLiteral("No title"));
        QCOMPARE(hovercard.actions[1].iconUrl, QUrl(QStringLiteral("no-icon")));
        QCOMPARE(hovercard.actions[1].link, QUrl(QStringLiteral("no-link")));
        QCOMPARE(hovercard.actions[2].title, QStringLiteral("Mail"));
        for (const auto &entry : hovercard.actions) {
            QVERIFY(entry.icon.isNull());
        }

        // Only the SVG that begins with "<svg" becomes an icon; the declaration-prefixed one,
        // the blank-prefixed one and the PNG are refused.
        QVERIFY(loaded.wait(TestUtils::userWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Could not load Svg icon from data")), 3, TestUtils::scaledMs(15000));
        // iconLoaded carries the index of the action whose icon arrived. Here only index 0, the
        // plain SVG, loads.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<std::size_t>(), std::size_t(0));
        // At a ratio of 2 this is 32 by 32; at a ratio of 1 it is 16 by 16.
        QCOMPARE(connector->hovercard().actions[0].icon.size(), QSize(16, 16) * devicePixelRatio);
        for (std::size_t i = 1; i < connector->hovercard().actions.size(); ++i) {
            QVERIFY(connector->hovercard().actions[i].icon.isNull());
        }
        // Refused icons are requested too, each exactly once.
        QCOMPARE(iconRequests(*_server, QStringLiteral("plain.svg")), 1);
        QCOMPARE(iconRequests(*_server, QStringLiteral("picture.png")), 1);

        // A second fetch finds the loaded icon cached when the hovercard arrives, and fetches
        // every icon again all the same.
        bool cachedOnArrival = false;
        // Connected only for the second fetch. It records, at the moment the hovercard arrives,
        // whether action 0 already has its icon from the pixmap cache, keyed by the same URL with
        // tag "a".
        connect(connector.get(), &OcsProfileConnector::hovercardFetched, this,
            [&] { cachedOnArrival = !connector->hovercard().actions[0].icon.isNull(); });
        loaded.clear();
        connector->fetchHovercard(QStringLiteral("anna"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QVERIFY(cachedOnArrival);
        QVERIFY(connector->hovercard().actions[2].icon.isNull());
        QVERIFY(loaded.wait(TestUtils::userWaitMs));
        QCOMPARE(loaded.first().first().value<std::size_t>(), std::size_t(0));
        // Despite the cache hit, plain.svg is requested a second time.
        QTRY_COMPARE_WITH_TIMEOUT(iconRequests(*_server, QStringLiteral("plain.svg")), 2, TestUtils::scaledMs(15000));
    }

    void testIconOfAnotherOriginGoesWithoutCredentials()
    {
        // A second server on another origin; it must never see the account's credentials.
        TestServer other;
        QVERIFY2(other.isRunning(), qPrintable(other.errorString()));
        QVERIFY(_server->setHovercard(QStringLiteral("anna"),
            QJsonArray { action(QStringLiteral("Own"), iconUrl(*_server, QStringLiteral("plain.svg"), QStringLiteral("b"))),
                action(QStringLiteral("Other"), iconUrl(other, QStringLiteral("plain.svg"), QStringLiteral("b"))) }));
        auto connector = makeConnector();
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        connector->fetchHovercard(QStringLiteral("anna"));
        // Both icons load, including the one from the other origin.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, TestUtils::scaledMs(15000));
        QVERIFY(!connector->hovercard().actions[1].icon.isNull());

        const auto foreign = other.recordedRequestsTo("GET", iconPrefix + QStringLiteral("plain.svg"));
        QCOMPARE(foreign.size(), 1);
        QVERIFY(!foreign.first().hasHeader("Authorization"));
        QVERIFY(!foreign.first().hasHeader("Cookie"));
        const auto own = _server->recordedRequestsTo("GET", iconPrefix + QStringLiteral("plain.svg"));
        QCOMPARE(own.size(), 1);
        // The account's own server still gets the Authorization header.
        QVERIFY(own.first().hasHeader("Authorization"));
    }

    void testLateIconOfEarlierHovercardIsDropped()
    {
        QVERIFY(_server->setHovercard(QStringLiteral("anna"),
            QJsonArray { action(QStringLiteral("Slow"), iconUrl(*_server, QStringLiteral("plain.svg"), QStringLiteral("c"))) }));
        QVERIFY(_server->setHovercard(QStringLiteral("ben"),
            QJsonArray { action(QStringLiteral("Refused"), iconUrl(*_server, QStringLiteral("picture.png"), QStringLiteral("c"))) }));
        // Delays anna's icon by 1.5 s, so ben's hovercard replaces anna's before that icon
        // arrives.
        QVERIFY(_server->injectDelay("GET", iconPrefix + QStringLiteral("plain.svg"), 1500));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ocsprofileconnector"), true);
        connector->fetchHovercard(QStringLiteral("anna"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        // Ben's only icon is a PNG, which is refused. As a result, any iconLoaded in this test can
        // only come from the late icon.
        connector->fetchHovercard(QStringLiteral("ben"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QCOMPARE(connector->hovercard().actions[0].title, QStringLiteral("Refused"));

        // The slow icon arrives after the second hovercard replaced the first.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Dropping an icon of an earlier hovercard")) || !loaded.isEmpty(), TestUtils::scaledMs(15000));
        QCOMPARE(loaded.size(), 0);
        QVERIFY(connector->hovercard().actions[0].icon.isNull());
    }

    // Each row must be refused before anything is sent: a version below 23, a user id containing a
    // slash, "..", or an empty id.
    void testRefusedRequests_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("userId");
        QTest::newRow("server older than 23") << QStringLiteral("22.2.9") << QStringLiteral("anna");
        QTest::newRow("user id with a slash") << QStringLiteral("31.0.4") << QStringLiteral("anna/../alice");
        QTest::newRow("user id ..") << QStringLiteral("31.0.4") << QStringLiteral("..");
        QTest::newRow("empty user id") << QStringLiteral("31.0.4") << QString();
    }

    void testRefusedRequests()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, userId);
        OcsProfileConnector connector(_account);
        _account->setServerVersion(serverVersion);
        QSignalSpy errors(&connector, &OcsProfileConnector::error);
        const int mark = _server->requestMark();
        connector.fetchHovercard(userId);
        // The error is emitted synchronously inside fetchHovercard, so no wait is needed. The
        // prefix "/" with an empty method counts every request since the mark.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(_server->requestCount("", QStringLiteral("/"), mark, TestServer::PathMatch::Prefix), 0);
    }

    void testUserIdIsOneEncodedSegment()
    {
        // Contains a space, #, ?, %41, & and non-ASCII text. Each must be percent-encoded so the
        // id stays one path segment and never starts a query or fragment.
        const QString userId = QStringLiteral("anna maria#1?x=%41&ü");
        QVERIFY(_server->setHovercard(userId, QJsonArray { action(QStringLiteral("Hi"), {}) }));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        connector->fetchHovercard(userId);
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QCOMPARE(connector->hovercard().actions.size(), std::size_t(1));
        const auto requests = _server->recordedRequests("GET", hovercardPrefix);
        QCOMPARE(requests.size(), 1);
        // The server's decoded path is the prefix plus the raw id, and the query holds only
        // format=json.
        QCOMPARE(requests.first().path, hovercardPrefix + userId);
        QCOMPARE(requests.first().query, QByteArray("format=json"));
    }

    void testEmptyAndFailedReplies()
    {
        QVERIFY(_server->setHovercard(QStringLiteral("anna"), QJsonArray { action(QStringLiteral("Kept"), {}) }));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        connector->fetchHovercard(QStringLiteral("anna"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        // Replaces anna's "actions" with an object instead of an array.
        QVERIFY(_server->setHovercard(QStringLiteral("anna"), QJsonObject {}));

        // "actions" that is no array: an empty hovercard, still announced.
        connector->fetchHovercard(QStringLiteral("anna"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QVERIFY(connector->hovercard().actions.empty());

        QVERIFY(_server->setHovercard(QStringLiteral("anna"), QJsonArray { action(QStringLiteral("Kept"), {}) }));
        connector->fetchHovercard(QStringLiteral("anna"));
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.ocsprofileconnector"));
        // The server has no hovercard for "nobody". The failure is only logged: hovercardFetched
        // stays at three, and the previous one-action hovercard is kept.
        connector->fetchHovercard(QStringLiteral("nobody"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Fetching of hovercard finished with status code")), TestUtils::scaledMs(15000));
        QCOMPARE(fetched.size(), 3);
        QCOMPARE(connector->hovercard().actions.size(), std::size_t(1));
    }
};

// Reads the ratio from the environment. A missing or invalid value gives 0 and falls back to 2.
// QT_SCALE_FACTOR must be set before QApplication is constructed, and QApplication is used here
// instead of QTEST_GUILESS_MAIN.
int main(int argc, char *argv[])
{
    // The icons are drawn for the display's device-pixel ratio.
    devicePixelRatio = qEnvironmentVariableIntValue("TWC_TEST_DEVICE_PIXEL_RATIO");
    if (devicePixelRatio < 1) {
        devicePixelRatio = 2;
    }
    qputenv("QT_SCALE_FACTOR", QByteArray::number(devicePixelRatio));
    QApplication app(argc, argv);
    TestOcsProfileConnector test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ocsprofileconnector.moc"
