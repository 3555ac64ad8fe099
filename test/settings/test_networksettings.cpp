// The account's bandwidth page: the stored limits shown, every change stored on the account
// and in the settings file and handed to a running sync; opening the page stores nothing.

#include "folderfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "settings/networksettings.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

using namespace TWC;
using LimitSetting = Account::AccountNetworkTransferLimitSetting;

namespace {

// One row of load_data: the four values set on the account before the page is built, then what the
// page must show. The fields are whether each "limit" radio button is checked and the number in
// each spin box. The defaults describe a new account: no limit either way, the download spin box
// at 0 and the upload spin box at 1.
struct LoadRow
{
    LimitSetting downloadSetting = LimitSetting::NoLimit;
    unsigned int downloadLimit = 0;
    LimitSetting uploadSetting = LimitSetting::NoLimit;
    unsigned int uploadLimit = 0;
    bool downloadLimited = false;
    int downloadShown = 0;
    bool uploadLimited = false;
    int uploadShown = 1;
};

} // namespace

// Registers LoadRow as a metatype, which QTest::addColumn<LoadRow> and QFETCH need to carry the
// struct through the test data table.
Q_DECLARE_METATYPE(LoadRow)

class TestNetworkSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;

    // Looks up a widget of the page by its object name. It returns nullptr when no child of that
    // type has the name, so a renamed widget makes the call after it dereference null.
    template <typename T>
    static T *child(QWidget &page, const char *name)
    {
        return page.findChild<T *>(QLatin1String(name));
    }

    // Reads one key from the account's own group inside the "Accounts" group of the settings file,
    // which is what reached the file rather than what the account object holds. A missing key
    // gives an invalid QVariant, which toInt and toUInt turn into 0.
    QVariant stored(const QString &key) const
    {
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->beginGroup(_fx->account->id());
        return settings->value(key);
    }

    // SHA-256 of the whole settings file, so two calls compare the file byte for byte without
    // keeping its contents.
    static QByteArray fileHash()
    {
        // The file the account registry writes to (fixed by its first use in the process).
        QFile file(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->fileName());
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

private slots:
    void init()
    {
        // A fresh fixture for every test function and every data row, so limits set in one row
        // never reach the next.
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
    }

    void cleanup() { _fx.reset(); }

    void load_data()
    {
        QTest::addColumn<LoadRow>("row");
        QTest::newRow("new account") << LoadRow {};
        QTest::newRow("both limited") << LoadRow { .downloadSetting = LimitSetting::ManualLimit, .downloadLimit = 80,
            .uploadSetting = LimitSetting::ManualLimit, .uploadLimit = 12,
            .downloadLimited = true, .downloadShown = 80, .uploadLimited = true, .uploadShown = 12 };
        // Both settings stay at their NoLimit default while the limits are 300 and 40. The radio
        // buttons say "no limit", but the spin boxes still show the stored numbers.
        QTest::newRow("limits kept while off") << LoadRow { .downloadLimit = 300, .uploadLimit = 40, .downloadShown = 300, .uploadShown = 40 };
        // AutoLimit on download is not shown as limited: the radio button is unchecked and the
        // spin box hidden, though it holds 5. A ManualLimit upload of 0 is checked and shows 1.
        QTest::newRow("automatic counts as none") << LoadRow { .downloadSetting = LimitSetting::AutoLimit, .downloadLimit = 5,
            .uploadSetting = LimitSetting::ManualLimit, .uploadLimit = 0, .downloadShown = 5, .uploadLimited = true, .uploadShown = 1 };
    }

    // The stored limits as the page shows them; an upload limit of 0 shows as 1.
    void load()
    {
        QFETCH(LoadRow, row);
        auto &account = *_fx->account;
        account.setDownloadLimitSetting(row.downloadSetting);
        account.setDownloadLimit(row.downloadLimit);
        account.setUploadLimitSetting(row.uploadSetting);
        account.setUploadLimit(row.uploadLimit);
        // The page is built after all four setters, so it shows the row's values.
        NetworkSettings page(_fx->account);
        QCOMPARE(child<QRadioButton>(page, "downloadLimitRadioButton")->isChecked(), row.downloadLimited);
        QCOMPARE(child<QRadioButton>(page, "noDownloadLimitRadioButton")->isChecked(), !row.downloadLimited);
        QCOMPARE(child<QRadioButton>(page, "uploadLimitRadioButton")->isChecked(), row.uploadLimited);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->value(), row.downloadShown);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->value(), row.uploadShown);
        // isHidden rather than isVisible, because the page is never shown and isVisible would be
        // false for every child regardless of the radio buttons.
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->isHidden(), !row.downloadLimited);
        QCOMPARE(child<QLabel>(page, "uploadSpinBoxLabel")->isHidden(), !row.uploadLimited);
        QCOMPARE(page.sizeHint().width(), 720);
        // Showing the values stored nothing.
        QCOMPARE(account.uploadLimit(), row.uploadLimit);
    }

    // Opening the page leaves the settings file as it was, byte for byte.
    void openingStoresNothing()
    {
        // Saving first gives the file the account's group, so both hashes cover real content and
        // any write by the page would change the second one.
        AccountManager::instance()->saveAccount(_fx->account);
        const auto before = fileHash();
        QVERIFY(!before.isEmpty());
        NetworkSettings page(_fx->account);
        page.show();
        // qWait(0) runs the events queued by show(), so anything the page does on first display
        // happens before the second hash.
        QTest::qWait(0);
        QCOMPARE(fileHash(), before);
    }

    // Every change stores both directions on the account and in the settings file, and a
    // running sync of the account takes them at once.
    void changesAreStored()
    {
        // Sync stays off while the folder is added, so no run starts before the page has made its
        // first change; it is switched on only once the slow download is in place.
        _fx->folderMan->setSyncEnabled(false);
        _fx->connect();
        auto &server = *_fx->server;
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Big")));
        // 400 000 bytes, served at 40 000 bytes per second by the fault below, take about 10 s.
        // That keeps the download running while the limit is changed.
        QVERIFY(server.putFile(server.user(), QStringLiteral("Big/slow.bin"), QByteArray(400 * 1000, 'x')));
        auto *folder = _fx->addFolder(QStringLiteral("Big"), QStringLiteral("/Big"));
        QVERIFY(folder);
        NetworkSettings page(_fx->account);
        page.show();

        // One click stores the setting at once. The download limit stays at the account's 0,
        // because the spin box was never touched.
        child<QRadioButton>(page, "downloadLimitRadioButton")->click();
        QVERIFY(child<QSpinBox>(page, "downloadSpinBox")->isVisible());
        QCOMPARE(_fx->account->downloadLimitSetting(), LimitSetting::ManualLimit);
        QCOMPARE(_fx->account->downloadLimit(), 0u);
        // The upload limit was 0 and shows as 1: the first change stores 1.
        QCOMPARE(_fx->account->uploadLimit(), 1u);
        // The setting is stored as an integer: 1 after ManualLimit was chosen, 0 for the upload
        // that kept NoLimit.
        QCOMPARE(stored(QStringLiteral("networkDownloadLimitSetting")).toInt(), 1);
        QCOMPARE(stored(QStringLiteral("networkUploadLimitSetting")).toInt(), 0);
        QCOMPARE(stored(QStringLiteral("networkUploadLimit")).toUInt(), 1u);

        // The slow download keeps the sync in its transfers while the limit changes.
        TestUtils::TestServer::Fault slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/Big/slow.bin");
        slow.bytesPerSecond = 40 * 1000;
        QVERIFY(server.injectFault(slow));
        // The capture starts before the folder is scheduled, so the sync engine's log line for the
        // new limits cannot be missed.
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.engine"));
        _fx->folderMan->setSyncEnabled(true);
        _fx->folderMan->scheduleFolder(folder);
        // Waits until the server has recorded the GET of the slow file, meaning the download is
        // under way; scaledMs stretches the 15 s timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!server.recordedRequestsTo("GET", slow.path).isEmpty(), TestUtils::scaledMs(15000));
        QVERIFY(folder->isBusy());
        child<QSpinBox>(page, "downloadSpinBox")->setValue(25);
        QCOMPARE(_fx->account->downloadLimit(), 25u);
        QCOMPARE(stored(QStringLiteral("networkDownloadLimit")).toUInt(), 25u);
        // The engine gets the spin box value times 1000: 25 becomes 25000. The upload part is 0
        // because its setting is still NoLimit.
        QVERIFY(log.contains(QStringLiteral("Network Limits (down/up)  25000 0")));

        // Turning the limit off changes only the setting. The number 25 stays in the file, ready
        // for the next time the limit is turned on.
        child<QRadioButton>(page, "noDownloadLimitRadioButton")->click();
        QVERIFY(child<QSpinBox>(page, "downloadSpinBox")->isHidden());
        QCOMPARE(_fx->account->downloadLimitSetting(), LimitSetting::NoLimit);
        QCOMPARE(stored(QStringLiteral("networkDownloadLimitSetting")).toInt(), 0);
        QCOMPARE(stored(QStringLiteral("networkDownloadLimit")).toUInt(), 25u);
        // Stops syncing, ends the running sync and clears the fault before cleanup drops the
        // fixture, so the slow download does not outlive the test.
        _fx->folderMan->setSyncEnabled(false);
        folder->slotTerminateSync();
        server.resetFaults();
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "test_networksettings.moc"
