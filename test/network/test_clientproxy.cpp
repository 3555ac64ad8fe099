/*
 * Tests how ClientProxy turns the proxy keys of the configuration file into the application-wide
 * Qt proxy, reports its choice in one log line, tells whether the system default is in use, copies
 * and removes proxy keys, and looks up the system proxy asynchronously. init() runs before every
 * test: it deletes the settings file and resets the Qt proxy state, so no data row can see another
 * row's settings or proxy. writeSettings() writes exactly the given keys to the path ConfigFile
 * reads. Each test then calls ClientProxy and compares the global QNetworkProxy, the factory flag
 * and the captured log.
 */
#include "network/clientproxy.h"
#include "config/configfile.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "testfiles.h"

#include <QNetworkProxyFactory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace TWC;

namespace {

// Receives the answer of the asynchronous look-up.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    // One entry per delivered look-up, in arrival order; the test counts them to know when each
    // asynchronous answer has come.
    QList<QNetworkProxy> answers;
    // Thread the slot last ran on, compared with the test thread to show that the answer was
    // delivered on the receiver's thread.
    QThread *thread = nullptr;

public slots:
    void proxyLookedUp(const QNetworkProxy &proxy)
    {
        answers.append(proxy);
        thread = QThread::currentThread();
    }
};

// Path of the settings file that ConfigFile reads, so the tests write and delete the same file
// ClientProxy uses.
QString settingsPath()
{
    return ConfigFile().configFile();
}

struct ProxySettingsRow
{
    // empty: no settings file
    QVariantMap settings {};
    // Expected log message once double quotes are stripped; empty means no message may be logged
    // at all.
    QString logLine {};
    // -1: unchanged
    int type = 0;
    // Expected host and port; the defaults, empty and 0, also hold for the unchanged row because
    // init() leaves a DefaultProxy with no host.
    QString host {};
    int port = 0;
    // Expected value of QNetworkProxyFactory::usesSystemConfiguration() afterwards; init() sets it
    // to true, and in these rows only the row that changes nothing keeps it.
    bool systemConfiguration = false;
};

} // namespace

Q_DECLARE_METATYPE(ProxySettingsRow)

class TestClientProxy : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _dir;

    // Clears the file first so keys from an earlier write cannot linger, then syncs so the values
    // are on disk before ClientProxy reads them through its own ConfigFile.
    void writeSettings(const QVariantMap &values)
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.clear();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.holdConfiguration());
        // Proxy variables from the environment would otherwise feed the system look-up and change
        // what the asynchronous look-up test sees.
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("ALL_PROXY");
    }

    void init()
    {
        QFile::remove(settingsPath());
        // Resetting both the application proxy and the factory flag gives the -1 row a known state
        // to compare against.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }

    void testSetupFromSettings_data()
    {
        QTest::addColumn<ProxySettingsRow>("row");

        const QString system =
            QStringLiteral("Set proxy configuration to use the preferred system proxy for http tcp connections");
        // In these rows types map as follows: 0 or no file gives the system log line and a NoProxy
        // application proxy, 1 is SOCKS5, 2 is no proxy and 3 is HTTP.
        QTest::newRow("no settings file") << ProxySettingsRow{.logLine = system, .type = int(QNetworkProxy::NoProxy)};
        QTest::newRow("default") << ProxySettingsRow{.settings = {{"Proxy/type", 0}, {"Proxy/host", "ignored.example"}},
            .logLine = system, .type = int(QNetworkProxy::NoProxy)};
        QTest::newRow("no proxy") << ProxySettingsRow{.settings = {{"Proxy/type", 2}, {"Proxy/host", "proxy.example"}},
            .logLine = "Set proxy configuration to use NO proxy", .type = int(QNetworkProxy::NoProxy)};
        QTest::newRow("http") << ProxySettingsRow{
            .settings = {{"Proxy/type", 3}, {"Proxy/host", "proxy.example"}, {"Proxy/port", 3128},
                {"Proxy/needsAuth", false}, {"Proxy/user", "unused"}},
            .logLine = "Set proxy configuration to HTTP HttpProxy://proxy.example:3128",
            .type = int(QNetworkProxy::HttpProxy), .host = "proxy.example", .port = 3128};
        QTest::newRow("socks5") << ProxySettingsRow{
            .settings = {{"Proxy/type", 1}, {"Proxy/host", "socks.example"}, {"Proxy/port", 1080}},
            .logLine = "Set proxy configuration to SOCKS5 Socks5Proxy://socks.example:1080",
            .type = int(QNetworkProxy::Socks5Proxy), .host = "socks.example", .port = 1080};
        QTest::newRow("http without host") << ProxySettingsRow{.settings = {{"Proxy/type", 3}, {"Proxy/port", 3128}},
            .logLine = "Set proxy configuration to HTTP HttpProxy://:0", .type = int(QNetworkProxy::HttpProxy)};
        // Types the settings page does not offer change nothing.
        QTest::newRow("caching proxy") << ProxySettingsRow{
            .settings = {{"Proxy/type", 4}, {"Proxy/host", "cache.example"}}, .type = -1, .systemConfiguration = true};
    }

    void testSetupFromSettings()
    {
        QFETCH(ProxySettingsRow, row);
        const auto &settings = row.settings;
        const auto &logLine = row.logLine;

        if (!settings.isEmpty()) {
            writeSettings(settings);
        }
        // Confirms that init() removed the file and that only a row with settings creates one, so
        // the "no settings file" row really reads nothing.
        QCOMPARE(ConfigFile().exists(), !settings.isEmpty());

        // Started before the call, so only messages from setupQtProxyFromConfig() are counted.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientproxy"));
        const auto before = QNetworkProxy::applicationProxy();
        ClientProxy().setupQtProxyFromConfig();

        const auto proxy = QNetworkProxy::applicationProxy();
        const auto &type = row.type;
        // A -1 type marks a stored type that ClientProxy does not apply, so the whole proxy must
        // equal the one captured before the call.
        if (type < 0) {
            QCOMPARE(proxy, before);
        } else {
            QCOMPARE(int(proxy.type()), type);
        }
        QCOMPARE(proxy.hostName(), row.host);
        QCOMPARE(int(proxy.port()), row.port);
        // The HTTP row stores a user while needsAuth is false; no user may reach the applied
        // proxy.
        QVERIFY(proxy.user().isEmpty());
        QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), row.systemConfiguration);
        if (logLine.isEmpty()) {
            QCOMPARE(log.messages().size(), 0);
        } else {
            QCOMPARE(log.messages().size(), 1);
            // Log lines join their parts with blanks and quote strings.
            QCOMPARE(log.messages().first().remove(QLatin1Char('"')), logLine);
        }
    }

    // Going back to the system proxy must not keep a manual proxy chosen before.
    void testBackToSystemProxy()
    {
        writeSettings({ { "Proxy/type", 3 }, { "Proxy/host", "proxy.example" }, { "Proxy/port", 3128 } });
        ClientProxy proxy;
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);

        writeSettings({ { "Proxy/type", 0 } });
        proxy.setupQtProxyFromConfig();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(QNetworkProxy::applicationProxy().hostName().isEmpty());
    }

    void testUsingSystemDefault()
    {
        // No settings file counts as the system default, and so does a file with no Proxy/type
        // key; type 2 turns it off and type 0 turns it back on.
        QVERIFY(ClientProxy::isUsingSystemDefault());
        writeSettings({ { "Proxy/type", 2 } });
        QVERIFY(!ClientProxy::isUsingSystemDefault());
        writeSettings({ { "Proxy/type", 0 } });
        QVERIFY(ClientProxy::isUsingSystemDefault());
        writeSettings({ { "General/other", 1 } });
        QVERIFY(ClientProxy::isUsingSystemDefault());
    }

    void testNames()
    {
        QCOMPARE(ClientProxy::proxyTypeToCStr(QNetworkProxy::NoProxy), "NoProxy");
        // An out-of-range value such as 99 falls back to the name "NoProxy" instead of failing.
        QCOMPARE(ClientProxy::proxyTypeToCStr(static_cast<QNetworkProxy::ProxyType>(99)), "NoProxy");
        QCOMPARE(ClientProxy::proxyTypeToCStr(QNetworkProxy::FtpCachingProxy), "FtpCachingProxy");
        QCOMPARE(ClientProxy::printQNetworkProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 8)),
            QStringLiteral("HttpProxy://h:8"));
        QCOMPARE(ClientProxy::proxyPassC, QStringLiteral("Proxy/pass"));
    }

    void testSaveAndCleanup()
    {
        // A second INI file outside the configuration, used as the source that
        // saveProxyConfigurationFromSettings() copies from.
        const QString otherFile = _dir.filePath(QStringLiteral("other.ini"));
        {
            // Scoped so that the QSettings destructor writes the file before another QSettings
            // reads it.
            QSettings other(otherFile, QSettings::IniFormat);
            other.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
        }
        // Without a type nothing is taken over.
        ClientProxy().saveProxyConfigurationFromSettings(QSettings(otherFile, QSettings::IniFormat));
        QVERIFY(!ConfigFile().exists());

        // A type without a host and password of its own needs no keychain.
        {
            QSettings other(otherFile, QSettings::IniFormat);
            other.setValue(QStringLiteral("Proxy/type"), 2);
        }
        ClientProxy().saveProxyConfigurationFromSettings(QSettings(otherFile, QSettings::IniFormat));
        // Type 2 alone is copied over and the settings file is created, with no host.
        QCOMPARE(ConfigFile().proxyType(), 2);
        QVERIFY(ConfigFile().proxyHostName().isEmpty());

        writeSettings({ { "Proxy/type", 3 }, { "Proxy/host", "h" }, { "Proxy/port", 1 }, { "Proxy/user", "u" },
            { "Proxy/pass", "cGFzcw==" }, { "Proxy/needsAuth", true }, { "General/keep", "me" } });
        // Removes every Proxy/ key, the password included, and leaves other groups untouched, so
        // only General/keep remains.
        ClientProxy().cleanupGlobalNetworkConfiguration();
        QSettings settings(settingsPath(), QSettings::IniFormat);
        QCOMPARE(settings.allKeys(), QStringList { QStringLiteral("General/keep") });

        // A file without proxy keys stays as it is.
        const QByteArray before = TestUtils::readFile(settingsPath());
        // A second cleanup finds no proxy keys and must leave the file byte-for-byte unchanged.
        ClientProxy().cleanupGlobalNetworkConfiguration();
        QCOMPARE(TestUtils::readFile(settingsPath()), before);
    }

    void testSystemLookupArrivesOnTheReceiversThread()
    {
        // The system look-up is expected to take this variable into account and report an HTTP
        // proxy at proxy.example, port 3128.
        qputenv("http_proxy", "http://proxy.example:3128");
        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://server.example/")), &receiver,
            SLOT(proxyLookedUp(QNetworkProxy)));
        // QTRY_COMPARE keeps processing events until the answer arrives or its time limit passes,
        // which lets the queued delivery happen.
        QTRY_COMPARE(receiver.answers.size(), 1);
        QCOMPARE(receiver.thread, QThread::currentThread());
        QCOMPARE(receiver.answers.first().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(receiver.answers.first().hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(receiver.answers.first().port(), quint16(3128));
        // Unset again so that the next look-up, and later tests, see no configured proxy.
        qunsetenv("http_proxy");

        // Nothing configured: no proxy.
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://server.example/")), &receiver,
            SLOT(proxyLookedUp(QNetworkProxy)));
        QTRY_COMPARE(receiver.answers.size(), 2);
        QCOMPARE(receiver.answers.last().type(), QNetworkProxy::NoProxy);
    }
};

// Runs without a GUI application object; the moc include below supplies the meta-object code for
// the Q_OBJECT classes in this file.
QTEST_GUILESS_MAIN(TestClientProxy)
#include "test_clientproxy.moc"
