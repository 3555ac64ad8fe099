// Sharing an encrypted folder tree with another user and taking it back: the top folder's
// metadata gets a new key wrapped for exactly the folder's users, every encrypted folder below
// is re-encrypted with it, and the lock is given back. A user whose certificate cannot take the
// key, a missing certificate and every failing step end the job once, never as success, and
// never with the folder left locked.

#include "encryptedfolders.h"
#include "synctestcase.h"

#include "account/account.h"
#include "creds/keychainseam.h"
#include "encryption/foldermetadata.h"
#include "propagation/updatee2eefolderusersmetadatajob.h"

#include "syncjournaldb.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::EncryptedFolders;
using TestUtils::SyncFixture;
using TestUtils::TestServer;
using Job = UpdateE2eeFolderUsersMetadataJob;

namespace {
const QString top = QStringLiteral("Top");
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");
const QString bob = QStringLiteral("bob");
}

class TestUpdateE2eeFolderUsersMetadataJob : public TestUtils::SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<EncryptedFolders> _folders;
    QString _sub; // the server path of the encrypted folder "Top/Sub"

    // "Top" encrypted, with the encrypted folder "Top/Sub" below it when `withSubFolder`.
    void prepare(bool withSubFolder = true)
    {
        _folders = std::make_unique<EncryptedFolders>(*_fixture);
        QVERIFY2(_folders->equipFixtureAccount(), qPrintable(_folders->errorString()));
        QVERIFY2(_folders->encryptFolder(top), qPrintable(_folders->errorString()));
        _sub.clear();
        if (withSubFolder) {
            _sub = _folders->makeEncryptedSubFolder(top, QStringLiteral("Sub"));
            QVERIFY2(!_sub.isEmpty(), qPrintable(_folders->errorString()));
        }
    }

    // Runs a job on "Top" to its end: the arguments of its one `finished`, empty when there was
    // none or more than one. The job deletes itself once the folder is unlocked; `holder` takes
    // what is left.
    QVariantList run(Job::Operation operation, const QString &userId, const QSslCertificate &certificate)
    {
        QObject holder;
        auto *job = new Job(_fixture->account(), &_fixture->journal(), QStringLiteral("/"), operation, top, userId,
            userId.toUpper(), certificate, &holder);
        QSignalSpy finished(job, &Job::finished);
        job->start();
        if (finished.isEmpty() && !finished.wait(SyncFixture::defaultTimeoutMs)) {
            return {};
        }
        QTest::qWait(100);
        if (finished.size() != 1) {
            qWarning() << "finished came" << finished.size() << "times";
            return {};
        }
        return finished.first();
    }

    QSharedPointer<FolderMetadata> readTop(const AccountPtr &account) { return _folders->readStored(top, account); }

    bool unlocked()
    {
        return !_fixture->server().e2eFolder(top).locked && (_sub.isEmpty() || !_fixture->server().e2eFolder(_sub).locked)
            && _fixture->journal().e2EeLockedFolders().isEmpty();
    }

private slots:
    void addAndRemoveUser_data()
    {
        QTest::addColumn<bool>("withSubFolder");
        QTest::newRow("top folder alone") << false;
        // The sub-folder's metadata is written again under the top folder's lock.
        QTest::newRow("with a sub-folder") << true;
    }

    void addAndRemoveUser()
    {
        QFETCH(bool, withSubFolder);
        prepare(withSubFolder);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto bobAccount = _folders->offlineAccount(_folders->identity(bob));
        QVERIFY(!readTop(bobAccount)->isValid());
        const auto mark = _fixture->server().requestMark();
        const QByteArray subBefore = withSubFolder ? _fixture->server().e2eFolder(_sub).metadata : QByteArray();

        auto result = run(Job::Add, bob, _folders->identity(bob).certificate());
        QCOMPARE(result, (QVariantList {200, QString()}));
        QVERIFY(unlocked());
        if (withSubFolder) {
            const QByteArray subAfter = _fixture->server().e2eFolder(_sub).metadata;
            QVERIFY(!subAfter.isEmpty());
            QVERIFY(subAfter != subBefore);
        }
        // The certificate was given: neither the keychain nor the server was asked.
        QCOMPARE(_fixture->server().requestCount("GET", apiPath + QStringLiteral("public-key"), mark, TestServer::PathMatch::Prefix), 0);

        auto topMetadata = readTop(_fixture->account());
        QVERIFY(topMetadata->isValid());
        auto users = topMetadata->folderUserIds();
        users.sort();
        QCOMPARE(users, (QStringList {_fixture->user(), bob}));
        QVERIFY(readTop(bobAccount)->isValid());

        result = run(Job::Remove, bob, QSslCertificate());
        QCOMPARE(result, (QVariantList {200, QString()}));
        QVERIFY(unlocked());
        QCOMPARE(readTop(_fixture->account())->folderUserIds(), QStringList {_fixture->user()});
        QVERIFY(!readTop(bobAccount)->isValid());
    }

    void refusedUserChangesNothing_data()
    {
        QTest::addColumn<bool>("unwrappable");
        QTest::addColumn<QVariantList>("result");

        // Bob has no certificate in the keychain nor on the server.
        QTest::newRow("no certificate anywhere") << false << QVariantList {404, QStringLiteral("Could not fetch public key for user BOB")};
        // A key that cannot wrap the metadata key: a user entry without one would lock Bob out.
        QTest::newRow("certificate cannot take the key") << true << QVariantList {-1, QStringLiteral("Error updating metadata for a folder Top")};
    }

    void refusedUserChangesNothing()
    {
        QFETCH(bool, unwrappable);
        QFETCH(QVariantList, result);
        prepare();
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto before = _fixture->server().e2eFolder(top);
        const auto mark = _fixture->server().requestMark();

        // The keychain holds nothing for Bob.
        KeychainSeam::setHook([](KeychainSeam::Operation, const QString &) {
            return KeychainSeam::Fault {QKeychain::EntryNotFound, QStringLiteral("no such entry")};
        });
        const auto outcome = run(Job::Add, bob, unwrappable ? _folders->unwrappableIdentity(bob).certificate() : QSslCertificate());
        KeychainSeam::setHook({});
        QCOMPARE(outcome, result);

        QCOMPARE(_fixture->server().requestCount("POST", apiPath + QStringLiteral("lock/"), mark, TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_fixture->server().requestCount("PUT", apiPath + QStringLiteral("meta-data/"), mark, TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_fixture->server().e2eFolder(top).metadata, before.metadata);
        QVERIFY(unlocked());
        QCOMPARE(readTop(_fixture->account())->folderUserIds(), QStringList {_fixture->user()});
    }

    void failingStepUnlocksAndFails_data()
    {
        QTest::addColumn<bool>("onSubFolder");
        QTest::addColumn<bool>("lockedByOther");

        QTest::newRow("storing the top folder fails") << false << false;
        QTest::newRow("re-encrypting a sub-folder fails") << true << false;
        QTest::newRow("folder locked by another client") << false << true;
    }

    void failingStepUnlocksAndFails()
    {
        QFETCH(bool, onSubFolder);
        QFETCH(bool, lockedByOther);
        prepare();
        if (QTest::currentTestFailed()) {
            return;
        }

        QByteArray otherToken;
        if (lockedByOther) {
            otherToken = _fixture->server().lockE2eFolder(top);
            QVERIFY(!otherToken.isEmpty());
        } else {
            const auto fileId = _fixture->server().e2eFolder(onSubFolder ? _sub : top).fileId;
            TestServer::Fault fault;
            fault.method = "PUT";
            fault.path = apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(fileId);
            fault.match = TestServer::Fault::Match::Exact;
            fault.status = 500;
            QVERIFY(_fixture->server().injectFault(fault));
        }

        const auto result = run(Job::Add, bob, _folders->identity(bob).certificate());
        QCOMPARE(result.size(), 2);
        QVERIFY2(result.at(0).toInt() != 200, qPrintable(result.at(1).toString()));
        QVERIFY(result.at(1).toString().startsWith(QStringLiteral("Error updating metadata for a folder Top")));

        const auto folder = _fixture->server().e2eFolder(top);
        QCOMPARE(folder.locked, lockedByOther);
        QCOMPARE(folder.lockToken, otherToken);
        QVERIFY(!_fixture->server().e2eFolder(_sub).locked);
        QVERIFY(_fixture->journal().e2EeLockedFolders().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateE2eeFolderUsersMetadataJob)
#include "test_updatee2eefolderusersmetadatajob.moc"
