// The General page's update section against the TLS test server's update address: hidden
// without an updater or with checks skipped, the state texts, "Check Now", one connection to
// the updater and one to the browser however often the section is refreshed, the enterprise
// line, and the channel choice of an unbranded build (the brand switched off through its seam):
// the current and the default channel, the confirmation box, the restore button.

#include "tempfolder.h"
#include "testserver.h"
#include "urlrecorder.h"
#include "waiting.h"

#include "config/brandingseam.h"
#include "config/configfile.h"
#include "ga4/ganalytics.h"
#include "settings/generalsettings.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/updatertestseam.h"
#include "widgets/linkbutton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The program's updater, which also tells how many receivers its state signal has.
class CountedNotifier : public PassiveUpdateNotifier
{
public:
    using PassiveUpdateNotifier::PassiveUpdateNotifier;
    int stateReceivers() const { return receivers(SIGNAL(downloadStateChanged())); }
};

const QString newerAnswer = QStringLiteral("<tallowinclient><version>34.0.0.0</version><versionstring>Client 34.0</versionstring>"
                                           "<web>https://example.org/get</web></tallowinclient>");

void store(const QVariantMap &values)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
}

QVariant stored(const QString &key)
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
}

template <typename T>
T *child(const GeneralSettings &page, const char *name)
{
    auto *widget = page.findChild<T *>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no widget %s on the page", name);
    }
    return widget;
}

QStringList boxItems(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

struct StateRow
{
    TWUpdater::DownloadState state;
    bool subscription = false;
    QString text;
    bool updateButtonEnabled = true;
};

struct RestoreRow
{
    bool branded = false;
    QString fileChannel = {}; // empty: none in the settings file
    QStringList items = {};
    int index = 0;
    bool enabled = false;
};

} // namespace

Q_DECLARE_METATYPE(StateRow)
Q_DECLARE_METATYPE(RestoreRow)

class TestUpdateSection : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    const UpdaterTestSeam::Restore _restoreUpdater;

    // A fresh updater for the test server's address, as the program makes it.
    CountedNotifier *useUpdater()
    {
        UpdaterTestSeam::setServerAddress(_server->url());
        auto *updater = new CountedNotifier(Updater::updateUrl());
        UpdaterTestSeam::setInstance(updater);
        return updater;
    }

    QList<TestUtils::TestServer::RecordedRequest> checks() { return _server->recordedRequestsTo("GET", QStringLiteral("/client/")); }

    static QString channelOf(const QUrl &url) { return QUrlQuery(url).queryItemValue(QStringLiteral("channel")); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        GAnalytics::instance()->setSendInterval(3600000);
        _server = std::make_unique<TestUtils::TestServer>(QStringList{QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        auto config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(_server->certificate());
        QSslConfiguration::setDefaultConfiguration(config);
    }

    void init()
    {
        QVERIFY(_server->reset());
        QFile::remove(ConfigFile().configFile());
        BrandingSeam::setBranded(std::nullopt);
        useUpdater();
    }

    void cleanup()
    {
        BrandingSeam::setBranded(std::nullopt);
        UpdaterTestSeam::setInstance(nullptr);
    }

    // Without an updater, or with checks skipped, the section is hidden and "Check Now" asks
    // nothing; with one, it shows.
    void testSectionHidden_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("no updater") << false << false << true;
        QTest::newRow("skipUpdateCheck") << true << true << true;
        QTest::newRow("updater") << true << false << false;
    }
    void testSectionHidden()
    {
        QFETCH(bool, updater);
        QFETCH(bool, skip);
        QFETCH(bool, hidden);
        if (!updater) {
            UpdaterTestSeam::setServerAddress(QUrl());
            UpdaterTestSeam::setInstance(nullptr);
            QVERIFY(!Updater::instance());
        }
        store({{QStringLiteral("skipUpdateCheck"), skip}});
        GeneralSettings page;
        QCOMPARE(child<QWidget>(page, "updatesContainer")->isHidden(), hidden);
        // Not even the automatic-check switch and "Check Now" stay, as they could do nothing.
        QCOMPARE(child<QWidget>(page, "updateGroupBox")->isHidden(), hidden);
        QTest::mouseClick(child<LinkButton>(page, "checkUpdateLinkButton"), Qt::LeftButton);
        if (auto *twUpdater = qobject_cast<TWUpdater *>(Updater::instance())) {
            // A check sets Checking at once.
            QCOMPARE(twUpdater->downloadState() == TWUpdater::Checking, !hidden);
        }
        if (hidden) {
            QVERIFY(checks().isEmpty());
        }
    }

    // Each state of the updater shows its text, and "updateButton" is enabled except while
    // a check runs.
    void testStateTexts_data()
    {
        QTest::addColumn<StateRow>("row");
        QTest::newRow("not checked") << StateRow{.state = TWUpdater::NotChecked,
            .text = QStringLiteral("Update status is unknown: Did not check for new updates.")};
        QTest::newRow("checking") << StateRow{.state = TWUpdater::Checking, .text = QStringLiteral("Checking update server …"),
            .updateButtonEnabled = false};
        QTest::newRow("no update") << StateRow{.state = TWUpdater::NoUpdate,
            .text = QStringLiteral("No updates available. Your installation is the latest version.")};
        QTest::newRow("no update, subscription") << StateRow{.state = TWUpdater::NoUpdate, .subscription = true,
            .text = QStringLiteral("You are using the stable update channel. Your installation is the latest version."
                                   "<br/>Connected to an enterprise system. Update channel (stable) cannot be changed.")};
        QTest::newRow("failed") << StateRow{.state = TWUpdater::CheckFailed, .text = QStringLiteral("Could not check for new updates.")};
    }
    void testStateTexts()
    {
        QFETCH(StateRow, row);
        store({{QStringLiteral("serverHasValidSubscription"), row.subscription}});
        auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
        GeneralSettings page;
        auto *label = child<QLabel>(page, "updateStateLabel");
        updater->setDownloadState(row.state);
        QCOMPARE(label->text(), row.text);
        QVERIFY(!label->isHidden());
        QCOMPARE(child<QPushButton>(page, "updateButton")->isEnabled(), row.updateButtonEnabled);
        QVERIFY(child<QWidget>(page, "restartButton")->isHidden());
    }

    // "Check Now" hides the state text until the updater reports its next state and keeps
    // "updateButton" disabled while the check runs; the answer shows the new version with
    // its address as a link.
    void testCheckNow()
    {
        QVERIFY(_server->setUpdateServerAnswer({{QStringLiteral("body"), newerAnswer}}));
        auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
        struct Seen
        {
            TWUpdater::DownloadState state;
            bool labelHidden;
            bool buttonEnabled;
        };
        QList<Seen> seen;
        QLabel *label = nullptr;
        QPushButton *button = nullptr;
        // Connected before the page: it sees the page as the page is before it refreshes.
        connect(updater, &TWUpdater::downloadStateChanged, this,
            [&] { seen.append({updater->downloadState(), label->isHidden(), button->isEnabled()}); });
        GeneralSettings page;
        label = child<QLabel>(page, "updateStateLabel");
        button = child<QPushButton>(page, "updateButton");
        QVERIFY(!label->isHidden() && button->isEnabled());

        QTest::mouseClick(child<LinkButton>(page, "checkUpdateLinkButton"), Qt::LeftButton);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().state, TWUpdater::Checking);
        QVERIFY(seen.first().labelHidden);
        QVERIFY(!seen.first().buttonEnabled);
        QCOMPARE(label->text(), QStringLiteral("Checking update server …"));
        QVERIFY(!label->isHidden());
        QVERIFY(!button->isEnabled());

        TWC_TRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen.last().state, TWUpdater::NewVersionAvailable);
        QVERIFY(!seen.last().buttonEnabled);
        QVERIFY(button->isEnabled());
        QVERIFY(!label->isHidden());
        QVERIFY(label->text().startsWith(QStringLiteral("New Client 34.0 is available. Please open <a style='color:#")));
        QVERIFY(label->text().endsWith(QStringLiteral(";' href='https://example.org/get'>https://example.org/get</a> to download the update.")));
        QCOMPARE(checks().size(), 1);
    }

    // However often the section is refreshed, a click on the link opens the address once, and
    // the updater has one connection to the page.
    void testRefreshKeepsOneConnection()
    {
        auto *updater = static_cast<CountedNotifier *>(Updater::instance());
        const int before = updater->stateReceivers();
        GeneralSettings page;
        QCOMPARE(updater->stateReceivers(), before + 1);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(QMetaObject::invokeMethod(&page, "slotUpdateInfo"));
        }
        QVERIFY(_server->setUpdateServerAnswer({{QStringLiteral("body"), newerAnswer}}));
        updater->checkForUpdate();
        TWC_TRY_COMPARE(updater->downloadState(), TWUpdater::NewVersionAvailable);
        QCOMPARE(updater->stateReceivers(), before + 1);

        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        emit child<QLabel>(page, "updateStateLabel")->linkActivated(QStringLiteral("https://example.org/get"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/get"))});
    }

    // A server with a subscription: the channel box, its label and the restore button are
    // hidden, and the state text names the channel that cannot be changed.
    void testEnterpriseSubscription_data()
    {
        QTest::addColumn<bool>("branded");
        QTest::addColumn<QString>("channel");
        QTest::newRow("branded") << true << QStringLiteral("stable");
        QTest::newRow("unbranded, enterprise channel") << false << QStringLiteral("enterprise");
    }
    void testEnterpriseSubscription()
    {
        QFETCH(bool, branded);
        QFETCH(QString, channel);
        BrandingSeam::setBranded(branded);
        store({{QStringLiteral("serverHasValidSubscription"), true}, {QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("enterprise")}});
        GeneralSettings page;
        for (const auto *name : {"updateChannel", "updateChannelLabel", "restoreUpdateChannelButton"}) {
            QVERIFY2(page.findChild<QWidget *>(QString::fromLatin1(name))->isHidden(), name);
        }
        QVERIFY(child<QLabel>(page, "updateStateLabel")
                    ->text()
                    .endsWith(QStringLiteral("<br/>Connected to an enterprise system. Update channel (%1) cannot be changed.").arg(channel)));
    }

    // The channels offered and the restore button: its text names the default channel, and it
    // is enabled only while another channel is current. The shipped (branded) build offers
    // only "stable".
    void testChannelsAndRestoreButton_data()
    {
        QTest::addColumn<RestoreRow>("row");
        const QStringList all = {QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("daily")};
        QTest::newRow("branded") << RestoreRow{.branded = true, .fileChannel = QStringLiteral("beta"),
            .items = {QStringLiteral("stable")}, .index = 0, .enabled = false};
        QTest::newRow("unbranded, default") << RestoreRow{.branded = false, .items = all, .index = 0, .enabled = false};
        QTest::newRow("unbranded, beta") << RestoreRow{.branded = false, .fileChannel = QStringLiteral("beta"), .items = all,
            .index = 1, .enabled = true};
    }
    void testChannelsAndRestoreButton()
    {
        QFETCH(RestoreRow, row);
        BrandingSeam::setBranded(row.branded);
        if (!row.fileChannel.isEmpty()) {
            store({{QStringLiteral("updateChannel"), row.fileChannel}});
        }
        GeneralSettings page;
        auto *box = child<QComboBox>(page, "updateChannel");
        QCOMPARE(boxItems(box), row.items);
        QCOMPARE(box->currentIndex(), row.index);
        auto *restore = child<QPushButton>(page, "restoreUpdateChannelButton");
        QCOMPARE(restore->text(), QStringLiteral("Restore to &stable"));
        QCOMPARE(restore->isEnabled(), row.enabled);
        QVERIFY(page.findChildren<QMessageBox *>().isEmpty());
    }

    // The current channel chosen again does nothing: no box, no write, no check.
    void testCurrentChannelDoesNothing()
    {
        BrandingSeam::setBranded(false);
        store({{QStringLiteral("updateChannel"), QStringLiteral("beta")}});
        GeneralSettings page;
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto before = file.readAll();
        file.close();
        QVERIFY(QMetaObject::invokeMethod(&page, "slotUpdateChannelChanged"));
        QVERIFY(page.findChildren<QMessageBox *>().isEmpty());
        QCOMPARE(qobject_cast<TWUpdater *>(Updater::instance())->downloadState(), TWUpdater::NotChecked);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // The default channel applies at once, without asking: stored, the restore button
    // disabled, and one check with the new address.
    void testDefaultChannelAppliesAtOnce()
    {
        BrandingSeam::setBranded(false);
        store({{QStringLiteral("updateChannel"), QStringLiteral("beta")}});
        auto *updater = useUpdater();
        QCOMPARE(channelOf(updater->updateUrlInUse()), QStringLiteral("beta"));
        GeneralSettings page;
        QSignalSpy states(updater, &TWUpdater::downloadStateChanged);
        child<QComboBox>(page, "updateChannel")->setCurrentIndex(0);
        QVERIFY(page.findChildren<QMessageBox *>().isEmpty());
        QCOMPARE(stored(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));
        QVERIFY(!child<QPushButton>(page, "restoreUpdateChannelButton")->isEnabled());
        QCOMPARE(states.size(), 1);
        QCOMPARE(channelOf(updater->updateUrlInUse()), QStringLiteral("stable"));
        TWC_TRY_COMPARE(checks().size(), 1);
        QCOMPARE(QUrlQuery(QString::fromUtf8(checks().first().query)).queryItemValue(QStringLiteral("channel")), QStringLiteral("stable"));
    }

    // Another channel asks first. Cancel (or Escape) keeps the stored channel and sets the box
    // back; "Change update channel" stores it and checks with the new address.
    void testOtherChannelAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << QStringLiteral("Cancel");
        QTest::newRow("escape") << QString();
        QTest::newRow("change") << QStringLiteral("Change update channel");
    }
    void testOtherChannelAsks()
    {
        QFETCH(QString, answer);
        BrandingSeam::setBranded(false);
        auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
        GeneralSettings page;
        auto *box = child<QComboBox>(page, "updateChannel");
        auto *restore = child<QPushButton>(page, "restoreUpdateChannelButton");
        QVERIFY(!restore->isEnabled());
        box->setCurrentIndex(2);

        const auto messages = page.findChildren<QMessageBox *>();
        QCOMPARE(messages.size(), 1);
        auto *message = messages.first();
        QVERIFY(message->isVisible());
        QCOMPARE(message->windowModality(), Qt::WindowModal);
        QCOMPARE(message->windowTitle(), QStringLiteral("Changing update channel?"));
        QCOMPARE(message->icon(), QMessageBox::Warning);
        QStringList buttons;
        for (const auto *button : message->buttons()) {
            buttons << button->text();
        }
        QCOMPARE(buttons, (QStringList{QStringLiteral("Change update channel"), QStringLiteral("Cancel")}));
        QVERIFY(restore->isEnabled());
        QVERIFY(!stored(QStringLiteral("updateChannel")).isValid());

        if (answer.isEmpty()) {
            QTest::keyClick(message, Qt::Key_Escape);
        } else {
            for (auto *button : message->buttons()) {
                if (button->text() == answer) {
                    button->click();
                }
            }
        }
        QTRY_VERIFY(page.findChildren<QMessageBox *>().isEmpty());
        if (answer == QLatin1String("Change update channel")) {
            QCOMPARE(stored(QStringLiteral("updateChannel")).toString(), QStringLiteral("daily"));
            QCOMPARE(box->currentText(), QStringLiteral("daily"));
            QCOMPARE(updater->downloadState(), TWUpdater::Checking);
            QCOMPARE(channelOf(updater->updateUrlInUse()), QStringLiteral("daily"));
            TWC_TRY_COMPARE(checks().size(), 1);
            QCOMPARE(QUrlQuery(QString::fromUtf8(checks().first().query)).queryItemValue(QStringLiteral("channel")),
                QStringLiteral("daily"));
        } else {
            QVERIFY(!stored(QStringLiteral("updateChannel")).isValid());
            QCOMPARE(box->currentText(), QStringLiteral("stable"));
            QCOMPARE(updater->downloadState(), TWUpdater::NotChecked);
            QVERIFY(checks().isEmpty());
        }
    }

    // The box explains the enterprise channel when it is offered, and beta and daily otherwise.
    void testExplanation_data()
    {
        QTest::addColumn<bool>("subscription");
        QTest::newRow("beta and daily") << false;
        QTest::newRow("enterprise") << true;
    }
    void testExplanation()
    {
        QFETCH(bool, subscription);
        BrandingSeam::setBranded(false);
        GeneralSettings page;
        // Offered from now on: the box still holds the channels it was filled with.
        store({{QStringLiteral("serverHasValidSubscription"), subscription}});
        child<QComboBox>(page, "updateChannel")->setCurrentIndex(2);
        const auto messages = page.findChildren<QMessageBox *>();
        QCOMPARE(messages.size(), 1);
        const auto text = messages.first()->text();
        QVERIFY(text.startsWith(QStringLiteral("The channel determines which upgrades will be offered to install:\n"
                                               "- stable: contains tested versions considered reliable\n")));
        QCOMPARE(text.contains(QStringLiteral("\n- enterprise: contains stable versions for customers.\n\n")), subscription);
        QCOMPARE(text.contains(QStringLiteral("\n- beta: contains versions with new features that may not be tested thoroughly\n"
                                              "- daily: contains versions created daily only for testing and development\n\n")),
            !subscription);
        QVERIFY(text.endsWith(subscription ? QStringLiteral("changing from stable to enterprise means waiting for the new enterprise version.")
                                           : QStringLiteral("changing from beta to stable means waiting for the new stable version.")));
        messages.first()->reject();
    }

    // Filling the channel list again, as every account change and capabilities change does,
    // leaves one connection each: a click on the restore button checks once, another choice
    // opens one box.
    void testRepeatedLoadsConnectOnce()
    {
        BrandingSeam::setBranded(false);
        store({{QStringLiteral("updateChannel"), QStringLiteral("beta")}});
        auto *updater = qobject_cast<TWUpdater *>(Updater::instance());
        GeneralSettings page;
        // The offered list changes twice, so that the box is filled (and connected) again.
        BrandingSeam::setBranded(true);
        QVERIFY(QMetaObject::invokeMethod(&page, "loadUpdateChannelsList"));
        BrandingSeam::setBranded(false);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(QMetaObject::invokeMethod(&page, "loadUpdateChannelsList"));
        }
        auto *box = child<QComboBox>(page, "updateChannel");
        QCOMPARE(boxItems(box).size(), 3);
        QCOMPARE(box->currentIndex(), 1);
        auto *restore = child<QPushButton>(page, "restoreUpdateChannelButton");
        QVERIFY(restore->isEnabled());

        QSignalSpy states(updater, &TWUpdater::downloadStateChanged);
        restore->click();
        QCOMPARE(states.size(), 1);
        QCOMPARE(stored(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));
        QCOMPARE(box->currentText(), QStringLiteral("stable"));
        QVERIFY(!restore->isEnabled());
        TWC_TRY_COMPARE(updater->downloadState(), TWUpdater::NoUpdate);
        QCOMPARE(checks().size(), 1);

        box->setCurrentIndex(2);
        QCOMPARE(page.findChildren<QMessageBox *>().size(), 1);
        page.findChild<QMessageBox *>()->reject();
    }
};

QTEST_MAIN(TestUpdateSection)
#include "test_updatesection.moc"
