// Avatar images for QML: fallbacks, avatars of listed accounts, avatars fetched from an
// account's own server, and requests from the image thread while accounts come and go.

#include "tray/imageprovider.h"
#include "tray/imageresponse.h"
#include "tray/usermodel.h"

#include "accountfixture.h"
#include "tempfolder.h"
#include "waiting.h"

#include "accounts/accountmanager.h"

#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace TWC;

namespace {

// The image a response ends with; a null image when it never finished.
QImage answer(const QString &id, const QSize &requestedSize = {})
{
    // A fresh provider for each call. The response is owned here and destroyed on return,
    // whichever way the call ends.
    ImageProvider provider;
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, requestedSize));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(TestUtils::scaledMs(30000))) {
        // Unlike a null image, this lets a test tell "never finished" apart from "finished without
        // an image".
        return QImage(1, 1, QImage::Format_Mono); // a marker no answer gives
    }
    // The texture factory is taken over and freed here. A response without one yields a null
    // image.
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

// The avatar requests for a user the server took (either of its avatar paths).
QList<TestUtils::TestServer::RecordedRequest> avatarRequests(TestUtils::TestServer &server, const QString &user)
{
    QList<TestUtils::TestServer::RecordedRequest> found;
    // The prefix "/" takes every recorded GET. The user name is followed by a slash, so a longer
    // name starting the same way does not match.
    for (const auto &request : server.recordedRequests("GET", QStringLiteral("/"))) {
        if (request.path.startsWith(QStringLiteral("/remote.php/dav/avatars/") + user + QLatin1Char('/'))
            || request.path.startsWith(QStringLiteral("/index.php/avatar/") + user + QLatin1Char('/'))) {
            found.append(request);
        }
    }
    return found;
}

} // namespace

// Accounts are registered with the global AccountManager, so cleanup() removes them after each
// test.
class TestAvatars : public QObject
{
    Q_OBJECT

private:
    TestUtils::TempFolder _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

    // Gives the account the id `id`, which image ids use to name it, and registers it with
    // AccountManager.
    AccountState *addAccount(TestUtils::TestServer &server, int id)
    {
        auto account = AccountFixture::makeAccount(server);
        account->setId(QString::number(id));
        return AccountManager::instance()->addAccount(account);
    }

private slots:
    void initTestCase()
    {
        // The configuration goes to the temporary folder before any account or model is made, and
        // the keychain is replaced before the server and accounts exist.
        QVERIFY(_home.holdConfiguration());
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.clientsideencryption.warning=false"));
        // Avatars are asked for bob: the accounts (alice) fetch their own now and then.
        QStandardPaths::setTestModeEnabled(true);
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        _server = std::make_unique<TestUtils::TestServer>(QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(_server->isRunning());
        // The user model is created once, before any test adds accounts.
        UserModel::instance();
    }

    void cleanup()
    {
        // Takes a copy of the list first, since deleting changes it. Each test then starts with no
        // accounts.
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

    void fallbacks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QRgb>("colour");
        // The requested size does not matter: both rows expect a 128×128 image.
        QTest::newRow("white, any size") << QStringLiteral("fallbackWhite") << QSize(32, 32) << qRgb(255, 255, 255);
        QTest::newRow("black, no size") << QStringLiteral("fallbackBlack") << QSize() << qRgb(0, 0, 0);
    }

    void fallbacks()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QRgb, colour);
        const QImage image = answer(id, requested);
        QCOMPARE(image.size(), QSize(128, 128));
        // The head of the silhouette, and a transparent corner.
        QCOMPARE(image.pixelColor(64, 40).rgb(), colour);
        // The sampled point lies on the silhouette and must be fully opaque.
        QCOMPARE(image.pixelColor(64, 40).alpha(), 255);
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
    }

    void accountAvatars()
    {
        // Id 3, so the image id "3" names this account.
        auto *state = addAccount(*_server, 3);
        QImage square(40, 40, QImage::Format_ARGB32);
        square.fill(Qt::red);
        state->account()->setAvatar(square);
        const QImage image = answer(QStringLiteral("3"));
        QCOMPARE(image.size(), QSize(40, 40));
        // Cut to a circle: the middle is the avatar, a corner is gone.
        QCOMPARE(image.pixelColor(20, 20).rgb(), qRgb(255, 0, 0));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // No account has id 4, and an id that is not a number finds none; both give a null image.
        QVERIFY(answer(QStringLiteral("4")).isNull());
        QVERIFY(answer(QStringLiteral("not a number")).isNull());
    }

    void serverAvatars_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<int>("askedSize");
        QTest::addColumn<bool>("found");
        // With no size the server is asked for 64 pixels, a 32×32 request asks for 32, and an
        // unknown user gets no image even though a request is still made.
        QTest::newRow("default size") << QStringLiteral("bob") << QSize() << 64 << true;
        QTest::newRow("width 32") << QStringLiteral("bob") << QSize(32, 32) << 32 << true;
        QTest::newRow("unknown user") << QStringLiteral("nobody") << QSize() << 64 << false;
    }

    void serverAvatars()
    {
        QFETCH(QString, user);
        QFETCH(QSize, requested);
        QFETCH(int, askedSize);
        QFETCH(bool, found);
        addAccount(*_server, 1);
        QVERIFY(_server->clearRecordedRequests());
        // The id names the user to show and, after "local-account:", the id of the account whose
        // server is asked.
        const QImage image = answer(QStringLiteral("user-id=%1/local-account:1").arg(user), requested);
        QCOMPARE(image.isNull(), !found);
        const auto requests = avatarRequests(*_server, user);
        QVERIFY(!requests.isEmpty());
        for (const auto &request : requests) {
            // Both avatar URL forms end in the user and the size, with or without ".png".
            QVERIFY2(request.path.endsWith(QStringLiteral("/%1/%2.png").arg(user).arg(askedSize))
                    || request.path.endsWith(QStringLiteral("/%1/%2").arg(user).arg(askedSize)),
                qPrintable(request.path));
        }
    }

    // The id names the account by its id; an unknown one answers at once with no image.
    void serverAvatarOfUnknownAccount()
    {
        addAccount(*_server, 1);
        QVERIFY(_server->clearRecordedRequests());
        QVERIFY(answer(QStringLiteral("user-id=bob/local-account:9")).isNull());
        // A display name in place of the account id also finds no account.
        QVERIFY(answer(QStringLiteral("user-id=bob/local-account:") + AccountManager::instance()->accounts().first()->account()->displayName()).isNull());
        // Neither unknown account makes any request.
        QCOMPARE(avatarRequests(*_server, QStringLiteral("bob")).size(), 0);
    }

    void eachAccountAsksItsOwnServer()
    {
        // A second server, so each account's requests can be told apart by where they land.
        TestUtils::TestServer second({ QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(second.isRunning());
        addAccount(*_server, 1);
        addAccount(second, 2);
        QVERIFY(_server->clearRecordedRequests());
        // Account 2 asks only the second server, once.
        QVERIFY(!answer(QStringLiteral("user-id=bob/local-account:2")).isNull());
        QCOMPARE(avatarRequests(*_server, QStringLiteral("bob")).size(), 0);
        QCOMPARE(avatarRequests(second, QStringLiteral("bob")).size(), 1);
        // Account 1 then asks only the first server, and the second server's count stays at one.
        QVERIFY(!answer(QStringLiteral("user-id=bob/local-account:1")).isNull());
        QCOMPARE(avatarRequests(*_server, QStringLiteral("bob")).size(), 1);
        QCOMPARE(avatarRequests(second, QStringLiteral("bob")).size(), 1);
    }

    // As Qt Quick does: responses made on another thread, some dropped before they end, while
    // the accounts change on the main thread. Every kept response finishes.
    void requestsFromTheImageThread()
    {
        // Atomic because the worker thread writes these and the main thread reads them.
        std::atomic<int> finished { 0 };
        std::atomic<bool> done { false };
        constexpr int kept = 200;
        QThread worker;
        QObject context;
        // Moving the context to the worker makes invokeMethod run the lambda on that thread.
        context.moveToThread(&worker);
        worker.start();
        QMetaObject::invokeMethod(&context, [&] {
            ImageProvider provider;
            std::vector<std::unique_ptr<QQuickImageResponse>> responses;
            for (int i = 0; i < kept; ++i) {
                // Ids 0 to 4 name accounts that the main thread keeps adding and deleting, so some
                // requests find their account and some do not.
                std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(QString::number(i % 5), {}));
                QObject::connect(response.get(), &QQuickImageResponse::finished, [&finished] { ++finished; });
                responses.push_back(std::move(response));
                // One dropped at once, as a cancelled image.
                delete provider.requestImageResponse(QString::number(i % 5), {});
            }
            // Waits on the worker thread until every kept response has finished; only then is done
            // set.
            TWC_TRY_COMPARE(finished.load(), kept);
            done = true;
        });
        // The main thread adds accounts while there are fewer than four and deletes the first one
        // otherwise. It stops once the worker is done or after 2000 rounds, and processes events
        // each round so queued work runs.
        for (int round = 0; !done && round < 2000; ++round) {
            if (AccountManager::instance()->accounts().size() < 4) {
                auto *state = addAccount(*_server, round % 5);
                QImage square(8, 8, QImage::Format_ARGB32);
                square.fill(Qt::blue);
                state->account()->setAvatar(square);
            } else {
                AccountManager::instance()->deleteAccount(AccountManager::instance()->accounts().first().data());
            }
            QCoreApplication::processEvents();
        }
        TWC_TRY_VERIFY(done.load());
        // The worker is stopped only after done, so the kept responses are destroyed on the thread
        // that made them.
        worker.quit();
        worker.wait();
        QCOMPARE(finished.load(), kept);
    }
};

QTEST_MAIN(TestAvatars)
#include "test_avatars.moc"
