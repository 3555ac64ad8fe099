// The body device of uploads: the byte range it presents, throttling by quota and choking,
// seeking, and a file that changes under it while it is read.

#include "transfers/uploaddevice.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char('a' + i % 23);
    }
    return data;
}

struct RangeRow
{
    qint64 fileSize = 0;
    qint64 start = 0;
    qint64 size = 0;
    qint64 expectedSize = 0;
};

} // namespace

Q_DECLARE_METATYPE(RangeRow)

class TestUploadDevice : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static bool setMtime(const QString &path, qint64 seconds)
    {
        QFile f(path);
        return f.open(QIODevice::Append)
            && f.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
    }

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const auto path = _dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
            return QString();
        }
        return path;
    }

private slots:
    void testRange_data()
    {
        QTest::addColumn<RangeRow>("row");

        QTest::newRow("whole file") << RangeRow{.fileSize = 150, .size = 150, .expectedSize = 150};
        QTest::newRow("middle chunk") << RangeRow{.fileSize = 300, .start = 100, .size = 100, .expectedSize = 100};
        QTest::newRow("range past the end shrinks")
            << RangeRow{.fileSize = 150, .start = 100, .size = 100, .expectedSize = 50};
        QTest::newRow("start at the end") << RangeRow{.fileSize = 150, .start = 150, .size = 100};
        QTest::newRow("start past the end") << RangeRow{.fileSize = 150, .start = 200, .size = 100};
        QTest::newRow("empty file") << RangeRow{};
    }

    void testRange()
    {
        QFETCH(RangeRow, row);

        const auto content = pattern(row.fileSize);
        const auto path = writeFile(QStringLiteral("range"), content);
        QVERIFY(!path.isEmpty());
        UploadDevice device(path, row.start, row.size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), row.expectedSize);
        QCOMPARE(device.bytesAvailable(), row.expectedSize);

        const auto read = device.readAll();
        QCOMPARE(read, content.mid(row.start, row.expectedSize));
        QVERIFY(device.atEnd());
        // Nothing more: the end is an end, not a wait for more data.
        char c;
        QCOMPARE(device.read(&c, 1), -1ll);
    }

    void testOpenModes()
    {
        const auto path = writeFile(QStringLiteral("modes"), "abc");
        UploadDevice rw(path, 0, 3, nullptr);
        QVERIFY(!rw.open(QIODevice::ReadWrite));
        UploadDevice w(path, 0, 3, nullptr);
        QVERIFY(!w.open(QIODevice::WriteOnly));

        UploadDevice missing(_dir.filePath(QStringLiteral("missing")), 0, 3, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());

        UploadDevice ro(path, 0, 3, nullptr);
        QVERIFY(ro.open(QIODevice::ReadOnly));
        QCOMPARE(ro.write("x", 1), -1);

        // A link is never followed: its target may lie anywhere.
        const auto link = _dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(path, link));
        UploadDevice linked(link, 0, 3, nullptr);
        QVERIFY(!linked.open(QIODevice::ReadOnly));
        QVERIFY(!linked.errorString().isEmpty());
    }

    void testSeek()
    {
        const auto content = pattern(1000);
        const auto path = writeFile(QStringLiteral("seek"), content);
        UploadDevice device(path, 200, 300, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.read(10), content.mid(200, 10));

        QVERIFY(device.seek(100));
        QCOMPARE(device.read(5), content.mid(300, 5));

        // Past the range: refused, and the position stays.
        QVERIFY(!device.seek(301));
        QCOMPARE(device.readBytes(), 105);
        QCOMPARE(device.read(5), content.mid(305, 5));

        // Exactly the end: allowed, and the device is at its end.
        QVERIFY(device.seek(300));
        QVERIFY(device.atEnd());

        // A re-send rewinds to the start and gets the same bytes.
        QVERIFY(device.seek(0));
        QCOMPARE(device.readAll(), content.mid(200, 300));
    }

    void testChokedAndQuota()
    {
        const auto content = pattern(10000);
        const auto path = writeFile(QStringLiteral("quota"), content);
        UploadDevice device(path, 0, 10000, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QSignalSpy readyRead(&device, &QIODevice::readyRead);

        device.setChoked(true);
        QCOMPARE(device.read(4096), QByteArray());
        QVERIFY(device.isChoked());
        // A choked device asks for no read.
        QCoreApplication::processEvents();
        QCOMPARE(readyRead.count(), 0);
        device.setChoked(false);
        QVERIFY(readyRead.wait());

        readyRead.clear();
        device.setBandwidthLimited(true);
        QVERIFY(readyRead.wait());
        // Limited without a quota: nothing.
        QCOMPARE(device.read(4096), QByteArray());

        readyRead.clear();
        device.giveBandwidthQuota(1000);
        QVERIFY(readyRead.wait());
        QCOMPARE(device.read(4096), content.left(1000));
        QCOMPARE(device.read(4096), QByteArray());

        // A new quota replaces what is left of the old one.
        device.giveBandwidthQuota(500);
        device.giveBandwidthQuota(300);
        QCOMPARE(device.read(4096), content.mid(1000, 300));

        device.setBandwidthLimited(false);
        QCOMPARE(device.readAll(), content.mid(1300));
        QVERIFY(device.atEnd());

        // A quota for a device at its end asks for nothing.
        QCoreApplication::processEvents();
        readyRead.clear();
        device.giveBandwidthQuota(1000);
        QCoreApplication::processEvents();
        QCOMPARE(readyRead.count(), 0);
    }

    // What goes out must be one version of the file: a file that shrinks or is rewritten
    // while it is read breaks the read off instead of handing out a mixed or short body.
    void testFileChangesWhileRead_data()
    {
        QTest::addColumn<bool>("shrink");
        QTest::newRow("rewritten in place") << false;
        QTest::newRow("shrunk") << true;
    }

    void testFileChangesWhileRead()
    {
        QFETCH(bool, shrink);
        const auto content = pattern(8192);
        const auto path = writeFile(QStringLiteral("changing"), content);
        QVERIFY(setMtime(path, 1700000000));
        UploadDevice device(path, 0, 8192, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.read(4096), content.left(4096));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (shrink) {
            QVERIFY(f.resize(5000));
        } else {
            QVERIFY(f.seek(100));
            QCOMPARE(f.write("changed"), 7);
        }
        f.close();
        QVERIFY(setMtime(path, 1700000100));

        QByteArray rest;
        char buffer[1024];
        qint64 n = 0;
        while ((n = device.read(buffer, sizeof buffer)) > 0) {
            rest.append(buffer, n);
        }
        QCOMPARE(n, -1);
        QVERIFY(device.readBytes() < 8192);
        QVERIFY(!device.errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUploadDevice)
#include "test_uploaddevice.moc"
