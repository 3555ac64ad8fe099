// The tray image provider against the test server: ids, resource icons, server images with
// their fall-backs, recolouring, and sources of no account, which must never be requested.

#include "tray/trayimageprovider.h"

#include "accounts/accountmanager.h"

#include "accountfixture.h"
#include "waiting.h"

#include <QScopeGuard>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace TWC;

namespace {

const QByteArray svgBody = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#0082c9"/></svg>)";

QImage imageOf(QQuickImageResponse *response)
{
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

} // namespace

class TestTrayImageProvider : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<TestUtils::TestServer> _foreign;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    AccountPtr _account;
    QString _base; // the account's URL

    QImage load(const QString &id, const QSize &size = QSize(32, 32))
    {
        TrayImageProvider provider;
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        if (!finished.wait(TestUtils::scaledMs(15000))) {
            qWarning() << "no image for" << id;
            return {};
        }
        return imageOf(response.get());
    }

    // Serves a text `body` as `contentType` at `path`.
    void serve(const QString &path, const QByteArray &body, const QByteArray &contentType)
    {
        TestUtils::TestServer::Fault fault;
        fault.method = "GET";
        fault.path = path;
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        fault.count = -1;
        fault.status = 200;
        fault.body = body;
        fault.headers = { { "Content-Type", contentType } };
        QVERIFY(_server->injectFault(fault));
    }

    int requestsTo(const QString &path, int mark) { return _server->requestCount("GET", path, mark); }

    // Requests after `mark` apart from the account's own connection checks.
    static int imageRequestsSince(TestUtils::TestServer &server, int mark)
    {
        int count = 0;
        const auto requests = server.recordedRequests();
        for (const auto &request : requests) {
            const bool check = request.path.contains(QLatin1String("/status.php")) || request.path.contains(QLatin1String("/ocs/"))
                || request.path.contains(QLatin1String("/remote.php/")) || request.path.contains(QLatin1String("/index.php/"));
            count += request.id > mark && !check ? 1 : 0;
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        AccountFixture::startServer(_server, _noKeychain);
        QVERIFY(_server->isRunning());
        _foreign = std::make_unique<TestUtils::TestServer>();
        QVERIFY(_foreign->isRunning());
        _account = AccountFixture::makeAccount(*_server);
        AccountManager::instance()->addAccount(_account);
        _base = _account->url().toString();
    }

    void cleanup() { QVERIFY(_server->resetFaults()); }

    void cleanupTestCase() { AccountManager::instance()->shutdown(); }

    void testIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("isNull");

        QTest::newRow("empty") << QString() << true;
        QTest::newRow("only ;") << QStringLiteral(";;") << true;
        QTest::newRow("only /") << QStringLiteral("///") << true;
        QTest::newRow("a resource with a colour") << QStringLiteral(":/client/theme/black/change.svg/#ff0000") << false;
        QTest::newRow("a missing resource ends the sources")
            << QStringLiteral(":/client/theme/missing.svg;:/client/theme/black/change.svg") << true;
        QTest::newRow("two resources, the first taken") << QStringLiteral(":/client/theme/black/edit.svg;:/client/theme/missing.svg") << false;
        QTest::newRow("a local file's icon") << QStringLiteral(":/fileicon") + QDir::tempPath() << false;
    }

    void testIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, isNull);

        const int mark = _server->requestMark();
        const QImage image = load(id);
        QCOMPARE(image.isNull(), isNull);
        if (!isNull) {
            QCOMPARE(image.size(), QSize(32, 32));
        }
        QCOMPARE(imageRequestsSince(*_server, mark), 0);
    }

    void testResourceIconIsNotRecoloured()
    {
        const QImage image = load(QStringLiteral(":/client/theme/black/edit.svg/red"), QSize(24, 24));
        QCOMPARE(image.size(), QSize(24, 24));
        // The pen's tip is drawn black, as the file has it.
        const QColor tip = image.pixelColor(6, 18);
        QCOMPARE(tip.alpha(), 255);
        QCOMPARE(tip.red(), 0);
    }

    void testServerImages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QColor>("sample"); // invalid: a null image; transparent: the fall-back resource

        const QColor fallback = Qt::transparent;
        QTest::newRow("empty body goes on") << QByteArray() << QByteArray("text/plain") << fallback;
        QTest::newRow("[] goes on") << QByteArray("[]") << QByteArray("application/json") << fallback;
        QTest::newRow("an SVG that does not load goes on")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect") << QByteArray("image/svg+xml") << fallback;
        QTest::newRow("an HTML page ends with nothing") << QByteArray("<!DOCTYPE html><html><body>Error</body></html>")
                                                        << QByteArray("text/html") << QColor();
        QTest::newRow("SVG recoloured white") << svgBody << QByteArray("image/svg+xml") << QColor(Qt::white);
        QTest::newRow("SVG with a declaration, recoloured")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + svgBody << QByteArray("image/svg+xml") << QColor(Qt::white);
    }

    void testServerImages()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QColor, sample);

        serve(QStringLiteral("/img/icon"), body, contentType);
        const int mark = _server->requestMark();
        const QImage image = load(_base + QStringLiteral("/img/icon;:/client/theme/black/edit.svg/white"), QSize(16, 16));
        QCOMPARE(requestsTo(QStringLiteral("/img/icon"), mark), 1);
        if (!sample.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), QSize(16, 16));
        if (sample == Qt::transparent) {
            // The black resource icon, not recoloured.
            QCOMPARE(image.pixelColor(4, 12).red(), 0);
            QCOMPARE(image.pixelColor(4, 12).alpha(), 255);
        } else {
            QCOMPARE(image.pixelColor(8, 8), sample);
        }
    }

    void testColourKeywordInsideTheId()
    {
        serve(QStringLiteral("/img/plain.svg"), svgBody, "image/svg+xml");
        const int mark = _server->requestMark();
        const QImage image = load(_base + QStringLiteral("/img/red/plain.svg/red"), QSize(8, 8));
        QCOMPARE(requestsTo(QStringLiteral("/img/plain.svg"), mark), 1);
        QCOMPARE(image.pixelColor(4, 4), QColor(Qt::red));
    }

    void testPngScaledIgnoringAspectWithTheAccountsLogin()
    {
        const int mark = _server->requestMark();
        const QImage image = load(_base + QStringLiteral("/apps/profile-icons/picture.png"), QSize(20, 10));
        QCOMPARE(image.size(), QSize(20, 10));
        QCOMPARE(image.pixelColor(19, 9), QColor(Qt::red));
        const auto requests = _server->recordedRequestsTo("GET", QStringLiteral("/apps/profile-icons/picture.png"));
        QVERIFY(!requests.isEmpty());
        QVERIFY(requests.last().id > mark);
        QCOMPARE(requests.last().header("Authorization"), _server->authorizationHeader());
    }

    void testForeignSources_data()
    {
        // HOST: the account's host, PORT: its port, FOREIGN: the other server's port; the
        // account's URL has the path "/base".
        QTest::addColumn<QString>("source");

        QTest::newRow("another port") << QStringLiteral("http://HOST:FOREIGN/base/thumb.png");
        QTest::newRow("a host that begins with the account's") << QStringLiteral("http://HOST.evil.example:PORT/base/thumb.png");
        QTest::newRow("the account's host as user name") << QStringLiteral("http://HOST:PORT@localhost:FOREIGN/base/thumb.png");
        QTest::newRow("a path that only begins like the account's") << QStringLiteral("http://HOST:PORT/basement/thumb.png");
        QTest::newRow("a path that climbs out") << QStringLiteral("http://HOST:PORT/base/../thumb.png");
        QTest::newRow("another scheme") << QStringLiteral("https://HOST:PORT/base/thumb.png");
    }

    void testForeignSources()
    {
        QFETCH(QString, source);

        const QUrl root(_base);
        _account->setUrl(QUrl(_base + QStringLiteral("/base")));
        const auto restore = qScopeGuard([this] { _account->setUrl(QUrl(_base)); });
        const QString id = QString(source)
                               .replace(QLatin1String("HOST"), root.host())
                               .replace(QLatin1String("FOREIGN"), QString::number(_foreign->port()))
                               .replace(QLatin1String("PORT"), QString::number(root.port()))
            + QStringLiteral(";:/client/theme/black/edit.svg");
        const int mark = _server->requestMark();
        const int foreignMark = _foreign->requestMark();
        QVERIFY(load(id).isNull());
        QCOMPARE(imageRequestsSince(*_server, mark), 0);
        QCOMPARE(imageRequestsSince(*_foreign, foreignMark), 0);
    }

    // The account that owns a source is looked up on the main thread, where accounts change,
    // and not on Qt Quick's image-loading thread: a response made there just before the main
    // thread moves the account elsewhere does not fetch with that account.
    void testOwnerLookedUpOnTheMainThread()
    {
        QThread loading;
        QObject context;
        context.moveToThread(&loading);
        loading.start();
        const int mark = _server->requestMark();
        TrayImageProvider provider;
        QQuickImageResponse *response = nullptr;
        QMetaObject::invokeMethod(
            &context,
            [&] { response = provider.requestImageResponse(_base + QStringLiteral("/apps/profile-icons/picture.png"), QSize(16, 16)); },
            Qt::BlockingQueuedConnection);
        QVERIFY(response);
        // The main thread has not been back to its events since.
        _account->setUrl(QUrl(_base + QStringLiteral("/elsewhere")));
        const auto restore = qScopeGuard([this] { _account->setUrl(QUrl(_base)); });
        bool finished = false;
        QObject receiver;
        connect(response, &QQuickImageResponse::finished, &receiver, [&finished] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, TestUtils::scaledMs(15000));
        loading.quit();
        loading.wait();
        QVERIFY(imageOf(response).isNull());
        delete response;
        QCOMPARE(imageRequestsSince(*_server, mark), 0);
    }

    void testManyAtOnceFromSeveralThreads()
    {
        constexpr int threadCount = 5;
        constexpr int perThread = 10;
        std::atomic<int> done = 0;
        std::atomic<int> good = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        std::vector<std::unique_ptr<QObject>> contexts;
        TrayImageProvider provider;
        for (int t = 0; t < threadCount; ++t) {
            threads.push_back(std::make_unique<QThread>());
            contexts.push_back(std::make_unique<QObject>());
            contexts.back()->moveToThread(threads.back().get());
            threads.back()->start();
            QMetaObject::invokeMethod(contexts.back().get(), [&, context = contexts.back().get(), t] {
                for (int i = 0; i < perThread; ++i) {
                    const QString id = (i + t) % 2 ? _base + QStringLiteral("/apps/profile-icons/picture.png") : QStringLiteral(":/client/theme/white/edit.svg");
                    QQuickImageResponse *response = provider.requestImageResponse(id, QSize(16, 16));
                    connect(response, &QQuickImageResponse::finished, context, [&, response] {
                        if (imageOf(response).size() == QSize(16, 16)) {
                            ++good;
                        }
                        delete response;
                        ++done;
                    });
                }
            });
        }
        TWC_TRY_COMPARE(done.load(), threadCount * perThread);
        QCOMPARE(good.load(), threadCount * perThread);
        for (auto &thread : threads) {
            thread->quit();
            thread->wait();
        }
    }
};

QTEST_MAIN(TestTrayImageProvider)
#include "test_trayimageprovider.moc"
