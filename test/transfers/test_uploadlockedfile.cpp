// Uploads of a file somebody locked with a token, in a folder synchronised to a server
// folder whose name needs encoding: every upload protocol names the token in an "If" header
// tagged with the exact, percent-encoded URL of the file it writes, and the server lets it
// through for that file only.

#include "synctestcase.h"

#include "propagationrun.h"

#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTest>

using namespace TWC;
using TestUtils::PropagationRun;
using TestUtils::SyncTree;
using TestUtils::TestServer;

namespace {

// Modification time of the server copy and the journal record; the local edit uses oldTime + 100,
// so it is newer.
constexpr qint64 oldTime = 1700000000;
// A server folder name with a space and a non-ASCII letter, so every URL under it needs
// percent-encoding.
const QString remoteFolder = QStringLiteral("Sub Földer");

// The upload protocol of a row; it travels through the data table as an int.
enum class Protocol { SingleRequest, OldChunks, UploadFolder };

} // namespace

class TestUploadLockedFile : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QByteArray serverContent(const QString &path)
    {
        QFile f(_fixture->serverPath(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void lockedFile_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("knowsToken"); // the item carries the lock's token

        // Three cases for each of the three protocols, nine rows in all.
        for (const auto &[protocol, label] : {std::pair{Protocol::SingleRequest, "one request"},
                 std::pair{Protocol::OldChunks, "old-protocol chunks"}, std::pair{Protocol::UploadFolder, "upload folder"}}) {
            QTest::addRow("%s, plain name", label) << int(protocol) << QStringLiteral("locked.txt") << true;
            QTest::addRow("%s, name that needs encoding", label) << int(protocol) << QStringLiteral("a #1 ü.txt") << true;
            // Same file, but the item will not carry the token and must end as FileLocked.
            QTest::addRow("%s, without the token", label) << int(protocol) << QStringLiteral("locked.txt") << false;
        }
    }

    void lockedFile()
    {
        QFETCH(int, protocol);
        QFETCH(QString, name);
        QFETCH(bool, knowsToken);
        auto &f = *_fixture;
        const bool chunked = Protocol(protocol) != Protocol::SingleRequest;
        if (Protocol(protocol) == Protocol::UploadFolder) {
            // Advertising dav chunking 1.0 makes the chunked upload use an upload folder instead
            // of old-protocol chunks.
            QVERIFY(f.mergeServerCapabilities({{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}}));
        }

        // The folder "D" of the sync folder is "Sub Földer/D" on the server.
        const auto path = QStringLiteral("D/") + name;
        const auto serverPath = remoteFolder + QLatin1Char('/') + path;
        QVERIFY(f.serverWrite(serverPath, "theirs", oldTime));
        TestServer::Lock lock;
        lock.owner = QStringLiteral("bob");
        lock.ownerType = 2;
        // The token the server issued for this lock; an empty one means the lock was not set.
        const auto token = f.server().setLock({}, serverPath, lock);
        QVERIFY(!token.isEmpty());
        const auto listed = f.serverEntry(serverPath);
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = ItemTypeFile;
        record._etag = listed.etag;
        record._fileId = listed.fileId;
        record._modtime = oldTime;
        record._fileSize = 6;
        // The journal knows the server's copy: its etag, file id and the 6 bytes of "theirs". The
        // local write is then an edit of a known file.
        QVERIFY(f.journal().setFileRecord(record));

        // 70000 bytes with 16384-byte chunks needs five chunks; the single-request case sends a
        // short text.
        const auto content = chunked ? SyncTree::patternData('m', 70000) : QByteArray("mine, edited");
        QVERIFY2(f.localWrite(path, content, oldTime + 100), qPrintable(f.errorString()));
        auto item = PropagationRun::uploadItem(f, path, false);
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        if (knowsToken) {
            item->_lockToken = QString::fromUtf8(token);
        } else {
            // Without the token the item claims no lock, so the upload goes out unlocked.
            item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        }
        // Only requests of this run are inspected below.
        QVERIFY(f.server().clearRecordedRequests());

        QSet<QString> bulkUploadBlackList;
        // The remote root "/Sub Földer/" maps the local folder D to "Sub Földer/D" on the server.
        TallowinPropagator propagator(f.account(), f.localPath(), QLatin1Char('/') + remoteFolder + QLatin1Char('/'),
            &f.journal(), bulkUploadBlackList);
        SyncOptions options;
        options.vfs = QSharedPointer<Vfs>(new VfsOff);
        if (chunked) {
            options.initialChunkSize = 16384;
        }
        propagator.setSyncOptions(options);
        bool finished = false;
        QObject::connect(&propagator, &TallowinPropagator::finished, &propagator, [&finished] { finished = true; });
        propagator.start({item});
        QElapsedTimer timer;
        timer.start();
        // Events are pumped until finished fires or the fixture's default timeout passes; the
        // QVERIFY that follows fails on timeout.
        while (!finished && timer.elapsed() < TestUtils::SyncFixture::defaultTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QVERIFY(finished);
        // Objects scheduled with deleteLater are destroyed before the checks run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The requests that write the file: the PUT, every chunk, or the MOVE of the assembly.
        const auto fileUrl = f.server().url().toEncoded() + f.server().davTarget({}, serverPath);
        QList<TestServer::RecordedRequest> writes;
        for (const auto &request : f.server().recordedRequests()) {
            // PUTs under the uploads area go into the upload folder and are skipped. That leaves
            // the single PUT, the old-protocol chunks, and the MOVE that completes an upload
            // folder.
            if (request.method == "PUT" && !request.path.startsWith(QStringLiteral("/remote.php/dav/uploads/"))) {
                writes.append(request);
            } else if (request.method == "MOVE") {
                writes.append(request);
            }
        }
        QVERIFY(!writes.isEmpty());
        if (!knowsToken) {
            QCOMPARE(PropagationRun::statusName(item->_status), QStringLiteral("FileLocked"));
            // Without the token, the first write must carry no lock token, and the server copy
            // keeps "theirs".
            QVERIFY(!writes.first().header("If").contains("opaquelocktoken"));
            QCOMPARE(serverContent(serverPath), QByteArray("theirs"));
            return;
        }
        QCOMPARE(PropagationRun::statusName(item->_status), QStringLiteral("Success"));
        for (const auto &request : std::as_const(writes)) {
            const auto header = request.header("If");
            // Each write must start its If header with the file's URL in angle brackets, followed
            // by the token as an opaquelocktoken.
            QVERIFY2(header.startsWith("<" + fileUrl + "> (<opaquelocktoken:" + token + ">"), header.constData());
        }
        if (Protocol(protocol) == Protocol::SingleRequest) {
            // Exactly the URL the request went to.
            QCOMPARE(fileUrl, f.server().url().toEncoded() + writes.first().rawPath);
        }
        QCOMPARE(serverContent(serverPath), content);
        // After the upload the journal holds the server's new etag for the file.
        QCOMPARE(f.journalRecord(path)._etag, f.serverEntry(serverPath).etag);
    }
};

QTEST_GUILESS_MAIN(TestUploadLockedFile)
#include "test_uploadlockedfile.moc"
