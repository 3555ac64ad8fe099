/*
 * Exercises the account's proxy, limit-setting and limit accessors, checking stored values, what
 * reaches the account's network access manager and how often each change signal fires.
 * accountWithManager gives an account the URL and credentials that the manager checks need,
 * ProxySpies counts every proxy signal at once, and LimitRow drives one data-driven test that
 * covers the upload and download directions alike. initTestCase switches QStandardPaths into test
 * mode before any account is created.
 */
#include "networkfixture.h"
#include "account/account.h"
#include "logcapture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

using Limit = Account::AccountNetworkTransferLimitSetting;

namespace {

// Gives the account a loopback URL and credentials; no test shown here sends a request through it.
AccountPtr accountWithManager()
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
    account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("u"), QStringLiteral("p")));
    return account;
}

// One spy per proxy signal, in the order of the setters.
struct ProxySpies
{
    explicit ProxySpies(Account *account)
        : type(account, &Account::proxyTypeChanged)
        , host(account, &Account::proxyHostNameChanged)
        , port(account, &Account::proxyPortChanged)
        , needsAuth(account, &Account::proxyNeedsAuthChanged)
        , user(account, &Account::proxyUserChanged)
        , password(account, &Account::proxyPasswordChanged)
    {
    }
    // The order matches the constructor, so an expected list such as {1,1,2,1,1,1} reads as "only
    // the port signal fired again".
    QList<int> counts() const
    {
        return { int(type.size()), int(host.size()), int(port.size()), int(needsAuth.size()), int(user.size()),
            int(password.size()) };
    }
    QSignalSpy type, host, port, needsAuth, user, password;
};

// A limit setting stored, then requested, in one direction.
struct LimitRow
{
    bool upload = true;
    // Applied before the spy is attached, so its own change signal is never counted.
    Limit stored = Limit::NoLimit;
    Limit requested = Limit::NoLimit;
    // The value the getter must return after requested has been set.
    Limit storedAfter = Limit::NoLimit;
    // Expected emissions of the direction's changed signal for the requested set only.
    int changeSignals = 1;
    // An empty string means the log is not checked for this row.
    QString logged {};
};

} // namespace

Q_DECLARE_METATYPE(LimitRow)

class TestAccountSettings : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points standard locations at test-specific folders, so accounts created here leave
    // the user's own configuration alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testProxySettingsReachTheManager()
    {
        auto account = accountWithManager();
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);

        ProxySpies spies(account.data());
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, true,
            QStringLiteral("me"), QStringLiteral("secret"));
        // All six values differ from a fresh account's, so each signal fires exactly once.
        QCOMPARE(spies.counts(), (QList<int> { 1, 1, 1, 1, 1, 1 }));
        auto proxy = account->networkAccessManager()->proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(proxy.port(), quint16(3128));
        QCOMPARE(proxy.user(), QStringLiteral("me"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));
        QVERIFY(account->proxyNeedsAuth());

        // Only what changed is applied and announced.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 8080, true,
            QStringLiteral("me"), QStringLiteral("secret"));
        QCOMPARE(spies.counts(), (QList<int> { 1, 1, 2, 1, 1, 1 }));
        QCOMPARE(account->networkAccessManager()->proxy().port(), quint16(8080));
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("proxy.example"));

        // A new type takes the stored host, port, user and password along.
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        account->setProxyType(QNetworkProxy::Socks5Proxy);
        proxy = account->networkAccessManager()->proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(proxy.port(), quint16(8080));
        QCOMPARE(proxy.user(), QStringLiteral("me"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));

        // New credentials keep the proxy.
        account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("u"), QStringLiteral("p")));
        // The whole QNetworkProxy is compared, so type, host, port and credentials must all
        // survive the credential swap.
        QCOMPARE(account->networkAccessManager()->proxy(), proxy);

        // The properties go through the setters.
        QVERIFY(account->setProperty("proxyHostName", QStringLiteral("other.example")));
        QCOMPARE(spies.host.size(), 2);
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("other.example"));
    }

    // An account restored before it has credentials has no manager yet.
    void testProxySettersWithoutManager()
    {
        auto account = Account::create();
        ProxySpies spies(account.data());
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, false,
            QStringLiteral("me"), QStringLiteral("secret"));
        // needsAuth gets no signal because false equals a fresh account's value; the others change
        // and are stored even without a manager.
        QCOMPARE(spies.counts(), (QList<int> { 1, 1, 1, 0, 1, 1 }));
        QCOMPARE(account->proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(account->proxyPort(), 3128);
    }

    void testLimitSettings_data()
    {
        QTest::addColumn<LimitRow>("row");

        // Every case is generated for both directions, with rows named like "download: auto";
        // prefix is the capitalised direction used in the expected log text.
        for (const bool upload : { true, false }) {
            const char *dir = upload ? "upload" : "download";
            const QString prefix = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
            QTest::addRow("%s: manual", dir)
                << LimitRow{.upload = upload, .requested = Limit::ManualLimit, .storedAfter = Limit::ManualLimit};
            QTest::addRow("%s: unchanged", dir) << LimitRow{.upload = upload, .stored = Limit::ManualLimit,
                .requested = Limit::ManualLimit, .storedAfter = Limit::ManualLimit, .changeSignals = 0};
            // Replaced by no limit, announced even when no limit was stored already.
            QTest::addRow("%s: auto", dir) << LimitRow{.upload = upload, .requested = Limit::AutoLimit,
                .logged = prefix
                    + " limit setting was requested to be set to the deprecated auto limit, falling back to unlimited"};
            // stored is ManualLimit and storedAfter keeps its NoLimit default, so the fallback
            // changes the value and the default single signal is expected.
            QTest::addRow("%s: legacy global", dir) << LimitRow{.upload = upload, .stored = Limit::ManualLimit,
                .requested = Limit::LegacyGlobalLimit,
                .logged = prefix
                    + " limit setting was requested to be set to the legacy global limit, falling back to unlimited"};
        }
    }

    void testLimitSettings()
    {
        QFETCH(LimitRow, row);

        auto account = Account::create();
        // The two lambdas pick the direction's setter and getter, so one test body serves both
        // directions.
        const auto set = [&](Limit value) {
            row.upload ? account->setUploadLimitSetting(value) : account->setDownloadLimitSetting(value);
        };
        const auto get = [&] { return row.upload ? account->uploadLimitSetting() : account->downloadLimitSetting(); };
        set(row.stored);
        // Created after the first set so only the requested change is counted; the "unchanged"
        // row, ManualLimit to ManualLimit, therefore expects 0.
        QSignalSpy changed(account.data(),
            row.upload ? &Account::uploadLimitSettingChanged : &Account::downloadLimitSettingChanged);
        // Started after the first set as well, so only messages from the requested change are
        // captured.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.account"));
        set(row.requested);
        QCOMPARE(get(), row.storedAfter);
        QCOMPARE(int(changed.size()), row.changeSignals);
        if (!row.logged.isEmpty()) {
            // Exactly one matching message, so a fallback warning logged twice would fail.
            QCOMPARE(log.count(row.logged), 1);
        }
        // The other direction is untouched.
        QCOMPARE(row.upload ? account->downloadLimitSetting() : account->uploadLimitSetting(), Limit::NoLimit);
    }

    void testLimits()
    {
        auto account = Account::create();
        QSignalSpy upload(account.data(), &Account::uploadLimitChanged);
        QSignalSpy download(account.data(), &Account::downloadLimitChanged);
        // Upload ends with one signal after 0, 512, 512: the first 512 changes the value, while 0
        // and the repeated 512 must emit nothing.
        account->setUploadLimit(0);
        account->setUploadLimit(512);
        account->setUploadLimit(512);
        account->setDownloadLimit(64);
        QCOMPARE(upload.size(), 1);
        QCOMPARE(download.size(), 1);
        // The unsigned literals match the getters' type, as QCOMPARE needs both sides of one type.
        QCOMPARE(account->uploadLimit(), 512u);
        QCOMPARE(account->downloadLimit(), 64u);
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAccountSettings)
#include "test_accountsettings.moc"
