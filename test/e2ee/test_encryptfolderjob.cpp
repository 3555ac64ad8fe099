// Making a folder end-to-end encrypted against the test server: the server's flag, the first
// metadata stored under a lock that is given back, the journal record; and every failing step
// ends the job once, as an error, with no lock left behind and no other client's lock taken.

#include "encryptedfolders.h"
#include "propagationrun.h"
#include "synctestcase.h"
#include "tempfolder.h"

#include "account/account.h"
#include "encryption/foldermetadata.h"
#include "propagation/encryptfolderjob.h"

#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TWC;
using TestUtils::EncryptedFolders;
using TestUtils::PropagationRun;
using TestUtils::SyncFixture;
using TestUtils::TestServer;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

struct FailingStepRow
{
    // the API request that fails, and its status
    QByteArray method {};
    QString call {};
    int status = 0;
    // instead, another client holds the folder's lock
    bool lockedByOther = false;
    // the server's encryption flag afterwards
    bool flagSet = false;
};
}

Q_DECLARE_METATYPE(FailingStepRow)

class TestEncryptFolderJob : public TestUtils::SyncTestCase
{
    Q_OBJECT

    // Runs the job to its end; the arguments of its one `finished`.
    QVariantList run(EncryptFolderJob &job)
    {
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        if (finished.isEmpty() && !finished.wait(SyncFixture::defaultTimeoutMs)) {
            return {};
        }
        // A second report would come from the same requests' answers, long in by now.
        QTest::qWait(100);
        if (finished.size() != 1) {
            qWarning() << "finished came" << finished.size() << "times";
            return {};
        }
        return finished.first();
    }

private slots:
    void encryptsFolder_data()
    {
        QTest::addColumn<bool>("fromPropagation");
        QTest::newRow("settings page, folder in the journal") << false;
        QTest::newRow("propagation, new folder not yet in the journal") << true;
    }

    void encryptsFolder()
    {
        QFETCH(bool, fromPropagation);
        EncryptedFolders folders(*_fixture);
        QVERIFY2(folders.equipFixtureAccount(), qPrintable(folders.errorString()));

        PropagationRun propagation(*_fixture);
        propagation.propagator().setSyncOptions(propagation.options);
        SyncFileItemPtr item;
        if (fromPropagation) {
            QVERIFY(_fixture->serverMkdir(QStringLiteral("Top")) && _fixture->localMkdir(QStringLiteral("Top")));
            const auto entry = _fixture->serverEntry(QStringLiteral("Top"));
            item = PropagationRun::item(QStringLiteral("Top NEW Up Directory etag=%1 fileid=%2").arg(QString::fromLatin1(entry.etag), QString::fromLatin1(entry.fileId)));
            QVERIFY(item);
        } else {
            QVERIFY2(_fixture->setSynced({QStringLiteral("Top/")}), qPrintable(_fixture->errorString()));
        }
        const auto fileId = _fixture->serverEntry(QStringLiteral("Top")).fileId;

        EncryptFolderJob job(_fixture->account(), &_fixture->journal(), QStringLiteral("Top"), QStringLiteral("Top"), QStringLiteral("/"),
            fileId, fromPropagation ? &propagation.propagator() : nullptr, item);
        const auto result = run(job);
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).toInt(), int(EncryptFolderJob::Success));
        QCOMPARE(result.at(1).value<ItemStatus>(), ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(job.errorString(), QString());

        // Flag, lock, store, unlock, in this order, and nothing held afterwards.
        QStringList calls;
        for (const auto &request : _fixture->server().recordedRequests("", apiPath)) {
            calls.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(apiPath.size()).section(QLatin1Char('/'), 0, 0)
                + QLatin1Char(' ') + QString::number(request.status));
        }
        QCOMPARE(calls, (QStringList {QStringLiteral("PUT encrypted 200"), QStringLiteral("POST lock 200"),
                            QStringLiteral("POST meta-data 200"), QStringLiteral("DELETE lock 200")}));
        const auto folder = _fixture->server().e2eFolder(QStringLiteral("Top"));
        QVERIFY(folder.ok);
        QVERIFY(folder.encrypted);
        QVERIFY(!folder.locked);
        QVERIFY(!folder.signature.isEmpty());

        // The first metadata: a top folder with the account's user and no entries.
        const auto metadata = folders.readStored(QStringLiteral("Top"), _fixture->account());
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QVERIFY(metadata->files().isEmpty());
        QCOMPARE(metadata->folderUserIds(), QStringList {_fixture->user()});

        const auto record = _fixture->journalRecord(QStringLiteral("Top"));
        QVERIFY(record.isValid());
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(record._fileId, fileId);
        QVERIFY(_fixture->journal().e2EeLockedFolder(fileId).isEmpty());
    }

    void journalGoneBeforeFlagAnswer_data()
    {
        QTest::addColumn<bool>("keepJournal");
        QTest::newRow("journal kept") << true;
        QTest::newRow("journal gone") << false;
    }

    // The settings page and the file manager start the job on a folder's journal; the user can
    // remove the folder, and the journal goes with it, while the flag's request runs. The job
    // then ends as an error the user can read, takes no lock and writes nothing.
    void journalGoneBeforeFlagAnswer()
    {
        QFETCH(bool, keepJournal);

        EncryptedFolders folders(*_fixture);
        QVERIFY2(folders.equipFixtureAccount(), qPrintable(folders.errorString()));
        QVERIFY2(_fixture->setSynced({QStringLiteral("Top/")}), qPrintable(_fixture->errorString()));
        const auto fileId = _fixture->serverEntry(QStringLiteral("Top")).fileId;

        // The removed folder's journal, with the record a finished run left.
        TestUtils::TempFolder dir;
        QVERIFY(dir.isValid());
        auto journal = dir.makeJournal();
        QVERIFY(journal->setFileRecord(_fixture->journalRecord(QStringLiteral("Top"))));
        journal->commit(QStringLiteral("test"));

        QVERIFY(_fixture->server().clearRecordedRequests());
        auto job = std::make_unique<EncryptFolderJob>(_fixture->account(), journal.get(), QStringLiteral("Top"),
            QStringLiteral("Top"), QStringLiteral("/"), fileId);
        QSignalSpy finished(job.get(), &EncryptFolderJob::finished);
        job->start();
        if (!keepJournal) {
            // As the folder goes: before the flag's answer can have been read.
            journal.reset();
        }
        QVERIFY(finished.wait(SyncFixture::defaultTimeoutMs));
        QCOMPARE(finished.size(), 1);

        const auto folder = _fixture->server().e2eFolder(QStringLiteral("Top"));
        QVERIFY(folder.encrypted);
        QVERIFY(!folder.locked);
        if (keepJournal) {
            QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Success));
            QVERIFY(folder.hasMetadata);
            SyncJournalFileRecord record;
            QVERIFY(journal->getFileRecord(QStringLiteral("Top"), &record));
            QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
            return;
        }
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Error));
        QCOMPARE(finished.first().at(1).value<ItemStatus>(), ItemStatus::NotEncrypted);
        QVERIFY(job->errorString().contains(QLatin1String("\"Top\"")));
        QVERIFY(!folder.hasMetadata);
        QVERIFY(_fixture->server().recordedRequests("POST", apiPath + QStringLiteral("lock/")).isEmpty());
    }

    void failingStepEndsOnceWithoutLock_data()
    {
        QTest::addColumn<FailingStepRow>("row");

        QTest::newRow("flag refused")
            << FailingStepRow {.method = "PUT", .call = QStringLiteral("encrypted/"), .status = 403};
        QTest::newRow("lock fails")
            << FailingStepRow {.method = "POST", .call = QStringLiteral("lock/"), .status = 500, .flagSet = true};
        QTest::newRow("folder locked by another client") << FailingStepRow {.lockedByOther = true, .flagSet = true};
        QTest::newRow("storing the metadata fails")
            << FailingStepRow {.method = "POST", .call = QStringLiteral("meta-data/"), .status = 500, .flagSet = true};
    }

    void failingStepEndsOnceWithoutLock()
    {
        QFETCH(FailingStepRow, row);

        EncryptedFolders folders(*_fixture);
        QVERIFY2(folders.equipFixtureAccount(), qPrintable(folders.errorString()));
        QVERIFY2(_fixture->setSynced({QStringLiteral("Top/")}), qPrintable(_fixture->errorString()));
        const auto fileId = _fixture->serverEntry(QStringLiteral("Top")).fileId;

        QByteArray otherToken;
        if (row.lockedByOther) {
            otherToken = _fixture->server().lockE2eFolder(QStringLiteral("Top"));
            QVERIFY(!otherToken.isEmpty());
        } else {
            QVERIFY(_fixture->server().injectStatus(row.method, apiPath + row.call, row.status));
        }

        EncryptFolderJob job(_fixture->account(), &_fixture->journal(), QStringLiteral("Top"), QStringLiteral("Top"),
            QStringLiteral("/"), fileId);
        const auto result = run(job);
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).toInt(), int(EncryptFolderJob::Error));
        QCOMPARE(result.at(1).value<ItemStatus>(), ItemStatus::NotEncrypted);
        QVERIFY(!job.errorString().isEmpty());

        const auto folder = _fixture->server().e2eFolder(QStringLiteral("Top"));
        QCOMPARE(folder.encrypted, row.flagSet);
        QVERIFY(!folder.hasMetadata);
        QCOMPARE(folder.locked, row.lockedByOther);
        QCOMPARE(folder.lockToken, otherToken);
        QVERIFY(_fixture->journal().e2EeLockedFolder(fileId).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "test_encryptfolderjob.moc"
