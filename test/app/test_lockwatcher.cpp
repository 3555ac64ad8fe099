#include "folders/lockwatcher.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace TWC;
using namespace std::chrono_literals;

class TestLockWatcher : public QObject
{
    Q_OBJECT

private slots:
    // Locks on this platform are advisory: a file another program holds locked can still be
    // read, so it counts as free at the first poll, and is reported once.
    void reportsUnlockedFileOnce()
    {
        QTemporaryDir dir;
        const QString locked = TestUtils::writeFile(dir.path(), QStringLiteral("report.odt"), "x");
        const QString other = TestUtils::writeFile(dir.path(), QStringLiteral("other.odt"), "y");
        const int fd = ::open(locked.toLocal8Bit().constData(), O_RDWR);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(fd, F_SETLK, &range), 0);

        LockWatcher watcher;
        watcher.setPollInterval(10ms);
        // Nothing watched, nothing polled: the program idles for weeks.
        const auto *poll = watcher.findChild<QTimer *>();
        QVERIFY(poll);
        QVERIFY(!poll->isActive());
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(locked);
        watcher.addFile(locked);
        QVERIFY(watcher.isWatching(locked));

        QVERIFY(unlocked.wait(5000));
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.at(0).at(0).toString(), locked);
        QVERIFY(!watcher.isWatching(locked));

        // A later poll, seen through another file, reports the first one no more.
        watcher.addFile(other);
        QTRY_COMPARE_WITH_TIMEOUT(unlocked.size(), 2, 5000);
        QCOMPARE(unlocked.at(1).at(0).toString(), other);
        QVERIFY(!watcher.isWatching(other));
        QVERIFY(!poll->isActive());
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "test_lockwatcher.moc"
