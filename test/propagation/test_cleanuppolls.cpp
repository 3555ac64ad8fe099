// Polls of asynchronous uploads that an earlier run left in the journal, finished before the
// next run: the journal record of the file afterwards, and what happens to the poll entry.

#include "propagation/cleanuppollsjob.h"
#include "syncjournaldb.h"
#include "synctestcase.h"
#include "vfs.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace TestUtils;

class TestCleanupPolls : public SyncTestCase
{
    Q_OBJECT

    // Uploads `content` to `path` as the server finishes it later; answers the poll location.
    QString asyncUpload(const QString &path, const QByteArray &content, const QByteArray &checksum = {})
    {
        TestServer::Headers headers{ { "TW-LazyOps", "true" }, { "X-TW-Mtime", "1700000300" } };
        if (!checksum.isEmpty()) {
            headers.append({ "TW-Checksum", checksum });
        }
        const auto answer = _fixture->server().davRequest("PUT", _fixture->user(), path, content, headers);
        if (answer.status != 202) {
            return {};
        }
        return QString::fromUtf8(answer.header("TW-JobStatus-Location"));
    }

    bool runCleanup(int *finished, QList<QVariantList> *aborted)
    {
        auto *job = new CleanupPollsJob(_fixture->account(), &_fixture->journal(), _fixture->localPath(),
            QSharedPointer<Vfs>(new VfsOff), nullptr);
        QSignalSpy finishedSpy(job, &CleanupPollsJob::finished);
        QSignalSpy abortedSpy(job, &CleanupPollsJob::aborted);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        if (!destroyed.wait(SyncFixture::defaultTimeoutMs)) {
            return false;
        }
        *finished = finishedSpy.size();
        *aborted = abortedSpy;
        return true;
    }

private slots:
    void noPolls()
    {
        int finished = 0;
        QList<QVariantList> aborted;
        QVERIFY(runCleanup(&finished, &aborted));
        QCOMPARE(finished, 1);
        QVERIFY(aborted.isEmpty());
    }

    // A finished upload updates the file's record with what the server stored; the record
    // stays a file record (it is not replaced by one of unknown type).
    void finishedUpload_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("file known to the journal") << true;
        QTest::newRow("new file") << false;
    }

    void finishedUpload()
    {
        QFETCH(bool, known);
        if (known) {
            QVERIFY2(_fixture->setSynced({ "a.txt=old" }), qPrintable(_fixture->errorString()));
        }
        QVERIFY2(_fixture->localWrite(QStringLiteral("a.txt"), "new content", 1700000300), qPrintable(_fixture->errorString()));
        const QString location = asyncUpload(QStringLiteral("a.txt"), "new content");
        QVERIFY(!location.isEmpty());
        _fixture->journal().setPollInfo({ QStringLiteral("a.txt"), location, 1700000300, 11 });
        _fixture->journal().setUploadInfo(QStringLiteral("a.txt"), [] {
            SyncJournalDb::UploadInfo info;
            info._valid = true;
            info._size = 11;
            info._modtime = 1700000300;
            return info;
        }());

        int finished = 0;
        QList<QVariantList> aborted;
        QVERIFY(runCleanup(&finished, &aborted));
        QCOMPARE(finished, 1);
        QVERIFY(aborted.isEmpty());

        const auto record = _fixture->journalRecord(QStringLiteral("a.txt"));
        QCOMPARE(record._type, ItemTypeFile);
        QCOMPARE(record._modtime, qint64(1700000300));
        QCOMPARE(record._fileSize, qint64(11));
        QCOMPARE(record._etag, _fixture->serverEntry(QStringLiteral("a.txt")).etag);
        QCOMPARE(record._fileId, _fixture->serverEntry(QStringLiteral("a.txt")).fileId);
        QVERIFY(_fixture->journal().getPollInfos().isEmpty());
        QVERIFY(!_fixture->journal().getUploadInfo(QStringLiteral("a.txt"))._valid);
        QCOMPARE(_fixture->checkTrees({ "a.txt=new content@1700000300" }), QString());
        if (known) {
            // What the poll does not tell, the permissions above all, is kept.
            QCOMPARE(_fixture->checkJournal(), QString());
        }
    }

    // An upload the server refused (its checksum did not match): the next poll goes on, the
    // file's record is untouched.
    void refusedUpload()
    {
        QVERIFY2(_fixture->setSynced({ "a.txt=old" }), qPrintable(_fixture->errorString()));
        const auto before = _fixture->journalRecord(QStringLiteral("a.txt"));
        const QString refused =
            asyncUpload(QStringLiteral("a.txt"), "x", "SHA1:0000000000000000000000000000000000000000");
        QVERIFY(!refused.isEmpty());
        const QString accepted = asyncUpload(QStringLiteral("b.txt"), "b");
        QVERIFY(!accepted.isEmpty());
        QVERIFY2(_fixture->localWrite(QStringLiteral("b.txt"), "b", 1700000300), qPrintable(_fixture->errorString()));
        _fixture->journal().setPollInfo({ QStringLiteral("a.txt"), refused, 1700000300, 1 });
        _fixture->journal().setPollInfo({ QStringLiteral("b.txt"), accepted, 1700000300, 1 });

        int finished = 0;
        QList<QVariantList> aborted;
        QVERIFY(runCleanup(&finished, &aborted));
        QCOMPARE(finished, 1);
        QVERIFY(aborted.isEmpty());
        const auto after = _fixture->journalRecord(QStringLiteral("a.txt"));
        QCOMPARE(after._etag, before._etag);
        QCOMPARE(after._modtime, before._modtime);
        QCOMPARE(_fixture->journalRecord(QStringLiteral("b.txt"))._type, ItemTypeFile);
        QVERIFY(_fixture->journal().getPollInfos().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCleanupPolls)
#include "test_cleanuppolls.moc"
