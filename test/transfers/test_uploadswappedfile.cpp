// A local process swaps something else in at the place of a file after discovery measured it
// and before its upload reads it: a symbolic link to a secret file outside the sync folder
// (with the measured size and time), a link in place of the folder above, or a FIFO. The
// upload reads only the regular file discovery saw, through the descriptor it opened without
// following links: nothing of the secret reaches the server, the folder outside stays as it
// was, and no read blocks.

#include "synctestcase.h"

#include "propagationrun.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::SyncTree;

namespace {

constexpr qint64 measuredTime = 1700000500;
const QByteArray secret = QByteArrayLiteral("SECRET-of-the-user-outside-the-sync-folder");

// As long as the secret, so that only the time and the kind of file could tell them apart.
QByteArray sameSizeAs(const QByteArray &other, char seed)
{
    return QByteArray(other.size(), seed);
}

bool setTime(const QString &path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

struct SwappedRow
{
    // the file that goes up
    QString path {};
    bool isNew = false;
    // "link", "parent link", "fifo"
    QString swap {};
    bool chunked = false;
};

} // namespace

Q_DECLARE_METATYPE(SwappedRow)

class TestUploadSwappedFile : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void swappedAfterDiscovery_data()
    {
        QTest::addColumn<SwappedRow>("row");

        QTest::newRow("new file becomes a link") << SwappedRow{.path = "n.txt", .isNew = true, .swap = "link"};
        QTest::newRow("edited file becomes a link") << SwappedRow{.path = "doc.txt", .swap = "link"};
        QTest::newRow("new file becomes a link, chunked")
            << SwappedRow{.path = "n.txt", .isNew = true, .swap = "link", .chunked = true};
        QTest::newRow("folder above becomes a link")
            << SwappedRow{.path = "P/n.txt", .isNew = true, .swap = "parent link"};
        QTest::newRow("folder above an edited file becomes a link")
            << SwappedRow{.path = "P/doc.txt", .swap = "parent link"};
        QTest::newRow("new file becomes a FIFO") << SwappedRow{.path = "n.txt", .isNew = true, .swap = "fifo"};
    }

    void swappedAfterDiscovery()
    {
        QFETCH(SwappedRow, row);
        auto &f = *_fixture;
        if (row.chunked) {
            QVERIFY(f.mergeServerCapabilities({{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}}));
        }

        // Outside the sync folder: a secret with the very size and time discovery will measure.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const auto name = row.path.section(QLatin1Char('/'), -1);
        const auto secretPath = outside.filePath(name);
        {
            QFile s(secretPath);
            QVERIFY(s.open(QIODevice::WriteOnly) && s.write(secret) == secret.size());
        }
        QVERIFY(setTime(secretPath, measuredTime));

        const auto base = sameSizeAs(secret, 'b');
        if (!row.isNew) {
            QVERIFY2(f.setSynced({row.path + QStringLiteral("=") + QString::fromLatin1(base)}), qPrintable(f.errorString()));
        } else if (row.path.contains(QLatin1Char('/'))) {
            QVERIFY2(f.setSynced({row.path.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')}), qPrintable(f.errorString()));
        }
        const auto mine = sameSizeAs(secret, 'm');
        QVERIFY2(f.localWrite(row.path, mine, measuredTime), qPrintable(f.errorString()));
        const auto serverBefore = f.serverTree();

        SyncFileItemVector items;
        QString error;
        QVERIFY2(PropagationRun::discover(f, &items, &error), qPrintable(error));
        SyncFileItemPtr upload;
        for (const auto &item : std::as_const(items)) {
            if (item->_file == row.path) {
                upload = item;
            }
        }
        QVERIFY(upload);
        QCOMPARE(upload->_direction, SyncFileItem::Up);

        // The swap, between discovery and propagation.
        const auto local = f.localPath(row.path);
        if (row.swap == QLatin1String("parent link")) {
            const auto folder = f.localPath(row.path.section(QLatin1Char('/'), 0, -2));
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
            QVERIFY(QFile::link(outside.path(), folder));
        } else {
            QVERIFY(QFile::remove(local));
            if (row.swap == QLatin1String("fifo")) {
                QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0600), 0);
                QVERIFY(setTime(local, measuredTime));
            } else {
                QVERIFY(QFile::link(secretPath, local));
                QVERIFY(setTime(local, measuredTime));
            }
        }

        PropagationRun run(f);
        if (row.chunked) {
            run.options.initialChunkSize = 16;
        }
        QVERIFY(run.run(items));
        const auto completed = run.completedItem(row.path);
        QVERIFY(completed.item);
        QCOMPARE(PropagationRun::statusName(completed.status), QStringLiteral("SoftError"));
        QVERIFY(run.propagator()._anotherSyncNeeded);

        // Nothing of the secret went out, the server has what it had, and the outside folder
        // holds the secret alone, untouched.
        for (const auto &request : f.server().recordedRequests()) {
            QVERIFY2(!request.body.contains("SECRET"), request.path.toUtf8().constData());
        }
        QCOMPARE(SyncTree::diff(f.serverTree(), serverBefore), QString());
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList{name});
        QFile s(secretPath);
        QVERIFY(s.open(QIODevice::ReadOnly));
        QCOMPARE(s.readAll(), secret);
        QVERIFY(!f.journalRecord(row.path).isValid() || f.journalRecord(row.path)._etag == f.serverEntry(row.path).etag);
    }
};

QTEST_GUILESS_MAIN(TestUploadSwappedFile)
#include "test_uploadswappedfile.moc"
