// The bandwidth manager of a sync run: how it shares the propagator's limits among the upload
// devices registered with it, picks up changed limits, and forgets devices that are done.

#include "account/account.h"
#include "transfers/bandwidthmanager.h"
#include "transfers/getfilejob.h"
#include "logcapture.h"
#include "propagation/tallowinpropagator.h"
#include "transfers/uploaddevice.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

class TestBandwidthManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _file;
    std::unique_ptr<TallowinPropagator> _propagator;

    // Creates the propagator (and with it its manager) under the given upload limit.
    void makePropagator(int uploadLimit);

    std::unique_ptr<UploadDevice> openDevice()
    {
        auto device = std::make_unique<UploadDevice>(_file, 0, 1000000, &_propagator->_bandwidthManager);
        return device->open(QIODevice::ReadOnly) ? std::move(device) : nullptr;
    }

    // What one read of the device hands out now.
    static qint64 readable(UploadDevice &device) { return device.read(2000000).size(); }

private slots:
    void initTestCase()
    {
        _file = _dir.filePath(QStringLiteral("body"));
        QFile f(_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(1000000, 'b')) == 1000000);
    }

    void cleanup() { _propagator.reset(); }

    void testShares_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("devices");
        QTest::addColumn<qint64>("share"); // -1: not limited

        QTest::newRow("no limit") << 0 << 2 << -1ll;
        QTest::newRow("negative limit means none") << -50 << 1 << -1ll;
        QTest::newRow("one device takes it all") << 100000 << 1 << 100000ll;
        QTest::newRow("three devices, remainder dropped") << 100000 << 3 << 33333ll;
    }

    void testShares()
    {
        QFETCH(int, limit);
        QFETCH(int, devices);
        QFETCH(qint64, share);
        makePropagator(limit);
        std::vector<std::unique_ptr<UploadDevice>> list;
        for (int i = 0; i < devices; ++i) {
            list.push_back(openDevice());
            QVERIFY(list.back());
            QCOMPARE(list.back()->isBandwidthLimited(), share >= 0);
            QVERIFY(!list.back()->isChoked());
        }
        if (share < 0) {
            QCOMPARE(readable(*list.front()), 1000000);
            return;
        }
        // Limited and no quota yet: nothing until the manager's next second.
        QCOMPARE(readable(*list.front()), 0);
        // The manager's timer hands out the first quota within a second.
        QSignalSpy readyRead(list.front().get(), &QIODevice::readyRead);
        qint64 first = 0;
        for (int i = 0; i < 10 && first == 0; ++i) {
            if (readyRead.isEmpty()) {
                QVERIFY(readyRead.wait(5000));
            }
            readyRead.clear();
            first = readable(*list.front());
        }
        QCOMPARE(first, share);
        for (std::size_t i = 1; i < list.size(); ++i) {
            QCOMPARE(readable(*list[i]), share);
        }
        // A quota is for one second: it does not add up.
        _propagator->_bandwidthManager.absoluteLimitTimerExpired();
        _propagator->_bandwidthManager.absoluteLimitTimerExpired();
        QCOMPARE(readable(*list.back()), share);
    }

    void testLimitChangeReachesDevices()
    {
        makePropagator(0);
        auto device = openDevice();
        QVERIFY(!device->isBandwidthLimited());
        _propagator->_uploadLimit = 50000;
        _propagator->_bandwidthManager.switchingTimerExpired();
        QVERIFY(device->isBandwidthLimited());
        _propagator->_bandwidthManager.absoluteLimitTimerExpired();
        QCOMPARE(readable(*device), 50000);

        _propagator->_uploadLimit = 0;
        _propagator->_bandwidthManager.switchingTimerExpired();
        QVERIFY(!device->isBandwidthLimited());
        QCOMPARE(readable(*device), 1000000 - 50000);
    }

    // A device that is gone, or has handed out all its bytes, no longer takes a share.
    void testDoneDevicesLeave_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << true;
        QTest::newRow("read to its end") << false;
    }

    void testDoneDevicesLeave()
    {
        QFETCH(bool, deleted);
        makePropagator(100000);
        auto first = openDevice();
        auto second = openDevice();
        auto &manager = _propagator->_bandwidthManager;
        manager.absoluteLimitTimerExpired();
        QCOMPARE(readable(*second), 50000);

        if (deleted) {
            first.reset();
        } else {
            first->setBandwidthLimited(false);
            QCOMPARE(readable(*first), 1000000);
            char c;
            QCOMPARE(first->read(&c, 1), -1ll);
        }
        manager.absoluteLimitTimerExpired();
        QCOMPARE(readable(*second), 100000);
    }

    // A download job destroyed while registered leaves through destroyed(), when only its
    // QObject part is left: the manager must forget it without treating it as a job (UBSan
    // reports any cast of it to its own type).
    void testDestroyedDownloadJobLeaves()
    {
        makePropagator(0);
        _propagator->_downloadLimit = 100000;
        auto &manager = _propagator->_bandwidthManager;
        manager.switchingTimerExpired();
        const auto account = Account::create();
        QBuffer sink;
        std::unique_ptr<GETFileJob> kept(new GETFileJob(account, QStringLiteral("kept"), &sink, {}, {}, 0));
        auto *gone = new GETFileJob(account, QStringLiteral("gone"), &sink, {}, {}, 0);
        manager.registerDownloadJob(kept.get());
        manager.registerDownloadJob(gone);

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.bandwidthmanager"), true);
        delete gone;
        manager.absoluteLimitTimerExpired();
        // The whole limit goes to the job that is left.
        QString whole;
        QDebug(&whole) << "Gave " << 100000 / 1024.0 << " kB to" << kept.get();
        const auto gave = log.matching(QStringLiteral("Gave "));
        QCOMPARE(gave.size(), 1);
        QCOMPARE(gave.first().message, whole.trimmed());
    }
};

void TestBandwidthManager::makePropagator(int uploadLimit)
{
    static QSet<QString> blackList;
    _propagator = std::make_unique<TallowinPropagator>(AccountPtr(), _dir.path(), QStringLiteral("/"), nullptr, blackList);
    _propagator->_uploadLimit = uploadLimit;
    // The manager takes the limit it starts with from the propagator.
    _propagator->_bandwidthManager.switchingTimerExpired();
}

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "test_bandwidthmanager.moc"
