// The tray's own QML windows on a desktop with a tray: the incoming-call notification, the two
// busy dialogs, and the file details shown inside the tray window.

#include "traywindowfixture.h"

#include "tray/trayplacement.h"

#include "desktopsession.h"
#include "folderfixture.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QDesktopServices>
#include <QPointer>
#include <QSignalSpy>

using namespace TWC;
using namespace TrayWindowFixture;

namespace {

Activity callActivity(qint64 id, const QString &server, const QString &avatar = QString())
{
    Activity call;
    call.type = Activity::NotificationType;
    call.id = id;
    call.objectType = QStringLiteral("call");
    call.subject = QStringLiteral("Ana is calling you");
    call.talkNotificationData.conversationToken = QStringLiteral("room") + QString::number(id);
    call.talkNotificationData.userAvatar = avatar;
    ActivityLink answer;
    answer.label = QStringLiteral("Answer");
    answer.verb = "WEB";
    answer.link = server + QStringLiteral("/call/room") + QString::number(id);
    ActivityLink post;
    post.label = QStringLiteral("Mark as read");
    post.verb = "POST";
    post.link = server + QStringLiteral("/ocs/v2.php/apps/testactions/read");
    call.links = { answer, post };
    return call;
}

// The call windows open now, by the type their document makes.
QList<QQuickWindow *> callWindows()
{
    QList<QQuickWindow *> found;
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && QByteArray(quick->metaObject()->className()).startsWith("CallNotificationDialog")) {
            found.append(quick);
        }
    }
    return found;
}

QQuickWindow *windowOfType(const QByteArray &type)
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (auto *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && QByteArray(quick->metaObject()->className()).startsWith(type)) {
            return quick;
        }
    }
    return nullptr;
}

} // namespace

class TestTrayDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestUtils::startOnDesktop({ { "testCallNotification", { .statusNotifier = true } },
            { "testBusyDialogs", { .statusNotifier = true } } });
    }

    // One window per call id, counted as rung only once it opened; only "WEB" links answer;
    // answering opens the link and closes the window, declining closes it; without the
    // caller's avatar the call icon takes the look's colour; the window sits where the
    // notification placement puts it.
    void testCallNotification()
    {
        if (!TestUtils::runOnDesktop("testCallNotification", { .statusNotifier = true })) {
            return;
        }
        FolderFixture::Fixture fx;
        QVERIFY(fx.isValid());
        fx.connect();
        auto *tray = Systray::instance();
        const QString server = fx.server->url().toString();
        // Before the tray has its engine no window can open: the call has not rung, and rings
        // once the engine is there.
        tray->createCallDialog(callActivity(5, server), fx.stateRef);
        QCoreApplication::processEvents();
        QCOMPARE(callWindows().size(), 0);
        Engine engine;
        tray->createCallDialog(callActivity(5, server), fx.stateRef);
        TWC_TRY_COMPARE(callWindows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(callWindows().first()));
        click(findItem(callWindows().first(), QStringLiteral("declineCallButton")));
        QTRY_COMPARE(callWindows().size(), 0);
        QVERIFY(!tray->useNormalWindow());
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");

        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            const qint64 base = dark ? 100 : 10;
            tray->createCallDialog(callActivity(base, server), fx.stateRef);
            tray->createCallDialog(callActivity(base, server), fx.stateRef);
            TWC_TRY_COMPARE(callWindows().size(), 1);
            tray->createCallDialog(callActivity(base + 1, server), fx.stateRef);
            TWC_TRY_COMPARE(callWindows().size(), 2);
            TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);

            QPointer<QQuickWindow> first = callWindows().at(0);
            QPointer<QQuickWindow> second = callWindows().at(1);
            if (first->property("subject").toString() != QStringLiteral("Ana is calling you")
                || first->property("talkNotificationData").toMap().value(QStringLiteral("conversationToken")).toString()
                    != QStringLiteral("room") + QString::number(base)) {
                std::swap(first, second);
            }
            QVERIFY(QTest::qWaitForWindowExposed(first));
            const auto expected = TrayPlacement::notificationWindowPosition(tray->placementInput(), first->width(), first->height());
            if (expected) {
                TWC_TRY_COMPARE(first->position(), *expected);
            }

            const auto answers = findItems(first->contentItem(), QStringLiteral("answerCallButton"));
            QCOMPARE(answers.size(), 2);
            QCOMPARE(std::count_if(answers.cbegin(), answers.cend(), [](QQuickItem *item) { return item->isVisible(); }), 1);
            QVERIFY(findItem(first, QStringLiteral("declineCallButton"))->isVisible());
            const QString colour = dark ? QGuiApplication::palette().color(QPalette::WindowText).name()
                                        : Theme::defaultColor().name();
            QCOMPARE(findItem(first, QStringLiteral("callIcon"))->property("source").toUrl().toString(),
                QStringLiteral("image://svgimage-custom-color/wizard-talk.svg/") + colour);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(first, QStringLiteral("tray-call-notification-") + lookName(dark)).isEmpty());

            auto *answer = *std::find_if(answers.cbegin(), answers.cend(), [](QQuickItem *item) { return item->isVisible(); });
            click(answer);
            QTRY_VERIFY(!first);
            QCOMPARE(recorder.urls.size(), 1);
            QCOMPARE(recorder.urls.takeFirst().toString(), server + QStringLiteral("/call/room") + QString::number(base));

            click(findItem(second, QStringLiteral("declineCallButton")));
            QTRY_VERIFY(!second);
            QVERIFY(recorder.urls.isEmpty());
            // An id that rang once does not ring again.
            tray->createCallDialog(callActivity(base, server), fx.stateRef);
            QCoreApplication::processEvents();
            QCOMPARE(callWindows().size(), 0);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);
    }

    // Asked twice, each busy dialog opens once; destroyed twice, the second call does nothing.
    void testBusyDialogs()
    {
        if (!TestUtils::runOnDesktop("testBusyDialogs", { .statusNotifier = true })) {
            return;
        }
        Engine engine;
        auto *tray = Systray::instance();
        struct Dialog
        {
            QByteArray type;
            std::function<void()> create;
            std::function<void()> destroy;
        };
        const QList<Dialog> dialogs {
            { "EditFileLocallyLoadingDialog", [tray] { tray->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report.odt")); },
                [tray] { tray->destroyEditFileLocallyLoadingDialog(); } },
            { "EncryptionTokenDiscoveryDialog", [tray] { tray->createEncryptionTokenDiscoveryDialog(); },
                [tray] { tray->destroyEncryptionTokenDiscoveryDialog(); } },
        };
        for (const auto &dialog : dialogs) {
            dialog.create();
            QPointer<QQuickWindow> window = windowOfType(dialog.type);
            QVERIFY2(window, dialog.type.constData());
            dialog.create();
            int open = 0;
            for (auto *w : QGuiApplication::topLevelWindows()) {
                open += QByteArray(w->metaObject()->className()).startsWith(dialog.type) ? 1 : 0;
            }
            QCOMPARE(open, 1);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // Centred on the screen.
            const QRect screen = window->screen()->geometry();
            QVERIFY(qAbs(window->x() + window->width() / 2 - screen.center().x()) <= 1);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QString::fromLatin1(dialog.type)).isEmpty());
            dialog.destroy();
            QTRY_VERIFY(!window);
            dialog.destroy();
            dialog.create();
            QVERIFY(windowOfType(dialog.type));
            dialog.destroy();
        }
        TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);
    }
};

QTEST_MAIN(TestTrayDialogs)
#include "test_traydialogs.moc"
