#include "accountfixture.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "engine/syncengine.h"
#include "folders/folderman.h"

#include "keyring.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "threadpoolhold.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <functional>

using namespace TWC;

namespace {

const QString checkPath = QStringLiteral("/index.php/core/wipe/check");
const QString successPath = QStringLiteral("/index.php/core/wipe/success");

bool keychainHas(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->exec();
    return job->error() != QKeychain::EntryNotFound;
}

QString appPasswordKey(const AccountPtr &account)
{
    return AbstractCredentials::keychainKey(account->url().toString(), account->davUser() + QStringLiteral("_app-password"), account->id());
}

// The entries of the account's end-to-end encryption keys.
QStringList encryptionKeys(const AccountPtr &account)
{
    QStringList keys;
    for (const auto *suffix : { "_e2e-private", "_e2e-certificate", "_e2e-public", "_e2e-mnemonic" }) {
        keys.append(AbstractCredentials::keychainKey(account->url().toString(), account->davUser() + QLatin1String(suffix), account->id()));
    }
    return keys;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A local folder of the account with one file in it, `parent` created below `home`.
Folder *addFolder(FolderMan &folderMan, AccountState *state, const QString &home, const QString &alias,
    const QString &serverFolder = QStringLiteral("/"))
{
    const QString local = home + QStringLiteral("/local/") + alias;
    if (!QDir().mkpath(local) || !writeFile(local + QStringLiteral("/notes.txt"), QByteArray("local notes of " + alias.toUtf8()))) {
        return nullptr;
    }
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FolderDefinition::prepareLocalPath(local);
    definition.targetPath = FolderDefinition::prepareTargetPath(serverFolder);
    definition.ignoreHiddenFiles = false;
    return folderMan.addFolder(state, definition);
}

bool isRegistered(const AccountPtr &account)
{
    const auto accounts = AccountManager::instance()->accounts();
    return std::any_of(accounts.cbegin(), accounts.cend(), [&](const AccountStatePtr &state) { return state->account() == account; });
}

void removeAllAccounts()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        AccountManager::instance()->deleteAccount(state.data());
    }
}

// Runs `action` once, on the main thread, when a message holding `text` is logged there, before
// the logging call returns: a step of the program that shows only in its log becomes a point
// where a test can act. Installed over the handler before it, and passes every message on.
class LogHook
{
public:
    LogHook(QString text, std::function<void()> action)
        : _text(std::move(text))
        , _action(std::move(action))
    {
        s_hook = this;
        _previous = qInstallMessageHandler(&LogHook::handle);
    }
    ~LogHook()
    {
        qInstallMessageHandler(_previous);
        s_hook = nullptr;
    }
    LogHook(const LogHook &) = delete;
    LogHook &operator=(const LogHook &) = delete;

    [[nodiscard]] bool fired() const { return _fired; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogHook *hook = s_hook;
        if (!hook) {
            return;
        }
        if (!hook->_fired && QThread::currentThread() == QCoreApplication::instance()->thread()
            && message.contains(hook->_text)) {
            hook->_fired = true;
            hook->_action();
        }
        if (hook->_previous) {
            hook->_previous(type, context, message);
        }
    }

    static inline LogHook *s_hook = nullptr;
    QString _text;
    std::function<void()> _action;
    QtMessageHandler _previous = nullptr;
    bool _fired = false;
};

// How one wipe check goes, from the server's answer to what the client did.
struct CheckCase
{
    bool orderWipe = false; // the server orders the wipe for the account's password
    bool withFolder = true;
    bool readOnlyParent = false; // the folder's parent cannot be written
    QString serverPassword {}; // the user's password on the server; empty: the server's own
    QString sentPassword = QStringLiteral("<account>"); // what the keychain gave; "<account>": the account's
    std::function<void(TestUtils::TestServer &)> fault {}; // prepared on the check
    // Expected:
    bool removed = false; // the account and its folder are gone and the server was told
    bool asked = false; // the user is asked for new credentials
    QString warning {}; // a line of the wipe's log
};

const QList<QPair<const char *, CheckCase>> &checkCases()
{
    static const QList<QPair<const char *, CheckCase>> cases {
        { "ordered", { .orderWipe = true, .removed = true } },
        { "ordered, account without folders", { .orderWipe = true, .withFolder = false, .removed = true } },
        { "ordered, form characters in the password",
            { .orderWipe = true, .serverPassword = QStringLiteral("a+b&c=d %25/#?"), .removed = true } },
        { "ordered, folder data cannot be removed",
            { .orderWipe = true, .readOnlyParent = true,
                .warning = QStringLiteral("will not notify server about wipe success dataWiped=false isCurrentAccount=true") } },
        { "not ordered", { .asked = true } },
        { "unknown token", { .sentPassword = QStringLiteral("not-a-token"), .asked = true,
                               .warning = QStringLiteral("Error returned from the server: <em>Unknown token<em>") } },
        { "error text is escaped",
            { .orderWipe = true,
                .fault = [](TestUtils::TestServer &server) {
                    TestUtils::TestServer::Fault fault;
                    fault.method = "POST";
                    fault.path = checkPath;
                    fault.status = 404;
                    fault.body = R"({"error":"<b>gone</b>"})";
                    fault.headers = { { "Content-Type", "application/json" } };
                    server.injectFault(fault);
                },
                .asked = true, .warning = QStringLiteral("Error returned from the server: <em>&lt;b&gt;gone&lt;/b&gt;<em>") } },
        { "wipe as text", { .orderWipe = true,
                              .fault = [](TestUtils::TestServer &server) {
                                  TestUtils::TestServer::Fault fault;
                                  fault.method = "POST";
                                  fault.path = checkPath;
                                  fault.status = 200;
                                  fault.body = R"({"wipe":"true"})";
                                  server.injectFault(fault);
                              },
                              .asked = true } },
        { "answer without wipe", { .orderWipe = true,
                                     .fault = [](TestUtils::TestServer &server) {
                                         TestUtils::TestServer::Fault fault;
                                         fault.method = "POST";
                                         fault.path = checkPath;
                                         fault.status = 200;
                                         fault.body = "{}";
                                         server.injectFault(fault);
                                     },
                                     .asked = true } },
        { "answer not JSON", { .orderWipe = true,
                                 .fault = [](TestUtils::TestServer &server) {
                                     TestUtils::TestServer::Fault fault;
                                     fault.method = "POST";
                                     fault.path = checkPath;
                                     fault.status = 200;
                                     fault.body = "<html>wipe</html>";
                                     server.injectFault(fault);
                                 },
                                 .asked = true, .warning = QStringLiteral("Could not parse the JSON returned from the server") } },
        { "connection dropped", { .orderWipe = true,
                                    .fault = [](TestUtils::TestServer &server) { server.injectDrop("POST", checkPath, 2); },
                                    .asked = true, .warning = QStringLiteral("There was an error accessing the 'token' endpoint") } },
        { "empty app password", { .orderWipe = true, .sentPassword = QString(),
                                    .warning = QStringLiteral("not checking remote wipe status: app password is empty") } },
    };
    return cases;
}

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString home = TestUtils::keyringHome().isEmpty() ? _home.path() : TestUtils::keyringHome();
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
    }

    void cleanupTestCase() { _noKeychain.reset(); }

    // The server's answer to the check decides: only a boolean true removes the folders'
    // local data, then the account, and then tells the server; anything else asks the user
    // for new credentials. The app password never reaches the log.
    void testCheck_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < checkCases().size(); ++i) {
            QTest::newRow(checkCases().at(i).first) << i;
        }
    }

    void testCheck()
    {
        QFETCH(int, index);
        const CheckCase &row = checkCases().at(index).second;
        QTemporaryDir home;
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        if (!row.serverPassword.isEmpty()) {
            QVERIFY(server.setPassword(server.user(), row.serverPassword));
        }
        FolderMan folderMan;
        folderMan.setSyncEnabled(false);
        // Registered first, under the same display name: a lookup by name would find it.
        const auto lookAlike = AccountFixture::makeAccount(server);
        lookAlike->setId(QStringLiteral("7"));
        auto *lookAlikeState = AccountManager::instance()->addAccount(lookAlike);
        const auto account = AccountFixture::makeAccount(server);
        auto *state = AccountManager::instance()->addAccount(account);
        QCOMPARE(account->displayName(), lookAlike->displayName());
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected() && lookAlikeState->isConnected(), TestUtils::scaledMs(20000));

        Folder *folder = nullptr;
        QString folderPath;
        if (row.withFolder) {
            folder = addFolder(folderMan, state, home.path() + QStringLiteral("/parent"), QStringLiteral("mine"));
            QVERIFY(folder);
            folderPath = folder->path();
        }
        const QString parent = home.path() + QStringLiteral("/parent/local");
        if (row.readOnlyParent) {
            QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QString password = server.password();
        if (row.orderWipe) {
            QCOMPARE(server.orderWipe(server.user()), password);
        }
        if (row.fault) {
            row.fault(server);
        }
        QVERIFY(server.clearRecordedRequests());

        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        auto *credentials = AccountFixture::silentCredentials(account);
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        const QString sent = row.sentPassword == QLatin1String("<account>") ? password : row.sentPassword;
        emit account->appPasswordRetrieved(sent);

        if (row.asked) {
            QTRY_COMPARE_WITH_TIMEOUT(credentials->askCount, 1, TestUtils::scaledMs(20000));
        } else if (row.removed) {
            QTRY_COMPARE_WITH_TIMEOUT(server.confirmedWipes().size(), 1, TestUtils::scaledMs(20000));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(row.warning), TestUtils::scaledMs(20000));
        }
        QCoreApplication::processEvents();

        if (!row.warning.isEmpty()) {
            QVERIFY2(log.contains(row.warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
        QCOMPARE(credentials ? credentials->askCount : 0, row.asked ? 1 : 0);
        QCOMPARE(isRegistered(account), !row.removed);
        QCOMPARE(removed.size(), row.removed ? 1 : 0);
        QCOMPARE(account->isRemoteWipeRequested(), row.removed || row.readOnlyParent);
        const auto confirmed = server.confirmedWipes();
        QCOMPARE(confirmed.size(), row.removed ? 1 : 0);
        if (row.removed) {
            QCOMPARE(confirmed.first().toObject().value(QStringLiteral("token")).toString(), password);
            const auto requests = server.recordedRequestsTo("POST", successPath);
            QCOMPARE(requests.size(), 1);
            // Neither the account's login nor its cookies go with the wipe requests.
            QVERIFY(!requests.first().hasHeader("Authorization"));
            QVERIFY(!requests.first().hasHeader("Cookie"));
            QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            QVERIFY(!settings->childGroups().contains(account->id()));
        }
        if (row.withFolder) {
            // Once ordered, the folder leaves the registry even when its data could not go.
            QCOMPARE(folderMan.map().isEmpty(), row.orderWipe && (row.removed || row.readOnlyParent));
            QCOMPARE(QDir(folderPath).exists(), !row.removed);
        }
        QCOMPARE(server.recordedRequestsTo("POST", checkPath).isEmpty(), sent.isEmpty());
        QVERIFY(isRegistered(lookAlike));
        QVERIFY(!lookAlike->isRemoteWipeRequested());
        QCOMPARE(AccountFixture::silentCredentials(lookAlike)->askCount, 0);
        QCOMPARE(log.contains(QStringLiteral("isCurrentAccount=false")), row.removed || row.readOnlyParent);
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(password), qPrintable(message));
            QVERIFY2(!message.contains(QString::fromLatin1(QUrl::toPercentEncoding(password))), qPrintable(message));
        }

        QLoggingCategory::setFilterRules(QString());
        if (row.readOnlyParent) {
            QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        folderMan.unloadAndDeleteAllFolders();
        removeAllAccounts();
    }

    // The check's body holds the app password: a redirect to another server is not followed,
    // and the other server never sees it.
    void testCheckStaysOnTheServer()
    {
        TestUtils::TestServer server;
        TestUtils::TestServer other;
        QVERIFY(server.isRunning() && other.isRunning());
        FolderMan folderMan;
        const auto account = AccountFixture::makeAccount(server);
        auto *state = AccountManager::instance()->addAccount(account);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), TestUtils::scaledMs(20000));
        QVERIFY(server.orderWipe(server.user()) == server.password());
        const QUrl elsewhere = other.url().resolved(QUrl(checkPath));
        QVERIFY(server.injectRedirect("POST", checkPath, 307, elsewhere.toEncoded()));
        QVERIFY(other.clearRecordedRequests());

        emit account->appPasswordRetrieved(server.password());
        QTRY_COMPARE_WITH_TIMEOUT(AccountFixture::silentCredentials(account)->askCount, 1, TestUtils::scaledMs(20000));
        QVERIFY(isRegistered(account));
        QVERIFY(other.recordedRequestsTo("POST", checkPath).isEmpty());
        removeAllAccounts();
    }

    // A folder whose run was started directly (as an account's start, an opened lock or a file
    // edited locally start it), not by the scheduler, so that it is not the registry's current
    // folder. A remote wipe of its account comes while its discovery has work queued: the
    // local listing has just reported. The wipe ends the run first and the folder lives until
    // the run has ended, as a removed folder does; the queued work then finds the run over.
    // The folder's data and journal go, the server keeps its files.
    void testWipeWhileDiscoveryHasQueuedWork()
    {
        QTemporaryDir home;
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("S")));
        QVERIFY(server.putFile(server.user(), QStringLiteral("S/s.txt"), "on the server"));
        const auto serverEntries = [&] {
            QStringList paths;
            for (const auto &entry : server.listEntries(server.user(), QString(), "infinity")) {
                paths.append(entry.path);
            }
            paths.sort();
            return paths;
        };
        const QStringList serverBefore = serverEntries();
        FolderMan folderMan;
        folderMan.setSyncEnabled(false);
        const auto account = AccountFixture::makeAccount(server);
        auto *state = AccountManager::instance()->addAccount(account);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), TestUtils::scaledMs(20000));
        auto *folder = addFolder(folderMan, state, home.path(), QStringLiteral("busy"));
        QVERIFY(folder);
        const QString path = folder->path();
        const QString journal = folder->journalDb().databaseFilePath();
        QVERIFY(QFile::exists(journal));

        QPointer<Folder> guard(folder);
        QSignalSpy runEnded(folder, &Folder::syncFinished);
        QSignalSpy wipeDone(&folderMan, &FolderMan::wipeDone);
        bool aliveAtWipeDone = false;
        connect(&folderMan, &FolderMan::wipeDone, this, [&] { aliveAtWipeDone = !guard.isNull(); });
        {
            TestUtils::ThreadPoolHold hold;
            QSignalSpy rootEtag(&folder->syncEngine(), &SyncEngine::rootEtag);
            folder->startSync();
            // The server's side is listed; the local side waits for a thread.
            QVERIFY(rootEtag.wait(TestUtils::scaledMs(30000)));
            QVERIFY(folder->isSyncRunning());
            QVERIFY(folderMan.currentSyncFolder() != folder);

            // The listing runs and reports just before the wipe begins: its report waits in
            // the event queue while the wipe goes on.
            LogHook hook(QStringLiteral("Starting remote wipe for"), [&hold] { hold.releaseAndWait(); });
            QCOMPARE(server.orderWipe(server.user()), server.password());
            emit account->appPasswordRetrieved(server.password());
            QVERIFY(wipeDone.wait(TestUtils::scaledMs(20000)));
            QVERIFY(hook.fired());
        }
        // The event loop goes on as the program's does: what was queued meanwhile runs in
        // the order it was queued, the listing's report first.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(wipeDone.first().at(1).toBool(), true);
        QVERIFY(aliveAtWipeDone);
        QVERIFY(!folderMan.map().contains(QStringLiteral("busy")));
        QTRY_VERIFY_WITH_TIMEOUT(!guard, TestUtils::scaledMs(10000));
        QCOMPARE(runEnded.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.confirmedWipes().size(), 1, TestUtils::scaledMs(20000));
        QVERIFY(!isRegistered(account));

        QVERIFY(!QDir(path).exists());
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(serverEntries(), serverBefore);
        folderMan.unloadAndDeleteAllFolders();
        removeAllAccounts();
    }

    // The whole road with the keychain: a connected account whose password the server
    // refuses and whose wipe it ordered loses its synced folder with the journal, its
    // settings and its keychain entries (encryption keys included), and the server is told;
    // another account of the same display name keeps everything, and one refused without a
    // wipe order only waits for new credentials, its app password kept.
    void testWipeEndToEnd()
    {
        if (!TestUtils::runInKeyring("testWipeEndToEnd")) {
            return;
        }
        const QString home = TestUtils::keyringHome();
        TestUtils::TestServer server({ QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol") });
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        FolderMan folderMan;
        // Runs start only when the test starts them.
        folderMan.setSyncEnabled(false);

        struct Side
        {
            QString user;
            AccountPtr account;
            AccountState *state = nullptr;
            Folder *folder = nullptr;
            QString path;
            QString journal;
        };
        QList<Side> sides;
        for (const auto &user : server.users()) {
            Side side;
            side.user = user;
            side.account = Account::create();
            side.account->setUrl(server.url());
            side.account->setDavUser(user);
            auto *credentials = new WebFlowCredentials(user, server.password(user), QSslCertificate(), {}, {});
            side.account->setCredentials(credentials);
            side.state = AccountManager::instance()->addAccount(side.account);
            QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
            credentials->persist();
            QVERIFY(persisted.wait(TestUtils::scaledMs(30000)));
            sides.append(side);
        }
        AccountManager::instance()->save(true);

        for (auto &side : sides) {
            TWC_TRY_VERIFY(side.state->isConnected());
            QVERIFY(server.makeDir(side.user, QStringLiteral("Synced")));
            side.folder = addFolder(folderMan, side.state, home + QLatin1Char('/') + side.user, side.user, QStringLiteral("/Synced"));
            QVERIFY(side.folder);
            side.path = side.folder->path();
            QSignalSpy finished(side.folder, &Folder::syncFinished);
            side.folder->startSync();
            QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
            // The new file may wait for a later run (it is younger than the upload age).
            const auto status = finished.first().first().value<SyncResult>().status();
            QVERIFY2(status == SyncResult::Success || status == SyncResult::Problem, qPrintable(QString::number(status)));
            side.journal = side.folder->journalDb().databaseFilePath();
            QVERIFY(QFile::exists(side.journal));
            // A successful request stores the app password the wipe check later reads.
            TWC_TRY_VERIFY(keychainHas(appPasswordKey(side.account)));
        }
        const auto passwordKey = [&](const Side &side) {
            return AbstractCredentials::keychainKey(server.url().toString(), side.user, side.account->id());
        };

        // Two accounts that look alike (the server's user data named them apart once they
        // connected): the wipe must take the one it was ordered for.
        for (auto &side : sides) {
            side.account->setDavDisplayName(QStringLiteral("Sam"));
        }
        QCOMPARE(sides.at(0).account->displayName(), sides.at(1).account->displayName());

        // Encryption keys an earlier run of the program stored; this one never loaded them.
        for (const auto index : { 0, 1 }) {
            for (const auto &key : encryptionKeys(sides.at(index).account)) {
                QVERIFY((new KeychainChunk::WriteJob(key, "stored before"))->exec());
            }
        }

        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const Side &wiped = sides.at(1);
        const Side &refused = sides.at(2);
        const QString wipedPassword = server.password(wiped.user);
        QCOMPARE(server.orderWipe(wiped.user), wipedPassword);
        QVERIFY(server.revokePassword(refused.user));

        // Their next requests are refused.
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        wiped.folder->startSync();
        TWC_TRY_COMPARE(server.confirmedWipes().size(), 1);
        const auto confirmation = server.confirmedWipes().first().toObject();
        QCOMPARE(confirmation.value(QStringLiteral("user")).toString(), wiped.user);
        QCOMPARE(confirmation.value(QStringLiteral("token")).toString(), wipedPassword);
        QCOMPARE(removed.size(), 1);
        QVERIFY(!isRegistered(wiped.account));
        QVERIFY(!QDir(wiped.path).exists());
        QVERIFY(!QFile::exists(wiped.journal));
        QVERIFY(!folderMan.map().contains(wiped.user));
        TWC_TRY_VERIFY(!keychainHas(passwordKey(wiped)));
        TWC_TRY_VERIFY(!keychainHas(appPasswordKey(wiped.account)));
        for (const auto &key : encryptionKeys(wiped.account)) {
            TWC_TRY_VERIFY2(!keychainHas(key), qPrintable(key));
        }
        {
            const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            QVERIFY(!settings->childGroups().contains(wiped.account->id()));
            QVERIFY(settings->childGroups().contains(sides.at(0).account->id()));
        }
        QVERIFY(log.contains(QStringLiteral("will not notify server about wipe success dataWiped=true isCurrentAccount=false")));

        // Refused without an order (its run starts once the wiped one's is gone: one engine
        // runs at a time): it waits for new credentials and keeps what it has.
        refused.folder->startSync();
        TWC_TRY_COMPARE(refused.state->state(), AccountState::AskingCredentials);
        TWC_TRY_VERIFY(log.contains(QStringLiteral("User needs to reauth")));
        QVERIFY(isRegistered(refused.account));
        QVERIFY(!refused.account->isRemoteWipeRequested());
        QVERIFY(keychainHas(appPasswordKey(refused.account)));
        QVERIFY(keychainHas(passwordKey(refused)));
        QVERIFY(QFile::exists(refused.path + QStringLiteral("notes.txt")));
        QVERIFY(QFile::exists(refused.journal));

        // The untouched look-alike.
        const Side &kept = sides.at(0);
        QVERIFY(isRegistered(kept.account));
        QVERIFY(kept.state->isConnected());
        QVERIFY(QFile::exists(kept.path + QStringLiteral("notes.txt")));
        QVERIFY(QFile::exists(kept.journal));
        QVERIFY(keychainHas(passwordKey(kept)));
        QVERIFY(keychainHas(appPasswordKey(kept.account)));
        for (const auto &key : encryptionKeys(kept.account)) {
            QVERIFY2(keychainHas(key), qPrintable(key));
        }
        QCOMPARE(server.confirmedWipes().size(), 1);

        QLoggingCategory::setFilterRules(QString());
        for (const auto &message : log.messages()) {
            for (const auto &user : server.users()) {
                QVERIFY2(!message.contains(server.password(user)), qPrintable(message));
            }
        }
        folderMan.unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }
};

// Folders and accounts need the full application.
QTEST_MAIN(TestRemoteWipe)
#include "test_remotewipe.moc"
