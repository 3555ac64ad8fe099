// Whole sync runs with an end-to-end encrypted folder against the test server: what the user
// adds, changes, renames and deletes locally reaches the server only as cipher text under
// random names, listed in the folder's metadata; a second client with the same keys gets the
// plain files back. The folder's lock is taken for a change and released after it, also when
// the change fails; a lock of somebody else is never taken over; a broken download leaves no
// plain text behind; metadata that names entries outside the folder keeps the folder out of
// the run.

#include "encryptedfolders.h"
#include "enginerun.h"
#include "synctestcase.h"
#include "testcertificates.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/encryptionhelper.h"
#include "encryption/foldermetadata.h"
#include "engine/syncengine.h"
#include "encryption/setencryptionflagapijob.h"
#include "syncjournaldb.h"

#include "checksums.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncFixture;
using TestUtils::SyncTree;

namespace {

const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
const QString secret = QStringLiteral("Secret");
const QByteArray e2eApi = "/ocs/v2.php/apps/end_to_end_encryption/api/v2/";

bool isRandomName(const QString &name)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(name).hasMatch();
}

bool isJournalOrTemporary(const QString &path)
{
    const auto name = path.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String(".sync_"));
}

// A client of its own: another local folder and journal, the same account and keys.
class OtherClient
{
public:
    explicit OtherClient(SyncFixture &fixture)
        : _fixture(fixture)
    {
        _path = _dir.path() + QLatin1Char('/');
        _journal = std::make_unique<SyncJournalDb>(
            _path + SyncJournalDb::makeDbName(_path, fixture.account()->url(), fixture.remotePath(), fixture.account()->davUser()));
    }

    QString path() const { return _path; }
    SyncJournalDb &journal() { return *_journal; }

    // `onItem` sees each completed item and may abort the run.
    EngineRun::Result run(const std::function<void(SyncEngine &, const SyncFileItemPtr &)> &onItem = {})
    {
        SyncOptions options;
        static const QSharedPointer<Vfs> vfsOff(new VfsOff);
        options.vfs = vfsOff;
        SyncEngine engine(_fixture.account(), _path, options, _fixture.remotePath(), _journal.get());
        EngineRun::Result result;
        QObject::connect(&engine, &SyncEngine::finished, [&result](bool success) {
            if (result.finishedCount++ == 0) {
                result.success = success;
            }
        });
        QObject::connect(&engine, &SyncEngine::syncError,
            [&result](const QString &message, ErrorCategory) { result.errors.append(message); });
        QObject::connect(&engine, &SyncEngine::itemCompleted, [&](const SyncFileItemPtr &item, ErrorCategory) {
            result.completed.append(item);
            if (onItem) {
                onItem(engine, item);
            }
        });
        QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
        QElapsedTimer timer;
        timer.start();
        while (result.finishedCount == 0 && timer.elapsed() < SyncFixture::defaultTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        result.finished = result.finishedCount > 0;
        return result;
    }

    QStringList tree() const { return SyncTree::fromFolder(_path, isJournalOrTemporary).lines(); }

private:
    SyncFixture &_fixture;
    QTemporaryDir _dir;
    QString _path;
    std::unique_ptr<SyncJournalDb> _journal;
};

} // namespace

class TestE2eeSync : public TestUtils::SyncTestCase
{
    Q_OBJECT

    std::unique_ptr<TestUtils::EncryptedFolders> _folders;
    QByteArray _userCertificate;

    SyncFixture &f() { return *_fixture; }

    // The folder's metadata as the server holds it, read with the account's keys.
    QSharedPointer<FolderMetadata> fetchMetadata(const QString &serverPath, const QString &topLevelPath)
    {
        EncryptedFolderMetadataHandler handler(f().account(), QLatin1Char('/') + serverPath, f().remotePath(),
            &f().journal(), topLevelPath);
        QList<QVariantList> arguments;
        if (!SyncFixture::runUntil(&handler, &EncryptedFolderMetadataHandler::fetchFinished,
                [&handler] { handler.fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata); }, 30000,
                &arguments)
            || arguments.first().first().toInt() != 200) {
            return {};
        }
        return handler.folderMetadata();
    }

    // The encrypted folder as the server keeps it, turned back into plain lines with the
    // keys of its metadata. Every server entry must be cipher text under a random name that
    // the metadata lists, and every metadata entry must be on the server.
    QString decryptedServerTree(const QString &serverFolder, const QString &plainFolder, QStringList *lines)
    {
        const auto metadata = fetchMetadata(serverFolder, secret);
        if (!metadata || !metadata->isValid()) {
            return QStringLiteral("no valid metadata for %1").arg(plainFolder);
        }
        const auto entries = f().serverEntries();
        QMap<QString, FolderMetadata::EncryptedFile> byName;
        const auto files = metadata->files();
        for (const auto &file : files) {
            byName.insert(file.encryptedFilename, file);
        }
        QStringList listed;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (it.key().section(QLatin1Char('/'), 0, -2) != serverFolder) {
                continue;
            }
            const auto name = it.key().section(QLatin1Char('/'), -1);
            listed.append(name);
            if (!isRandomName(name)) {
                return QStringLiteral("server name %1 is no random name").arg(it.key());
            }
            if (!byName.contains(name)) {
                return QStringLiteral("server entry %1 is not in the metadata").arg(it.key());
            }
            const auto &file = byName[name];
            const auto plainPath = plainFolder + QLatin1Char('/') + file.originalFilename;
            if (it->isDirectory) {
                lines->append(plainPath + QLatin1Char('/'));
                const auto inner = decryptedServerTree(it.key(), plainPath, lines);
                if (!inner.isEmpty()) {
                    return inner;
                }
                continue;
            }
            QFile stored(f().serverPath(it.key()));
            if (!stored.open(QIODevice::ReadOnly)) {
                return QStringLiteral("cannot read %1").arg(it.key());
            }
            const auto cipherText = stored.readAll();
            QByteArray plain;
            if (!EncryptionHelper::dataDecryption(file.encryptionKey, file.initializationVector, cipherText, plain)) {
                return QStringLiteral("%1 does not decrypt").arg(plainPath);
            }
            if (cipherText.contains(plain) && !plain.isEmpty()) {
                return QStringLiteral("%1 is stored in the clear").arg(plainPath);
            }
            lines->append(SyncTree::contentLine(plainPath, plain));
        }
        for (const auto &name : byName.keys()) {
            if (!listed.contains(name)) {
                return QStringLiteral("metadata entry %1 of %2 is not on the server").arg(name, plainFolder);
            }
        }
        return {};
    }

    // Both sides of the first client and the second client's folder against `expected` (the
    // encrypted folder's part of it in plain form); the journals name every entry with its
    // server name and file id.
    QString checkAll(const QStringList &expected, OtherClient *other = nullptr)
    {
        QStringList server;
        const auto serverProblem = decryptedServerTree(secret, secret, &server);
        if (!serverProblem.isEmpty()) {
            return serverProblem;
        }
        server.append(secret + QLatin1Char('/'));
        QStringList expectedSecret;
        for (const auto &line : expected) {
            if (line.startsWith(secret + QLatin1Char('/'))) {
                expectedSecret.append(line);
            }
        }
        QString problems;
        // Times are the local files' own; the server side is compared by content.
        const auto serverDiff = SyncTree::diff(SyncTree::parse(server), SyncTree::parse(expectedSecret));
        if (!serverDiff.isEmpty()) {
            problems += QStringLiteral("server: ") + serverDiff + QLatin1Char('\n');
        }
        const auto localDiff = SyncTree::diff(f().localTree(), expected);
        if (!localDiff.isEmpty()) {
            problems += QStringLiteral("local: ") + localDiff + QLatin1Char('\n');
        }
        problems += checkEncryptedJournal(f().journal(), f().localPath());
        if (other) {
            const auto otherDiff = SyncTree::diff(other->tree(), expected);
            if (!otherDiff.isEmpty()) {
                problems += QStringLiteral("other client: ") + otherDiff + QLatin1Char('\n');
            }
            problems += checkEncryptedJournal(other->journal(), other->path());
        }
        return problems;
    }

    // Every local entry below the encrypted folder has a record with the server name of an
    // entry the server lists, with that entry's file id, and for files the local size.
    QString checkEncryptedJournal(SyncJournalDb &journal, const QString &localRoot)
    {
        const auto entries = f().serverEntries();
        QString problems;
        QDirIterator it(localRoot + secret, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const auto relative = it.filePath().mid(localRoot.size());
            SyncJournalFileRecord record;
            if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
                problems += QStringLiteral("journal: no record for %1\n").arg(relative);
                continue;
            }
            const auto serverName = record.e2eMangledName();
            if (serverName.isEmpty() || !entries.contains(serverName)) {
                problems += QStringLiteral("journal: %1 names %2, which the server does not list\n").arg(relative, serverName);
                continue;
            }
            if (entries[serverName].fileId != record._fileId) {
                problems += QStringLiteral("journal: file id of %1 differs\n").arg(relative);
            }
            if (!it.fileInfo().isDir() && record._fileSize != it.fileInfo().size()) {
                problems += QStringLiteral("journal: size of %1 is %2, the file has %3\n")
                                .arg(relative)
                                .arg(record._fileSize)
                                .arg(it.fileInfo().size());
            }
        }
        return problems;
    }

    QByteArray folderFileId(const QString &path)
    {
        return f().serverEntry(path).properties.value(QStringLiteral("fileid")).toUtf8();
    }

    // Another client of the same user locks the folder; its token.
    QByteArray lockAsSomebodyElse(const QString &path)
    {
        const auto answer = f().server().request("POST", e2eApi + "lock/" + folderFileId(path) + "?format=json", {},
            {{"Authorization", f().server().authorizationHeader()}, {"OCS-APIREQUEST", "true"}});
        if (answer.status != 200) {
            return {};
        }
        return TestUtils::ocsDataOf(answer.body).value(QStringLiteral("e2e-token")).toString().toUtf8();
    }

    int unlockAs(const QString &path, const QByteArray &token)
    {
        return f()
            .server()
            .request("DELETE", e2eApi + "lock/" + folderFileId(path) + "?format=json", {},
                {{"Authorization", f().server().authorizationHeader()}, {"OCS-APIREQUEST", "true"}, {"e2e-token", token}})
            .status;
    }

    // Whether nobody holds the folder's lock: a new lock succeeds (and is given back).
    bool isUnlocked(const QString &path)
    {
        const auto token = lockAsSomebodyElse(path);
        return !token.isEmpty() && unlockAs(path, token) == 200;
    }

    void prepareEncryptedFolder()
    {
        _folders = std::make_unique<TestUtils::EncryptedFolders>(f());
        QVERIFY2(_folders->equipFixtureAccount(), qPrintable(_folders->errorString()));
        _userCertificate = _folders->identity(f().account()->davUser()).certificatePem;
        QVERIFY2(f().setSynced({secret + QLatin1Char('/'), QStringLiteral("plain.txt=in the clear")}),
            qPrintable(f().errorString()));
        QVERIFY2(_folders->encryptFolder(secret), qPrintable(_folders->errorString()));
        QVERIFY(f().journalRecord(secret).isE2eEncrypted());
    }

    // The encrypted folder with `perFolder` small files in it and in its subfolder "Sub",
    // uploaded by the fixture's client; `expected` gets the whole tree.
    void uploadFilesInTwoFolders(int perFolder, QStringList *expected)
    {
        prepareEncryptedFolder();
        const auto sub = secret + QStringLiteral("/Sub");
        *expected = {QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'), sub + QLatin1Char('/')};
        QStringList changes;
        for (int i = 0; i < perFolder; ++i) {
            for (const auto &folder : {secret, sub}) {
                const auto line = QStringLiteral("%1/f%2.txt=content %2 of %1").arg(folder).arg(i);
                changes.append(line + QStringLiteral("@1700000100"));
                expected->append(line);
            }
        }
        QVERIFY2(f().changeLocal(changes), qPrintable(f().errorString()));
        EngineRun engine(f());
        const auto up = engine.run();
        QVERIFY2(up.finished && up.success, qPrintable(up.errors.join(QLatin1Char('\n'))));
    }

private slots:
    // Adds, changes, renames and deletes in the encrypted folder, each followed by a run of
    // both clients.
    void localChangesRoundTrip()
    {
        prepareEncryptedFolder();
        const auto big = SyncTree::patternData('b', 300 * 1024);
        QStringList expected {QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'),
            secret + QStringLiteral("/a.txt=alpha"), secret + QStringLiteral("/Sub/"),
            secret + QStringLiteral("/Sub/b.txt=beta"), secret + QStringLiteral("/Sub/Deep/"),
            SyncTree::contentLine(secret + QStringLiteral("/Sub/Deep/big.bin"), big)};
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=alpha@1700000100"), secret + QStringLiteral("/Sub/b.txt=beta@1700000100")})
                && f().localWrite(secret + QStringLiteral("/Sub/Deep/big.bin"), big, 1700000100),
            qPrintable(f().errorString()));

        EngineRun engine(f());
        OtherClient other(f());
        const auto runBoth = [&] {
            const auto first = engine.run();
            QVERIFY2(first.finished && first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
            const auto second = other.run();
            QVERIFY2(second.finished && second.success, qPrintable(second.errors.join(QLatin1Char('\n'))));
            QCOMPARE(checkAll(expected, &other), QString());
            QCOMPARE(engine.runUntilQuiet(), QString());
            QVERIFY(isUnlocked(secret));
        };
        runBoth();
        if (QTest::currentTestFailed()) {
            return;
        }

        // The plain names appear nowhere on the server.
        for (const auto &path : f().serverEntries().keys()) {
            QVERIFY2(!path.contains(QLatin1String("a.txt")) && !path.contains(QLatin1String("Sub"))
                    && !path.contains(QLatin1String("big.bin")),
                qPrintable(path));
        }

        // A change, a rename, a deletion and a new file.
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=alpha, second version@1700000200"),
                     secret + QStringLiteral("/Sub/b.txt -> ") + secret + QStringLiteral("/Sub/renamed.txt"),
                     QStringLiteral("-") + secret + QStringLiteral("/Sub/Deep/big.bin"), secret + QStringLiteral("/new.txt=fresh@1700000200")}),
            qPrintable(f().errorString()));
        expected = QStringList {QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'),
            secret + QStringLiteral("/a.txt=alpha, second version"), secret + QStringLiteral("/new.txt=fresh"),
            secret + QStringLiteral("/Sub/"), secret + QStringLiteral("/Sub/renamed.txt=beta"), secret + QStringLiteral("/Sub/Deep/")};
        runBoth();
        if (QTest::currentTestFailed()) {
            return;
        }

        // A whole encrypted subfolder goes.
        QVERIFY2(f().changeLocal({QStringLiteral("-") + secret + QStringLiteral("/Sub")}), qPrintable(f().errorString()));
        expected = QStringList {QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'),
            secret + QStringLiteral("/a.txt=alpha, second version"), secret + QStringLiteral("/new.txt=fresh")};
        runBoth();
    }

    // The whole top encrypted folder removed locally: its entries go one by one first, then
    // the folder; both sides and the journal end without it, and nothing stays behind.
    void deleteTopEncryptedFolder()
    {
        QStringList expected;
        uploadFilesInTwoFolders(2, &expected);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(checkAll(expected), QString());
        QStringList nested;
        QStringList nestedPaths;
        QVERIFY(f().journal().listFilesInPath(secret.toUtf8(), [&](const SyncJournalFileRecord &record) {
            nested.append(record.e2eMangledName());
            nestedPaths.append(record.path());
        }));
        QCOMPARE(nested.size(), 3);
        QVERIFY(f().server().clearRecordedRequests());

        QVERIFY2(f().changeLocal({QStringLiteral("-") + secret}), qPrintable(f().errorString()));
        EngineRun engine(f());
        const auto run = engine.run();
        QVERIFY2(run.finished && run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(f().checkSynced({QStringLiteral("plain.txt=in the clear")}), QString());
        QVERIFY(!f().journalRecord(secret).isValid());
        for (const auto &path : std::as_const(nestedPaths)) {
            QVERIFY2(!f().journalRecord(path).isValid(), qPrintable(path));
        }

        // Each entry by its server name, then the folder last.
        const auto deletes = f().server().recordedRequests("DELETE", QStringLiteral("/remote.php/"));
        QCOMPARE(deletes.size(), nested.size() + 1);
        QVERIFY2(deletes.last().path.endsWith(QLatin1Char('/') + secret), qPrintable(deletes.last().path));
        for (const auto &name : std::as_const(nested)) {
            QVERIFY2(std::any_of(deletes.cbegin(), deletes.cend() - 1,
                         [&name](const auto &request) { return request.path.endsWith(QLatin1Char('/') + name); }),
                qPrintable(name));
        }
        QCOMPARE(engine.runUntilQuiet(), QString());
    }

    // A fresh client downloads many files of two encrypted folders side by side and reads
    // each folder's metadata a few times, not once per file; every file arrives intact. When
    // the one fetch the others wait for fails, only its own file fails: a waiting download
    // fetches in its place, and the next run brings the missing file.
    void downloadsShareTheFolderMetadata_data()
    {
        QTest::addColumn<bool>("firstFetchFails");
        QTest::newRow("every fetch answered") << false;
        QTest::newRow("the first fetch in a folder fails") << true;
    }

    void downloadsShareTheFolderMetadata()
    {
        QFETCH(bool, firstFetchFails);
        constexpr int perFolder = 24;
        const auto sub = secret + QStringLiteral("/Sub");
        QStringList expected;
        uploadFilesInTwoFolders(perFolder, &expected);
        if (QTest::currentTestFailed()) {
            return;
        }

        if (firstFetchFails) {
            // The discovery reads the folder's metadata first; the next read is a download's.
            TestUtils::TestServer::Fault fault;
            fault.method = "GET";
            fault.path = QString::fromLatin1(e2eApi + "meta-data/" + folderFileId(f().journalRecord(sub).e2eMangledName()));
            fault.match = TestUtils::TestServer::Fault::Match::Exact;
            fault.skip = 1;
            fault.status = 500;
            QVERIFY(f().server().injectFault(fault));
        }
        OtherClient other(f());
        const int mark = f().server().requestMark();
        const auto down = other.run();
        QVERIFY(down.finished);
        const int metadataReads = f().server().requestCount("GET", QString::fromLatin1(e2eApi) + QStringLiteral("meta-data/"),
            mark, TestUtils::TestServer::PathMatch::Prefix);
        QVERIFY2(metadataReads > 0 && metadataReads < perFolder, QByteArray::number(metadataReads));
        if (firstFetchFails) {
            QVERIFY(!down.success);
            int failed = 0;
            for (const auto &item : down.completed) {
                failed += item->_status == SyncFileItem::NormalError ? 1 : 0;
            }
            QCOMPARE(failed, 1);
            QCOMPARE(other.tree().size(), expected.size() - 1);
            const auto again = other.run();
            QVERIFY2(again.finished && again.success, qPrintable(again.errors.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(down.success, qPrintable(down.errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(checkAll(expected, &other), QString());
    }

    // A run aborted while encrypted downloads wait for their folder's metadata or transfer
    // in parallel ends once, leaves only whole files, and the next run brings the rest.
    void abortedParallelDownloads()
    {
        QStringList expected;
        uploadFilesInTwoFolders(12, &expected);
        if (QTest::currentTestFailed()) {
            return;
        }

        // Slow metadata reads keep downloads waiting on a shared fetch when the abort comes.
        TestUtils::TestServer::Fault slow;
        slow.method = "GET";
        slow.path = QString::fromLatin1(e2eApi) + QStringLiteral("meta-data/");
        slow.delayMs = 300;
        slow.count = -1;
        QVERIFY(f().server().injectFault(slow));
        OtherClient other(f());
        const auto aborted = other.run([&](SyncEngine &running, const SyncFileItemPtr &item) {
            if (item->_file.startsWith(secret + QLatin1Char('/')) && !item->isDirectory()) {
                running.abort();
            }
        });
        QVERIFY(aborted.finished);
        QCOMPARE(aborted.finishedCount, 1);
        QVERIFY(!aborted.success);
        const auto partial = other.tree();
        QVERIFY2(partial.size() < expected.size(), qPrintable(partial.join(QLatin1Char('\n'))));
        // Only whole files under their own names (times left aside); a cut-off transfer may
        // keep its hidden temporary file for the next run, which must not leave it behind.
        static const QRegularExpression temporary(QStringLiteral("/\\.[^/]+\\.~[0-9a-f]+="));
        for (const auto &line : partial) {
            QVERIFY2(expected.contains(line.section(QLatin1Char('@'), 0, 0)) || temporary.match(line).hasMatch(),
                qPrintable(line));
        }

        QVERIFY(f().server().resetFaults());
        const auto again = other.run();
        QVERIFY2(again.finished && again.success, qPrintable(again.errors.join(QLatin1Char('\n'))));
        QCOMPARE(checkAll(expected, &other), QString());
    }

    // Whatever step of an upload fails, the item ends with an error, the folder is unlocked
    // afterwards, the server keeps a readable state, and the next run completes the change.
    void failedChangeUnlocks_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // "meta-data" for the metadata requests, else a WebDAV prefix
        QTest::addColumn<int>("status");

        QTest::newRow("metadata update refused") << QByteArray("PUT") << QStringLiteral("meta-data") << 500;
        QTest::newRow("file upload refused") << QByteArray("PUT") << QStringLiteral("/remote.php/dav/files/alice/Secret/") << 500;
        QTest::newRow("file upload dropped") << QByteArray("PUT") << QStringLiteral("/remote.php/dav/files/alice/Secret/") << 0;
    }

    void failedChangeUnlocks()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);

        prepareEncryptedFolder();
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=first@1700000100")}), qPrintable(f().errorString()));
        EngineRun engine(f());
        QCOMPARE(engine.runUntilQuiet(), QString());

        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=second, longer@1700000200")}), qPrintable(f().errorString()));
        const auto target = path == QLatin1String("meta-data") ? QString::fromLatin1(e2eApi) + path : path;
        if (status == 0) {
            // Every attempt is dropped (Qt sends a request once more after a dropped connection).
            QVERIFY(f().server().injectDrop(method, target, -1));
        } else {
            QVERIFY(f().server().injectStatus(method, target, status));
        }
        const auto failed = engine.run();
        QVERIFY(f().server().resetFaults());
        QVERIFY(failed.finished);
        QVERIFY(!failed.success);
        const auto item = failed.completedItem(secret + QStringLiteral("/a.txt"));
        QVERIFY(item);
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(isUnlocked(secret));
        // The local file is untouched and no encrypted copy stays behind.
        QCOMPARE(SyncTree::diff(f().localTree(),
                     {QStringLiteral("Secret/"), QStringLiteral("Secret/a.txt=second, longer"), QStringLiteral("plain.txt=in the clear")}),
            QString());

        // The server still holds the first version, and its metadata describes it: a client
        // reading it now gets that version whole.
        OtherClient other(f());
        const auto reading = other.run();
        QVERIFY(reading.finished);
        QCOMPARE(SyncTree::diff(other.tree(),
                     {QStringLiteral("Secret/"), QStringLiteral("Secret/a.txt=first"), QStringLiteral("plain.txt=in the clear")}),
            QString());

        // As when the failure's pause in the error list is over.
        f().journal().wipeErrorBlacklist();
        QCOMPARE(engine.runUntilQuiet(), QString());
        const QStringList expected {QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'),
            secret + QStringLiteral("/a.txt=second, longer")};
        QVERIFY(other.run().success);
        QCOMPARE(checkAll(expected, &other), QString());
    }

    // Somebody else's lock is waited out, never taken over: the change fails cleanly, the
    // lock stays theirs, and the change goes through once they released it.
    void foreignLockIsNotStolen()
    {
        prepareEncryptedFolder();
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=mine@1700000100")}), qPrintable(f().errorString()));
        const auto token = lockAsSomebodyElse(secret);
        QVERIFY(!token.isEmpty());

        EngineRun engine(f());
        const auto blocked = engine.run();
        QVERIFY(blocked.finished);
        QVERIFY(!blocked.success);
        QCOMPARE(SyncTree::diff(f().localTree(),
                     {QStringLiteral("Secret/"), QStringLiteral("Secret/a.txt=mine"), QStringLiteral("plain.txt=in the clear")}),
            QString());
        // Still their lock: their token releases it.
        QCOMPARE(unlockAs(secret, token), 200);

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkAll({QStringLiteral("plain.txt=in the clear"), secret + QLatin1Char('/'), secret + QStringLiteral("/a.txt=mine")}),
            QString());
    }

    // A download whose cipher text was changed on the server does not verify: no plain file
    // (and no temporary file) is left, and the item fails.
    void tamperedDownloadLeavesNothing()
    {
        prepareEncryptedFolder();
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=authentic content@1700000100")}), qPrintable(f().errorString()));
        EngineRun engine(f());
        QCOMPARE(engine.runUntilQuiet(), QString());

        QString stored;
        for (const auto &path : f().serverEntries().keys()) {
            if (path.startsWith(secret + QLatin1Char('/'))) {
                stored = path;
            }
        }
        QVERIFY(!stored.isEmpty());
        QFile file(f().serverPath(stored));
        QVERIFY(file.open(QIODevice::ReadWrite));
        auto data = file.readAll();
        data[3] = char(data[3] ^ 0x20);
        QVERIFY(file.seek(0) && file.write(data) == data.size());
        file.close();

        OtherClient other(f());
        const auto result = other.run();
        QVERIFY(result.finished);
        QVERIFY(!result.success);
        const auto item = result.completedItem(secret + QStringLiteral("/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QDirIterator it(other.path() + secret, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList left;
        while (it.hasNext()) {
            left.append(it.next());
        }
        QCOMPARE(left, QStringList());
    }

    // Metadata whose entry names are no single path segment keeps the folder out of the run
    // with a clear error; nothing is written outside it and the rest of the folder syncs.
    void unsafeMetadataNamesKeepFolderOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("climbing") << QStringLiteral("../escaped.txt");
        QTest::newRow("nested") << QStringLiteral("a/b.txt");
        QTest::newRow("backslash") << QStringLiteral("a\\b.txt");
        QTest::newRow("dot") << QStringLiteral(".");
    }

    void unsafeMetadataNamesKeepFolderOut()
    {
        QFETCH(QString, name);
        prepareEncryptedFolder();
        QVERIFY2(f().changeLocal({secret + QStringLiteral("/a.txt=kept@1700000100")}), qPrintable(f().errorString()));
        EngineRun engine(f());
        QCOMPARE(engine.runUntilQuiet(), QString());

        // Another writer stores metadata with the unsafe name, signed with the user's key.
        QVERIFY(storeMetadataWithEntry(secret, name));
        QVERIFY2(f().changeServer({QStringLiteral("other.txt=elsewhere")}), qPrintable(f().errorString()));

        OtherClient other(f());
        const auto result = other.run();
        QVERIFY(result.finished);
        const auto folder = result.completedItem(secret);
        QVERIFY(folder);
        QVERIFY(!folder->_errorString.isEmpty());
        QVERIFY(other.tree().join(QLatin1Char('\n')).contains(QLatin1String("other.txt=elsewhere")));
        QVERIFY(!QFile::exists(other.path() + QStringLiteral("escaped.txt")));
        QVERIFY(!QFile::exists(other.path() + secret + QStringLiteral("/a.txt")));

        // The first client keeps its files too.
        const auto again = engine.run();
        QVERIFY(again.finished);
        QVERIFY(QFile::exists(f().localPath(secret + QStringLiteral("/a.txt"))));
        QVERIFY(!QFile::exists(f().localPath(QStringLiteral("escaped.txt"))));
    }

    // An account without its keys on this device cannot sync the encrypted folders: the run
    // takes them out of the sync, and notes them to come back once the keys are set up. A
    // folder the user took out of the sync is not noted: it stays out afterwards.
    void foldersWithoutKeysLeaveUsersChoice()
    {
        prepareEncryptedFolder();
        const auto mine = QStringLiteral("Private");
        QVERIFY2(_folders->encryptFolder(mine), qPrintable(_folders->errorString()));
        QVERIFY(f().journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {mine + QLatin1Char('/')}));
        auto *e2e = f().account()->e2e();
        e2e->setEncryptionCertificate({});
        QMetaObject::invokeMethod(e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, QString()));
        QVERIFY(!e2e->isInitialized());

        EngineRun engine(f());
        const auto result = engine.run();
        QVERIFY(result.finished);
        bool ok = false;
        auto blackList = f().journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        QCOMPARE(blackList, (QStringList{mine + QLatin1Char('/'), secret + QLatin1Char('/')}));
        QCOMPARE(f().journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, &ok),
            QStringList{secret + QLatin1Char('/')});
        QVERIFY(QFileInfo::exists(f().localPath(QStringLiteral("plain.txt"))));
    }

private:
    // Replaces the folder's metadata by one that adds an entry named `name`, the way another
    // client with the same keys would store it (under a lock of its own).
    bool storeMetadataWithEntry(const QString &path, const QString &name)
    {
        const auto metadata = fetchMetadata(path, path);
        if (!metadata) {
            return false;
        }
        auto files = metadata->files();
        FolderMetadata::EncryptedFile evil;
        evil.encryptionKey = EncryptionHelper::generateRandom(16);
        evil.initializationVector = EncryptionHelper::generateRandom(16);
        evil.authenticationTag = EncryptionHelper::generateRandom(16);
        evil.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        evil.originalFilename = name;
        evil.mimetype = "text/plain";
        files.append(evil);
        return writeMetadataDocument(path, files);
    }

    // A version-2.0 document for the account's user with these entries, signed with its key,
    // stored under a lock of another client.
    bool writeMetadataDocument(const QString &path, const QList<FolderMetadata::EncryptedFile> &entries)
    {
        const auto metadataKey = EncryptionHelper::generateRandom(16);
        QJsonObject files;
        QJsonObject folders;
        for (const auto &entry : entries) {
            if (entry.isDirectory()) {
                folders.insert(entry.encryptedFilename, entry.originalFilename);
                continue;
            }
            files.insert(entry.encryptedFilename,
                QJsonObject {{QStringLiteral("key"), QString::fromLatin1(entry.encryptionKey.toBase64())},
                    {QStringLiteral("filename"), entry.originalFilename},
                    {QStringLiteral("mimetype"), QString::fromLatin1(entry.mimetype)},
                    {QStringLiteral("nonce"), QString::fromLatin1(entry.initializationVector.toBase64())},
                    {QStringLiteral("authenticationTag"), QString::fromLatin1(entry.authenticationTag.toBase64())}});
        }
        const QJsonObject inner {{QStringLiteral("counter"), 1000},
            {QStringLiteral("files"), files},
            {QStringLiteral("folders"), folders},
            {QStringLiteral("keyChecksums"), QJsonArray {QString::fromLatin1(calcSha256(metadataKey))}}};
        const auto nonce = EncryptionHelper::generateRandom(16);
        QByteArray tag;
        const auto encrypted =
            EncryptionHelper::gzipThenEncryptData(metadataKey, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
        auto *e2e = f().account()->e2e();
        const auto wrapped = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, metadataKey);
        if (!wrapped) {
            return false;
        }
        const QJsonObject outer {{QStringLiteral("metadata"),
                                     QJsonObject {{QStringLiteral("ciphertext"), QString::fromLatin1(encrypted.toBase64() + '|' + nonce.toBase64())},
                                         {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                                         {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())}}},
            {QStringLiteral("version"), QStringLiteral("2.0")},
            {QStringLiteral("users"),
                QJsonArray {QJsonObject {{QStringLiteral("userId"), f().account()->davUser()},
                    {QStringLiteral("certificate"), QString::fromLatin1(_userCertificate)},
                    {QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(*wrapped)}}}}};
        const auto document = QJsonDocument(outer).toJson(QJsonDocument::Compact);
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax(document.toBase64()).toBase64();

        const auto token = lockAsSomebodyElse(path);
        if (token.isEmpty()) {
            return false;
        }
        QByteArray body = "metaData=" + QUrl::toPercentEncoding(QString::fromUtf8(document));
        const auto answer = f().server().request("PUT", e2eApi + "meta-data/" + folderFileId(path) + "?format=json", body,
            {{"Authorization", f().server().authorizationHeader()}, {"OCS-APIREQUEST", "true"}, {"e2e-token", token},
                {"X-VY-E2EE-SIGNATURE", signature}, {"Content-Type", "application/x-www-form-urlencoded"}});
        return unlockAs(path, token) == 200 && answer.status == 200;
    }
};

QTEST_GUILESS_MAIN(TestE2eeSync)
#include "test_e2eesync.moc"
