// The update check: the address with its query items (with a stand-in lsb_release on the
// PATH), and checks against the TLS test server's update address: newer, same, 404, not XML,
// an answer later than the watchdog, no credentials sent, and the status text's HTML.

#include "testserver.h"
#include "waiting.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "tempfolder.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/updater.h"
#include "updater/updatertestseam.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Builds the update server's XML answer. The version goes in as given, while the version string
// and the address are HTML-escaped so that markup such as "<b>1</b>" survives as text once the XML
// is parsed back.
QString answer(const QString &version, const QString &versionString = QStringLiteral("Client 34.0"),
    const QString &web = QStringLiteral("https://example.org/get"))
{
    return QStringLiteral("<tallowinclient><version>%1</version><versionstring>%2</versionstring><web>%3</web></tallowinclient>")
        .arg(version, versionString.toHtmlEscaped(), web.toHtmlEscaped());
}

// One row of testCheck: what the server returns (status, body), the state the check must end in,
// and the plain-text status. Unset fields default to 200 and NotChecked.
struct CheckCase
{
    int status = 200;
    QString body;
    TWUpdater::DownloadState state = TWUpdater::NotChecked;
    QString text;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry CheckCase through QVariant.
Q_DECLARE_METATYPE(CheckCase)

class TestUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _bin;
    // PATH as it was before initTestCase, put back in cleanupTestCase.
    QByteArray _path;
    std::unique_ptr<TestUtils::TestServer> _server;
    const UpdaterTestSeam::Restore _restoreUpdater;

    bool setAnswer(const QJsonObject &answer) { return _server->setUpdateServerAnswer(answer); }

    // A stand-in lsb_release printing `size` bytes; a negative size: none on the PATH.
    void useLsbRelease(int size)
    {
        const auto script = _bin.filePath(QStringLiteral("lsb_release"));
        // The old script is removed first, so a negative size leaves no lsb_release at all.
        QFile::remove(script);
        if (size < 0) {
            return;
        }
        // The output lives in its own file, so the program prints exactly `size` bytes of 'x', for
        // example 1025 for the row that must drop "client".
        const auto data = _bin.filePath(QStringLiteral("lsb.txt"));
        QFile out(data);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.close();
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script exits with 3 unless its first argument is "-a", so only "lsb_release -a"
        // produces output.
        file.write("#!/bin/sh\n[ \"$1\" = \"-a\" ] || exit 3\nexec /bin/cat '" + data.toUtf8() + "'\n");
        file.close();
        // The owner's execute bit is needed for the script to run through its shebang line.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        _path = qgetenv("PATH");
        // PATH now holds only _bin.
        qputenv("PATH", QFile::encodeName(_bin.path()));
        // Tests start with no lsb_release; testUpdateUrl adds one only for its own rows.
        useLsbRelease(-1);
        _server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        // The test server's certificate is added to the default SSL configuration, so HTTPS
        // requests built on that default accept the server.
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(_server->certificate());
        QSslConfiguration::setDefaultConfiguration(config);
        UpdaterTestSeam::setServerAddress(_server->url());
    }

    void cleanupTestCase() { qputenv("PATH", _path); }

    // Runs before each test function, so answers and recorded requests from the previous test do
    // not carry over.
    void init() { QVERIFY(_server->reset()); }

    // Without an address there is no updater.
    void testNoServerNoUpdater()
    {
        UpdaterTestSeam::setServerAddress(QUrl());
        // Clearing the instance makes the next Updater::instance() decide again from the current
        // address.
        UpdaterTestSeam::setInstance(nullptr);
        QVERIFY(Updater::updateUrl().isEmpty());
        QVERIFY(!Updater::instance());
        UpdaterTestSeam::setServerAddress(_server->url());
        QVERIFY(qobject_cast<PassiveUpdateNotifier *>(Updater::instance()));
        // Cleared again so later tests do not reuse this instance.
        UpdaterTestSeam::setInstance(nullptr);
    }

    // The query items in their order; "client" carries lsb_release's output in Base64 up to
    // 1024 bytes, and is left out when lsb_release is missing or says more.
    void testUpdateUrl_data()
    {
        QTest::addColumn<int>("lsbSize");
        QTest::addColumn<bool>("hasClient");
        QTest::newRow("lsb_release missing") << -1 << false;
        // The limit's two sides: 1024 bytes are sent, 1025 are not.
        QTest::newRow("1024 bytes") << 1024 << true;
        QTest::newRow("1025 bytes") << 1025 << false;
    }
    void testUpdateUrl()
    {
        QFETCH(int, lsbSize);
        QFETCH(bool, hasClient);
        useLsbRelease(lsbSize);
        // Writes "beta" as the channel; the check of "channel" below expects the build's current
        // channel in spite of it.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("updateChannel"), QStringLiteral("beta"));

        const auto url = Updater::updateUrl();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/client/"));
        QCOMPARE(url.port(), int(_server->port()));
        QStringList keys;
        // Fully decoded, so the keys compare as plain text.
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        for (const auto &item : items) {
            keys << item.first;
        }
        QStringList expected = {QStringLiteral("version"), QStringLiteral("platform"), QStringLiteral("osRelease"),
            QStringLiteral("osVersion"), QStringLiteral("kernelVersion"), QStringLiteral("oem"), QStringLiteral("buildArch"),
            QStringLiteral("currentArch"), QStringLiteral("versionsuffix"), QStringLiteral("channel")};
        if (hasClient) {
            // When present, "client" comes before every other item.
            expected.prepend(QStringLiteral("client"));
            // For example, 1024 bytes of 'x' encode to 1368 Base64 characters.
            QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded),
                QString::fromLatin1(QByteArray(lsbSize, 'x').toBase64()));
        }
        QCOMPARE(keys, expected);
        const QUrlQuery query(url);
        // This build's version, which is also the "same version" row's answer in testCheck.
        QCOMPARE(query.queryItemValue(QStringLiteral("version")), QStringLiteral("33.0.7.42945"));
        QCOMPARE(query.queryItemValue(QStringLiteral("platform")), QStringLiteral("linux"));
        QCOMPARE(query.queryItemValue(QStringLiteral("kernelVersion")), QSysInfo::kernelVersion());
        QCOMPARE(query.queryItemValue(QStringLiteral("oem")), Theme::instance()->appShortName());
        QCOMPARE(query.queryItemValue(QStringLiteral("versionsuffix")), QStringLiteral("stable"));
        // This build is branded: it offers only its default channel, whatever the file says.
        QCOMPARE(query.queryItemValue(QStringLiteral("channel")), ConfigFile().currentUpdateChannel());
        useLsbRelease(-1);
    }

    // One check each: the state it ends in, the status text, and an announcement only for a
    // newer version.
    void testCheck_data()
    {
        QTest::addColumn<CheckCase>("check");
        QTest::newRow("newer version") << CheckCase{.body = answer(QStringLiteral("33.0.8.0")),
            .state = TWUpdater::NewVersionAvailable,
            .text = QStringLiteral("New Client 34.0 is available. Please open https://example.org/get to download the update.")};
        QTest::newRow("same version") << CheckCase{.body = answer(QStringLiteral("33.0.7.42945")), .state = TWUpdater::NoUpdate,
            .text = QStringLiteral("No updates available. Your installation is the latest version.")};
        QTest::newRow("404") << CheckCase{.status = 404, .body = QStringLiteral("gone"), .state = TWUpdater::CheckFailed,
            .text = QStringLiteral("Could not check for new updates.")};
        // Truncated XML fails the check just as a 404 does.
        QTest::newRow("not XML") << CheckCase{.body = QStringLiteral("<tallowinclient><version>"), .state = TWUpdater::CheckFailed,
            .text = QStringLiteral("Could not check for new updates.")};
    }
    void testCheck()
    {
        QFETCH(CheckCase, check);
        QVERIFY(setAnswer({{QStringLiteral("status"), check.status}, {QStringLiteral("body"), check.body}}));
        // A notifier of its own on the update address, separate from the shared
        // Updater::instance().
        PassiveUpdateNotifier updater(Updater::updateUrl());
        QSignalSpy announced(&updater, &TWUpdater::newUpdateAvailable);
        QSignalSpy changed(&updater, &TWUpdater::downloadStateChanged);
        updater.checkForUpdate();
        // The request is asynchronous: right after the call, the state is Checking and no answer
        // has been read.
        QCOMPARE(updater.downloadState(), TWUpdater::Checking);
        QCOMPARE(updater.statusString(), QStringLiteral("Checking update server …"));
        // Two changes: into Checking, then into the final state.
        TWC_TRY_COMPARE(changed.size(), 2);
        QCOMPARE(updater.downloadState(), check.state);
        QCOMPARE(updater.statusString(TWUpdater::PlainText), check.text);
        const bool newer = check.state == TWUpdater::NewVersionAvailable;
        QCOMPARE(announced.size(), newer ? 1 : 0);
        if (newer) {
            // The announcement carries the title, the same plain-text status, and the download
            // address.
            QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
            QCOMPARE(announced.first().at(1).toString(), check.text);
            QCOMPARE(announced.first().at(2).toUrl(), QUrl(QStringLiteral("https://example.org/get")));
            // A check from the settings page announces again, a timer check does not ask.
            updater.checkForUpdate();
            TWC_TRY_COMPARE(changed.size(), 4);
            QCOMPARE(announced.size(), 2);
        }

        // The request names no login and no cookie.
        const auto requests = _server->recordedRequestsTo("GET", QStringLiteral("/client/"));
        // Every check sent at least one request; each must match the address computed now, byte
        // for byte in its encoded query.
        QVERIFY(!requests.isEmpty());
        for (const auto &request : requests) {
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("Cookie"));
            QCOMPARE(request.query, Updater::updateUrl().query(QUrl::FullyEncoded).toUtf8());
        }
    }

    // An answer later than the watchdog: the check fails first, and the late answer still counts.
    void testLateAnswer()
    {
        // The answer comes 3000 ms late, far behind the 100 ms watchdog set below.
        QVERIFY(setAnswer({{QStringLiteral("body"), answer(QStringLiteral("34.0.0.0"))}, {QStringLiteral("delayMs"), 3000}}));
        PassiveUpdateNotifier updater(Updater::updateUrl());
        updater.setWatchdogInterval(std::chrono::milliseconds(100));
        QList<TWUpdater::DownloadState> states;
        // Records the state at each change, in order.
        connect(&updater, &TWUpdater::downloadStateChanged, this, [&] { states << updater.downloadState(); });
        updater.checkForUpdate();
        TWC_TRY_COMPARE(states.size(), 3);
        // Checking first, then CheckFailed when the watchdog fires, then NewVersionAvailable once
        // the delayed answer arrives.
        QCOMPARE(states, (QList<TWUpdater::DownloadState>{TWUpdater::Checking, TWUpdater::CheckFailed, TWUpdater::NewVersionAvailable}));
    }

    // What the server says is shown as text: the version string escaped, and the address a
    // link only when it is a web address.
    void testHtmlStatus_data()
    {
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("expected");
        // "javascript:x" is not a web address, so it stays plain text with no link.
        QTest::newRow("script address") << QStringLiteral("javascript:x")
                                        << QStringLiteral("New &lt;b&gt;1&lt;/b&gt; is available. Please open javascript:x to download the update.");
        // In the link's href both "&" and "'" are escaped (&amp; and &#39;). The visible text
        // escapes "&" but keeps the quotes.
        QTest::newRow("web address") << QStringLiteral("https://example.org/a?b=1&c='2'")
                                     << QStringLiteral("New &lt;b&gt;1&lt;/b&gt; is available. Please open "
                                                       "<a href='https://example.org/a?b=1&amp;c=&#39;2&#39;'>https://example.org/a?b=1&amp;c='2'</a>"
                                                       " to download the update.");
    }
    void testHtmlStatus()
    {
        QFETCH(QString, web);
        QFETCH(QString, expected);
        QVERIFY(setAnswer({{QStringLiteral("body"), answer(QStringLiteral("40.0.0.0"), QStringLiteral("<b>1</b>"), web)}}));
        PassiveUpdateNotifier updater(Updater::updateUrl());
        updater.checkForUpdate();
        TWC_TRY_COMPARE(updater.downloadState(), TWUpdater::NewVersionAvailable);
        // The same status as HTML rather than PlainText.
        QCOMPARE(updater.statusString(TWUpdater::Html), expected);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestUpdater)
#include "test_updater.moc"
