#include "accounts/accountmanager.h"
#include "creds/proxyauthhandler.h"

#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/keychainseam.h"

#include "authproxy.h"
#include "keyring.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "networkfixture.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace TWC;

namespace {

const QString proxyUser = QStringLiteral("proxy-user");
const QString proxyPassword = QStringLiteral("proxy-secret-7f3a");

// An account of the server made the way the program makes one (so its requests for proxy
// credentials reach the handler), whose access manager goes through `proxy` without a login:
// a proxy the system chose, not one configured for the account.
AccountPtr proxiedAccount(TestUtils::TestServer &server, const TestUtils::AuthProxy &proxy)
{
    auto account = AccountManager::createAccount();
    account->setUrl(server.url());
    account->setDavUser(server.user());
    account->setCredentials(new NetworkFixture::PasswordCredentials(server.user(), server.password()));
    account->networkAccessManager()->setProxy(proxy.proxy());
    return account;
}

QNetworkReply *getStatus(const AccountPtr &account, TestUtils::TestServer &server)
{
    QUrl url = server.url();
    url.setPath(QStringLiteral("/status.php"));
    return account->sendRawRequest("GET", url);
}

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString proxyKey(const TestUtils::AuthProxy &proxy)
{
    return QStringLiteral("127.0.0.1:") + QString::number(proxy.port());
}

QByteArray settingsBytes()
{
    QFile file(ConfigFile().configFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString storedUserName(const QString &key)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Proxy/Credentials/") + key + QStringLiteral("/username")).toString();
}

// The keychain entry of a proxy's password, read or written as the handler does.
QString keychainPassword(const QString &key)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key + QStringLiteral("/password"));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError ? job.textData() : QString();
}

bool writeKeychainPassword(const QString &key, const QString &password)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key + QStringLiteral("/password"));
    job.setTextData(password);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error() == QKeychain::NoError;
}

// Counts the handler's keychain jobs; outside a keyring child every job fails as without a
// keychain (reads find nothing), inside one they reach the real keychain.
struct KeychainCounter
{
    int reads = 0;
    int writes = 0;

    KeychainCounter()
    {
        const bool real = !TestUtils::keyringHome().isEmpty();
        KeychainSeam::setHook([this, real](KeychainSeam::Operation operation, const QString &) {
            if (operation == KeychainSeam::Operation::Read) {
                ++reads;
            } else if (operation == KeychainSeam::Operation::Write) {
                ++writes;
            }
            if (real) {
                return KeychainSeam::Fault{};
            }
            return operation == KeychainSeam::Operation::Read
                ? KeychainSeam::Fault{QKeychain::EntryNotFound, QStringLiteral("no such entry")}
                : KeychainSeam::Fault{QKeychain::AccessDenied, QStringLiteral("no keychain in this test")};
        });
    }
    ~KeychainCounter() { KeychainSeam::setHook({}); }
};

// Answers the proxy dialog through its widgets: types the login, or cancels.
void answerDialog(QWidget *window, const QString &user, const QString &password, const QString &screenshot = {})
{
    auto *dialog = qobject_cast<QDialog *>(window);
    QVERIFY(dialog);
    auto *userEdit = dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
    auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(userEdit && passwordEdit && buttons);
    // Every question starts empty, whatever was typed the time before.
    QCOMPARE(userEdit->text(), QString());
    QCOMPARE(passwordEdit->text(), QString());
    if (user.isEmpty()) {
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        return;
    }
    QTest::keyClicks(userEdit, user);
    QTest::keyClicks(passwordEdit, password);
    QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
    if (!screenshot.isEmpty()) {
        QDir().mkpath(QStringLiteral(TWC_GALLERY_OUTPUT));
        QVERIFY(dialog->grab().save(QDir(QStringLiteral(TWC_GALLERY_OUTPUT)).filePath(screenshot)));
    }
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

} // namespace

// The handler against a real proxy that asks for authentication in front of the test server.
// It is one per process, and its memory belongs to one proxy at a time: every test starts a
// proxy of its own (a new port, so a new proxy key).
class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestUtils::TestServer> _server;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString home = TestUtils::keyringHome().isEmpty() ? _home.path() : TestUtils::keyringHome();
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
        _server = std::make_unique<TestUtils::TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    // Two accounts behind one proxy ask at the same time: one dialog answers both, the user
    // name goes to the settings and the password nowhere but the keychain and the proxy.
    void testTwoManagersShareOneAnswer()
    {
        TestUtils::AuthProxy proxy(_server->port(), proxyUser, proxyPassword);
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));
        KeychainCounter keychain;
        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

        TestUtils::ModalDriver driver([&log](QWidget *window) {
            // Answer only once the second request waits for the same dialog. That request
            // waits inside whatever loop runs when it arrives, so the answer must come from
            // the event loop, not from a wait in here.
            auto *poll = new QTimer(window);
            QObject::connect(poll, &QTimer::timeout, window, [&log, window, poll] {
                if (log.count(QStringLiteral("Proxy auth required for")) >= 2) {
                    poll->stop();
                    answerDialog(window, proxyUser, proxyPassword, QStringLiteral("proxyauthhandler-filled.png"));
                }
            });
            poll->start(20);
        });

        const auto first = proxiedAccount(*_server, proxy);
        const auto second = proxiedAccount(*_server, proxy);
        QVERIFY(first->networkAccessManager() != second->networkAccessManager());
        std::unique_ptr<QNetworkReply> a(getStatus(first, *_server));
        std::unique_ptr<QNetworkReply> b(getStatus(second, *_server));
        TWC_TRY_VERIFY(a->isFinished() && b->isFinished());

        QCOMPARE(a->error(), QNetworkReply::NoError);
        QCOMPARE(b->error(), QNetworkReply::NoError);
        QCOMPARE(statusOf(a.get()), 200);
        QCOMPARE(statusOf(b.get()), 200);
        QCOMPARE(driver.shown(), 1);

        const auto events = proxy.events();
        int refused = 0;
        int passed = 0;
        for (const auto &event : events) {
            if (event.accepted) {
                ++passed;
                QCOMPARE(event.user, proxyUser);
            } else {
                ++refused;
                QCOMPARE(event.status, 407);
                QCOMPARE(event.user, QString());
            }
        }
        QCOMPARE(passed, 2);
        QCOMPARE(refused, 2);

        // Nothing stored: the keychain is not read. The answer is stored (each waiting request
        // stores what it got); a failed write is logged and the answer used all the same.
        QCOMPARE(keychain.reads, 0);
        QVERIFY(keychain.writes >= 1);
        QCOMPARE(log.count(QStringLiteral("WritePasswordJob failed with")), keychain.writes);
        QCOMPARE(storedUserName(proxyKey(proxy)), proxyUser);
        QVERIFY(!settingsBytes().contains(proxyPassword.toUtf8()));
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(proxyPassword), qPrintable(message));
        }

        // The managers hold the answer now: later requests need no question.
        std::unique_ptr<QNetworkReply> again(getStatus(first, *_server));
        TWC_TRY_VERIFY(again->isFinished());
        QCOMPARE(statusOf(again.get()), 200);
        QCOMPARE(driver.shown(), 1);
    }

    // A proxy configured in the settings or on the account brings its own login: the handler
    // answers nothing and asks nobody, and the request fails at the proxy.
    void testConfiguredProxyGetsNoAnswer_data()
    {
        QTest::addColumn<int>("globalType");
        QTest::addColumn<int>("accountType");
        QTest::newRow("HTTP proxy in the settings") << int(QNetworkProxy::HttpProxy) << int(QNetworkProxy::NoProxy);
        QTest::newRow("SOCKS5 proxy in the settings") << int(QNetworkProxy::Socks5Proxy) << int(QNetworkProxy::NoProxy);
        QTest::newRow("HTTP proxy of the account") << int(QNetworkProxy::DefaultProxy) << int(QNetworkProxy::HttpProxy);
    }

    void testConfiguredProxyGetsNoAnswer()
    {
        QFETCH(int, globalType);
        QFETCH(int, accountType);
        TestUtils::AuthProxy proxy(_server->port(), proxyUser, proxyPassword);
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));
        KeychainCounter keychain;
        TestUtils::ModalDriver driver([](QWidget *window) { answerDialog(window, proxyUser, proxyPassword); });

        ConfigFile().setProxyType(globalType, QStringLiteral("127.0.0.1"), proxy.port());
        const auto restore = qScopeGuard([] { ConfigFile().setProxyType(QNetworkProxy::DefaultProxy); });
        const auto account = proxiedAccount(*_server, proxy);
        if (accountType != QNetworkProxy::NoProxy) {
            account->setProxySettings(QNetworkProxy::ProxyType(accountType), QStringLiteral("127.0.0.1"), proxy.port(),
                false, QString(), QString());
        }

        std::unique_ptr<QNetworkReply> reply(getStatus(account, *_server));
        TWC_TRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(driver.shown(), 0);
        QCOMPARE(keychain.reads + keychain.writes, 0);
        const auto events = proxy.events();
        QVERIFY(!events.isEmpty());
        for (const auto &event : events) {
            QCOMPARE(event.status, 407);
            QCOMPARE(event.user, QString());
        }
    }

    // A cancelled dialog blocks that proxy: further requests are not answered and ask nobody.
    // A request naming another proxy starts afresh.
    void testCancelBlocksUntilAnotherProxy()
    {
        TestUtils::AuthProxy blocked(_server->port(), proxyUser, proxyPassword);
        TestUtils::AuthProxy other(_server->port(), proxyUser, proxyPassword);
        QVERIFY(blocked.isRunning() && other.isRunning());
        KeychainCounter keychain;
        bool cancel = true;
        TestUtils::ModalDriver driver([&cancel](QWidget *window) {
            answerDialog(window, cancel ? QString() : proxyUser, proxyPassword);
        });

        const auto account = proxiedAccount(*_server, blocked);
        std::unique_ptr<QNetworkReply> first(getStatus(account, *_server));
        TWC_TRY_VERIFY(first->isFinished());
        QCOMPARE(first->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(driver.shown(), 1);

        // Another manager behind the same proxy: still blocked, no second question.
        const auto second = proxiedAccount(*_server, blocked);
        std::unique_ptr<QNetworkReply> again(getStatus(second, *_server));
        TWC_TRY_VERIFY(again->isFinished());
        QCOMPARE(again->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(driver.shown(), 1);

        cancel = false;
        const auto third = proxiedAccount(*_server, other);
        std::unique_ptr<QNetworkReply> elsewhere(getStatus(third, *_server));
        TWC_TRY_VERIFY(elsewhere->isFinished());
        QCOMPARE(statusOf(elsewhere.get()), 200);
        QCOMPARE(driver.shown(), 2);
    }

    // With the real keychain: a stored login that the proxy refuses is dropped, and the
    // dialog asks at once without reading the keychain again; the new login replaces the
    // stored one. Later, after another proxy was named, the stored login answers without
    // any question.
    void testRefusedLoginAsksAgainWithoutKeychain()
    {
        if (!TestUtils::runInKeyring("testRefusedLoginAsksAgainWithoutKeychain")) {
            return;
        }
        TestUtils::AuthProxy proxy(_server->port(), proxyUser, proxyPassword);
        TestUtils::AuthProxy other(_server->port(), proxyUser, proxyPassword);
        QVERIFY(proxy.isRunning() && other.isRunning());
        const QString key = proxyKey(proxy);
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/Credentials/") + key + QStringLiteral("/username"), proxyUser);
        }
        QVERIFY(writeKeychainPassword(key, QStringLiteral("an-old-password")));

        KeychainCounter keychain;
        bool cancel = false;
        TestUtils::ModalDriver driver([&cancel](QWidget *window) {
            answerDialog(window, cancel ? QString() : proxyUser, proxyPassword);
        });

        const auto account = proxiedAccount(*_server, proxy);
        std::unique_ptr<QNetworkReply> reply(getStatus(account, *_server));
        TWC_TRY_VERIFY(reply->isFinished());
        QCOMPARE(statusOf(reply.get()), 200);
        QCOMPARE(driver.shown(), 1);
        QCOMPARE(keychain.reads, 1);
        QCOMPARE(keychain.writes, 1);

        const auto events = proxy.events();
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0).user, QString()); // no login yet
        QCOMPARE(events.at(1).user, proxyUser); // the stored one, refused
        QVERIFY(!events.at(1).accepted);
        QVERIFY(events.at(2).accepted); // the one typed into the dialog
        QCOMPARE(keychainPassword(key), proxyPassword);
        QVERIFY(!settingsBytes().contains(proxyPassword.toUtf8()));

        // Another proxy takes the handler's memory (cancelled here)...
        cancel = true;
        const auto elsewhere = proxiedAccount(*_server, other);
        std::unique_ptr<QNetworkReply> refused(getStatus(elsewhere, *_server));
        TWC_TRY_VERIFY(refused->isFinished());
        QCOMPARE(driver.shown(), 2);

        // ...and back at the first proxy the keychain answers for a fresh manager.
        const auto fresh = proxiedAccount(*_server, proxy);
        std::unique_ptr<QNetworkReply> later(getStatus(fresh, *_server));
        TWC_TRY_VERIFY(later->isFinished());
        QCOMPARE(statusOf(later.get()), 200);
        QCOMPARE(driver.shown(), 2);
        QCOMPARE(keychain.reads, 2);
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "test_proxyauthhandler.moc"
