// The activity list of one synchronised file against the test server: the file id from the
// folder's journal, the one request for the file's history and when none is sent.

#include "activities/fileactivitylistmodel.h"

#include "common/syncjournalfilerecord.h"
#include "folders/folder.h"

#include "folderfixture.h"
#include "logcapture.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// Path of the activity app's filter endpoint. filterRequests counts the GETs to it, and
// testLoadsTheFileHistoryOnce reads the query of the single request recorded there.
const QString filterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");

// Builds one file activity for /a.txt. Without a valid `when`, the time is now minus `id` seconds,
// so id 2 is dated two seconds ago and id 1 one second ago. The time is written in ISO form.
QJsonObject fileActivity(qint64 id, const QString &subject, const QDateTime &when = QDateTime())
{
    const QDateTime time = when.isValid() ? when : QDateTime::currentDateTimeUtc().addSecs(-id);
    return QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
        { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_name"), QStringLiteral("/a.txt") },
        { QStringLiteral("subject"), subject }, { QStringLiteral("datetime"), time.toString(Qt::ISODate) } };
}

// Reads ActionTextRole from column 0 of each row, in row order, so a comparison checks both the
// texts and their order. An empty model gives an empty list.
QStringList subjectsOf(const QAbstractItemModel &model)
{
    QStringList subjects;
    for (int row = 0; row < model.rowCount(); ++row) {
        subjects.append(model.index(row, 0).data(ActivityListModel::ActionTextRole).toString());
    }
    return subjects;
}

} // namespace

// Every test function gets a fresh fixture from init, with a.txt already synced into the folder
// "files". cleanup tears the fixture down again.
class TestFileActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    // Points into the fixture, so cleanup clears it before resetting `_f`.
    Folder *_folder = nullptr;

    // Counts only requests recorded since the server's last clearRecordedRequests. Tests clear
    // first, so the count covers only what the model sent.
    int filterRequests() { return int(_f->server->recordedRequestsTo("GET", filterPath).size()); }

private slots:
    void init()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _f->connect();
        // The server's activity app, as the account reads it from the capabilities.
        _f->account->setCapabilities(_f->server->capabilities().toVariantMap());
        _folder = _f->addFolder(QStringLiteral("files"));
        QVERIFY(_folder);
        // The file is put on the server before the first sync, so the sync creates the journal
        // record that the tests read.
        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("/a.txt"), "a"));
        // The spy exists before the sync is scheduled, so a sync that finishes quickly is still
        // caught.
        QSignalSpy finished(_folder, &Folder::syncFinished);
        _f->folderMan->setSyncEnabled(true);
        _f->folderMan->scheduleFolderForImmediateSync(_folder);
        // Waits up to 30 scaled seconds. The local file check below confirms the sync actually
        // brought a.txt down.
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
        QVERIFY(QFileInfo::exists(_folder->path() + QStringLiteral("a.txt")));
    }

    void cleanup()
    {
        _folder = nullptr;
        _f.reset();
    }

    void testLoadsTheFileHistoryOnce_data()
    {
        QTest::addColumn<bool>("pathFirst");
        QTest::addColumn<QByteArray>("journalId"); // empty: as the sync recorded it
        QTest::newRow("account state first") << false << QByteArray();
        QTest::newRow("path first") << true << QByteArray();
        // File ids grow past 32 bits.
        QTest::newRow("id above 2^31") << false << QByteArray("3000000007ocinstance");
        // Leading zeros must not survive into the request or into fileId: this row expects object
        // id 12345.
        QTest::newRow("leading zeros") << false << QByteArray("00012345ocinstance");
    }

    // Whichever comes first, path or account, the file's history is asked for once both are
    // known, with the journal's numeric id; the rows come in the server's order, newest first.
    void testLoadsTheFileHistoryOnce()
    {
        QFETCH(bool, pathFirst);
        QFETCH(QByteArray, journalId);
        auto &journal = _folder->journalDb();
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QStringLiteral("a.txt"), &record) && record.isValid());
        // A non-empty row overwrites the synced record's file id, so the model reads this id from
        // the journal.
        if (!journalId.isEmpty()) {
            record._fileId = journalId;
            QVERIFY(journal.setFileRecord(record));
        }
        // Parsing the numeric id as a 64-bit integer and printing it back drops leading zeros
        // (00012345 becomes 12345). It also keeps 3000000007, which does not fit in 32 bits.
        const QString objectId = QString::number(QString::fromLatin1(record.numericFileId()).toLongLong());
        QVERIFY(_f->server->setFileActivities(objectId,
            { fileActivity(1, QStringLiteral("You created a.txt")), fileActivity(2, QStringLiteral("You changed a.txt")) }));
        // Clears the setup traffic, so the single-request check below counts only the model's
        // requests.
        QVERIFY(_f->server->clearRecordedRequests());

        FileActivityListModel model;
        // The tester checks the model's invariants while rows are inserted.
        QAbstractItemModelTester tester(&model);
        const QString path = _folder->path() + QStringLiteral("a.txt");
        if (pathFirst) {
            model.setLocalPath(path);
            // Knowing only the path, the model sends nothing yet.
            QCOMPARE(filterRequests(), 0);
            model.setAccountState(_f->state);
        } else {
            model.setAccountState(_f->state);
            model.setLocalPath(path);
        }
        // Waits up to 10 scaled seconds for both activities to arrive as rows.
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, TestUtils::scaledMs(10000));
        // Setting the same path again must not send a second request. The count of one below
        // proves it.
        model.setLocalPath(path);
        const auto requests = _f->server->recordedRequestsTo("GET", filterPath);
        QCOMPARE(requests.size(), 1);
        const QUrlQuery query(QString::fromLatin1(requests.first().query));
        QCOMPARE(query.queryItemValue(QStringLiteral("sort")), QStringLiteral("desc"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_type")), QStringLiteral("files"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_id")), objectId);
        if (!journalId.isEmpty()) {
            // The model's numeric id for the overridden rows: 12345 for the leading-zeros row,
            // 3000000007 for the other.
            QCOMPARE(model.fileId(), journalId.startsWith("000") ? 12345 : 3000000007LL);
        }
        QCOMPARE(subjectsOf(model), QStringList({ QStringLiteral("You changed a.txt"), QStringLiteral("You created a.txt") }));
        // After the single response, the model offers nothing more to fetch.
        QVERIFY(!model.canFetchMore({}));
    }

    // A file whose history began more than 30 days ago: its recent entries show, down to the
    // first one older than 30 days, and then the pointer to the activity app.
    void testHistoryOlderThanThirtyDays()
    {
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("a.txt"), &record) && record.isValid());
        const QString objectId = QString::number(QString::fromLatin1(record.numericFileId()).toLongLong());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Ids 1 to 4 run from oldest to newest. Only the entry 40 days old falls below the first
        // entry older than 30 days.
        QVERIFY(_f->server->setFileActivities(objectId,
            { fileActivity(1, QStringLiteral("created 40 days ago"), now.addDays(-40)),
                fileActivity(2, QStringLiteral("changed 35 days ago"), now.addDays(-35)),
                fileActivity(3, QStringLiteral("changed 2 days ago"), now.addDays(-2)),
                fileActivity(4, QStringLiteral("changed today"), now.addSecs(-60)) }));

        FileActivityListModel model;
        QAbstractItemModelTester tester(&model);
        model.setAccountState(_f->state);
        model.setLocalPath(_folder->path() + QStringLiteral("a.txt"));
        // Waits until the fetch has ended and rows exist, rather than for a fixed row count.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching() && model.rowCount() > 0, TestUtils::scaledMs(10000));
        // Newest first. The 40-day entry is left out, and the appended pointer row ends the list.
        QCOMPARE(subjectsOf(model),
            QStringList({ QStringLiteral("changed today"), QStringLiteral("changed 2 days ago"), QStringLiteral("changed 35 days ago"),
                QStringLiteral("For more activities please open the Activity app.") }));
    }

    void testNothingToAskFor_data()
    {
        QTest::addColumn<QString>("relative"); // to the folder's parent
        QTest::addColumn<QString>("warning");
        // The first path lies beside the folder, so no folder matches it. The second lies inside
        // the folder but was never synced, so the journal has no record of it.
        QTest::newRow("outside every folder") << QStringLiteral("elsewhere.txt") << QStringLiteral("Invalid folder for localPath:");
        QTest::newRow("not synced yet") << QStringLiteral("files/new.txt") << QStringLiteral("Invalid file record for path:");
    }

    // A path outside every folder, or a file the journal does not know, logs and sends nothing;
    // so does a disconnected account.
    void testNothingToAskFor()
    {
        QFETCH(QString, relative);
        QFETCH(QString, warning);
        // Clears earlier traffic, so the final count covers only these two models.
        QVERIFY(_f->server->clearRecordedRequests());
        // Captures warnings of the model's logging category, so the expected message can be
        // counted.
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.fileactivitylistmodel"));
        FileActivityListModel model;
        model.setAccountState(_f->state);
        // Resolves against the folder's parent and cleans the "../": "files/new.txt" lands inside
        // the folder, "elsewhere.txt" next to it.
        model.setLocalPath(QDir::cleanPath(QDir(_folder->path()).filePath(QStringLiteral("../") + relative)));
        // Exactly one warning per path.
        QCOMPARE(log.count(warning), 1);

        FileActivityListModel offline;
        // Disconnects before the second model learns of the account, so that model only ever sees
        // a disconnected state.
        _f->disconnect();
        offline.setAccountState(_f->state);
        offline.setLocalPath(_folder->path() + QStringLiteral("a.txt"));
        // Lets queued events run, so any request the models would send is recorded before the
        // count.
        QCoreApplication::processEvents();
        QCOMPARE(filterRequests(), 0);
        // Neither the rejected path nor the offline model produced rows.
        QCOMPARE(model.rowCount() + offline.rowCount(), 0);
    }
};

QTEST_MAIN(TestFileActivityListModel)
#include "test_fileactivitylistmodel.moc"
