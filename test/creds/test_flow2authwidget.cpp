// The browser-login widget with a real flow against the test server: the status line, the
// buttons around "Copy Link", the error banner and the result it passes on.

#include "wizard/flow2authwidget.h"

#include "config/configfile.h"
#include "flow2authfixture.h"
#include "waiting.h"
#include "widgets/wynsnackbar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace TWC;
using namespace Flow2AuthFixture;

// Each test builds its own widget and account against one TestServer that lives for the whole run;
// only the server's recorded state is reset between tests.
class TestFlow2AuthWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    // The widget's children found by object name; findChild yields null for any name the widget
    // does not have.
    struct Parts
    {
        QLabel *status;
        QPushButton *openLink;
        QPushButton *copyLink;
        wynSnackBar *snackbar;
    };

    static Parts parts(Flow2AuthWidget &widget)
    {
        return { widget.findChild<QLabel *>(QStringLiteral("statusLabel")),
            widget.findChild<QPushButton *>(QStringLiteral("openLinkButton")),
            widget.findChild<QPushButton *>(QStringLiteral("copyLinkButton")),
            widget.findChild<wynSnackBar *>(QStringLiteral("errorSnackbar")) };
    }

    // The widget's flow, with its timer frozen once its first link is there.
    static Flow2Auth *startedFlow(Flow2AuthWidget &widget)
    {
        auto flow = widget.findChild<Flow2Auth *>();
        // A missing flow is passed back as null so that the caller's QVERIFY fails instead of this
        // helper crashing.
        if (flow) {
            freezeTimer(flow);
        }
        return flow;
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        // With a 30000 ms poll interval the first countdown reads "(30)", which later checks count
        // down from.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000));
    }

    // Resetting before each test lets the exact request counts below start from zero.
    void init() { QVERIFY(_server->reset()); }

    void testCopyLinkHoldsTheButtonsForThreeTicks()
    {
        Browser browser;
        auto account = makeAccount(*_server);
        Flow2AuthWidget widget;
        const auto ui = parts(widget);
        widget.beginLogin(account.data());
        auto flow = startedFlow(widget);
        QVERIFY(flow);
        QCOMPARE(ui.status->text(), QStringLiteral("Starting authorization\u2026"));
        QVERIFY(!ui.openLink->isEnabled());
        TWC_TRY_COMPARE(ui.status->text(), QStringLiteral("Waiting for authorization\u2026 (30)"));
        QVERIFY(ui.openLink->isEnabled() && ui.copyLink->isEnabled());

        QTest::mouseClick(ui.copyLink, Qt::LeftButton);
        TWC_TRY_COMPARE(ui.status->text(), QStringLiteral("Link copied to clipboard."));
        // The new link's countdown came before the copy; the next three ticks are swallowed.
        for (int i = 0; i < 3; ++i) {
            // With the timer frozen, each tick() is one countdown step driven by hand.
            tick(flow);
            QCOMPARE(ui.status->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!ui.openLink->isEnabled() && !ui.copyLink->isEnabled());
        }
        tick(flow);
        // Swallowed ticks still count: 30 minus four ticks gives 26.
        QCOMPARE(ui.status->text(), QStringLiteral("Waiting for authorization\u2026 (26)"));
        QVERIFY(ui.openLink->isEnabled() && ui.copyLink->isEnabled());

        // A poll cancels a pending skip at once.
        QTest::mouseClick(ui.copyLink, Qt::LeftButton);
        TWC_TRY_COMPARE(ui.status->text(), QStringLiteral("Link copied to clipboard."));
        // The poll replaces the copy message at once, without waiting for a tick.
        widget.slotPollNow();
        QCOMPARE(ui.status->text(), QStringLiteral("Polling for authorization\u2026"));
        QVERIFY(!ui.openLink->isEnabled());
        // Exactly one poll, since init() cleared the server's record.
        TWC_TRY_VERIFY(_server->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2/poll")).size() == 1);
        // The comma operator ticks the flow before every check, until the countdown text is back.
        TWC_TRY_VERIFY((tick(flow), ui.status->text().startsWith(QStringLiteral("Waiting"))));
        QVERIFY(ui.openLink->isEnabled() && ui.copyLink->isEnabled());
    }

    void testResultsShownAndPassedOn()
    {
        Browser browser;
        auto account = makeAccount(*_server);
        Flow2AuthWidget widget;
        const auto ui = parts(widget);
        QSignalSpy results(&widget, &Flow2AuthWidget::authResult);
        widget.beginLogin(account.data());
        // A QPointer, so that the end of the test can see whether this flow was destroyed.
        QPointer<Flow2Auth> flow = startedFlow(widget);
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 1);

        // Only the next poll is answered as unavailable; that answer ends the flow with Error and
        // a maintenance-mode message.
        QVERIFY(_server->shapeLoginFlow(TestServer::LoginFlowRequest::Poll, TestServer::LoginFlowAnswer::Unavailable));
        widget.slotPollNow();
        QVERIFY(results.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(results.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY(!ui.snackbar->isHidden());
        QVERIFY(ui.snackbar->message().contains(QStringLiteral("maintenance mode")));
        // While the error banner shows, the status line is hidden.
        QVERIFY(ui.status->isHidden());

        // Opening the browser again hides the banner and fetches a new link.
        QTest::mouseClick(ui.openLink, Qt::LeftButton);
        QVERIFY(ui.snackbar->isHidden());
        // A second opened URL shows that a new link was fetched.
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 2);
        QVERIFY(!_server->approveLoginFlow(QStringLiteral("alice")).isEmpty());
        widget.slotPollNow();
        QVERIFY(results.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(results.last().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        // Argument 2 carries the user name and argument 3 the app password the server issued.
        QCOMPARE(results.last().at(2).toString(), QStringLiteral("alice"));
        QCOMPARE(results.last().at(3).toString(), _server->appPasswords().first().password);
        QVERIFY(ui.snackbar->isHidden());

        // Without an account the flow stops and the widget stays idle.
        widget.restartLogin();
        // QTRY_VERIFY is used because the flow may be deleted later, not within restartLogin().
        QTRY_VERIFY(!widget.findChild<Flow2Auth *>());
        QTest::mouseClick(ui.openLink, Qt::LeftButton);
        // Still only the two link requests made earlier: the click without an account sends none.
        QCOMPARE(_server->recordedRequestsTo("POST", QStringLiteral("/index.php/login/v2")).size(), 2);
        // The first flow object is destroyed, not merely detached.
        QVERIFY(!flow);
    }

    // The account goes while the login waits (removed with its re-login dialog open): the
    // buttons, a poll and the timer reach nothing and send nothing.
    void testAccountGoneFirst()
    {
        Browser browser;
        auto account = makeAccount(*_server);
        Flow2AuthWidget widget;
        const auto ui = parts(widget);
        widget.beginLogin(account.data());
        auto flow = startedFlow(widget);
        QVERIFY(flow);
        TWC_TRY_COMPARE(browser.recorder.urls.size(), 1);
        TWC_TRY_VERIFY(ui.openLink->isEnabled());

        // The QPointer becomes null once the Account object is really destroyed, which QTRY_VERIFY
        // waits for.
        QPointer<Account> gone = account.data();
        account.reset();
        QTRY_VERIFY(!gone);
        // Only requests recorded after this mark are counted below.
        const int mark = _server->requestMark();
        QTest::mouseClick(ui.openLink, Qt::LeftButton);
        QTest::mouseClick(ui.copyLink, Qt::LeftButton);
        widget.slotPollNow();
        tick(flow);
        QCoreApplication::processEvents();
        // A prefix match with an empty method counts link requests and polls of any method.
        QCOMPARE(_server->requestCount("", QStringLiteral("/index.php/login/v2"), mark, TestServer::PathMatch::Prefix), 0);
        QVERIFY(!pollTimer(flow)->isActive());
        // The browser was not opened a second time.
        QCOMPARE(browser.recorder.urls.size(), 1);
    }
};

// QTEST_MAIN provides the application object the widgets need.
QTEST_MAIN(TestFlow2AuthWidget)
#include "test_flow2authwidget.moc"
