// The checksums of a download computed from the blocks as they are written: whatever order
// the blocks come in (a resumed download, a request sent again, a server that ignored the
// range), the result is the checksum of the file as it ends up on disk.

#include "transfers/downloadchecksums.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

namespace {

// A block written at an offset; the file is cut back to the offset first, as the download
// does before it writes a body from there.
struct Write
{
    qint64 offset = 0;
    QByteArray data = {};
};

QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    }
    return data;
}

} // namespace

Q_DECLARE_METATYPE(QList<Write>)

class TestDownloadChecksums : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data()
    {
        QTest::addColumn<QByteArray>("present"); // the file before the first block
        QTest::addColumn<QList<Write>>("writes");

        const QByteArray file = content(300000);
        QTest::newRow("one block") << QByteArray() << QList<Write>{{0, file}};
        QTest::newRow("blocks in order") << QByteArray()
                                         << QList<Write>{{0, file.left(1000)}, {1000, file.mid(1000, 99000)}, {100000, file.mid(100000)}};
        QTest::newRow("resumed: the part in place is read")
            << file.left(123456) << QList<Write>{{123456, file.mid(123456, 1000)}, {124456, file.mid(124456)}};
        QTest::newRow("sent again from the resume point")
            << file.left(5000) << QList<Write>{{5000, file.mid(5000, 20000)}, {5000, file.mid(5000)}};
        QTest::newRow("range ignored: all again from the start")
            << QByteArray(5000, '#') << QList<Write>{{0, file.left(50000)}, {50000, file.mid(50000)}};
        QTest::newRow("cut back to the start after blocks")
            << QByteArray() << QList<Write>{{0, QByteArray(70000, '#')}, {0, file}};
        QTest::newRow("no block at all: the file is read") << file << QList<Write>{};
    }

    void blocks()
    {
        QFETCH(QByteArray, present);
        QFETCH(QList<Write>, writes);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("tmp")));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, present.constData(), present.size()), ssize_t(present.size()));

        DownloadChecksums checksums;
        checksums.reset({"sha1", "Adler32", "UNKNOWN"});
        QVERIFY(checksums.computes("SHA1"));
        QVERIFY(!checksums.computes("UNKNOWN"));
        for (const auto &write : std::as_const(writes)) {
            QCOMPARE(::ftruncate(fd, write.offset), 0);
            QCOMPARE(::pwrite(fd, write.data.constData(), write.data.size(), write.offset), ssize_t(write.data.size()));
            QVERIFY(checksums.add(fd, write.offset, write.data.constData(), write.data.size()));
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        QVERIFY(checksums.complete(fd, size));
        QCOMPARE(checksums.size(), qint64(size));

        QFile written(QFile::decodeName(path));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray data = written.readAll();
        QCOMPARE(checksums.checksum("SHA1"), QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
        QVERIFY(!checksums.checksum("Adler32").isEmpty());
        QCOMPARE(checksums.checksum("UNKNOWN"), QByteArray());
        ::close(fd);
    }

    // A file that lost the part the blocks did not bring cannot be vouched for.
    void unreadableGap()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("tmp"))).constData(),
            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        DownloadChecksums checksums;
        checksums.reset({"SHA1"});
        QVERIFY(!checksums.add(fd, 1000, "abc", 3));
        QCOMPARE(checksums.checksum("SHA1"), QByteArray());
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestDownloadChecksums)
#include "test_downloadchecksums.moc"
