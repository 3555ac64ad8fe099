#pragma once

// What the folder tests share: a configuration folder of their own, the loopback test server
// with an account of its first user whose state is driven by hand, and a folder registry.
// Folders get a local temporary folder each and a clock the test moves.

#include "accountfixture.h"
#include "folders/folderman.h"
#include "tempfolder.h"
#include "waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace FolderFixture {

// The synced files below `root` and their contents, without the program's own files.
inline QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The journal and the watcher's test file in the root are the program's, not synced data.
        if (relative.startsWith(QLatin1String(".sync_")) || relative == QLatin1String(".doduvoziredsync.log")
            || relative.contains(QLatin1String("/."))) {
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(relative, file.readAll());
    }
    return files;
}

// The definition of a folder synchronised with `serverFolder`, its local folder (created)
// named after the alias below `localRoot`.
inline TWC::FolderDefinition folderDefinition(const QString &localRoot, const QString &alias,
    const QString &serverFolder = QStringLiteral("/"))
{
    const QString local = QDir(localRoot).filePath(alias);
    QDir().mkpath(local);
    TWC::FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = TWC::FolderDefinition::prepareLocalPath(local);
    definition.targetPath = TWC::FolderDefinition::prepareTargetPath(serverFolder);
    return definition;
}

// A folder's last run as the tray reads it, without running a sync: its status, and an
// unresolved conflict when asked; the registry then reports the folder's change.
inline void setSyncResult(TWC::Folder *folder, TWC::SyncResult::Status status, bool conflicts = false)
{
    folder->setSyncResultStatus(status);
    if (conflicts) {
        QMetaObject::invokeMethod(folder, "slotFolderConflicts", Q_ARG(QString, folder->alias()),
            Q_ARG(QStringList, QStringList { QStringLiteral("a (conflicted copy).txt") }));
    }
    emit TWC::FolderMan::instance()->folderSyncStateChange(folder);
}

class Fixture
{
public:
    // The server knows `users`; the account is the first one's.
    explicit Fixture(const QStringList &users = { QStringLiteral("alice") })
    {
        QStandardPaths::setTestModeEnabled(true);
        _configured = TestUtils::TempFolder::useConfigurationIn(_home.path());
        server = std::make_unique<TestUtils::TestServer>(users);
        account = AccountFixture::makeAccount(*server);
        state = new AccountFixture::CountingState(account);
        stateRef = TWC::AccountStatePtr(state);
        folderMan = std::make_unique<TWC::FolderMan>();
    }
    ~Fixture()
    {
        folderMan.reset();
        stateRef.reset();
        server.reset();
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    [[nodiscard]] bool isValid() const { return _configured && server->isRunning() && _home.isValid(); }

    void connect() { state->feed(TWC::ConnectionValidator::Connected); }
    void disconnect() { state->feed(TWC::ConnectionValidator::Timeout); }

    // A local folder (created; named after the alias unless `localName` is given) synchronised
    // with `serverFolder` (created when not "/"), of `owner` (none: the hand-driven state).
    TWC::Folder *addFolder(const QString &alias, const QString &serverFolder = QStringLiteral("/"), const QString &localName = QString(),
        TWC::AccountState *owner = nullptr)
    {
        const QString local = _home.filePath(QStringLiteral("local/") + (localName.isEmpty() ? alias : localName));
        QDir().mkpath(local);
        if (serverFolder != QLatin1String("/")) {
            server->makeDir(server->user(), serverFolder);
        }
        TWC::FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = TWC::FolderDefinition::prepareLocalPath(local);
        definition.targetPath = TWC::FolderDefinition::prepareTargetPath(serverFolder);
        definition.ignoreHiddenFiles = false;
        auto *folder = folderMan->addFolder(owner ? owner : state, definition);
        if (folder) {
            folder->setClock([this] { return now; });
            folder->setScheduleDelay(std::chrono::milliseconds(1));
        }
        return folder;
    }

    [[nodiscard]] QString home() const { return _home.path(); }

    // Waits until `folder`'s run has ended (`finished` spies on its syncFinished) and the
    // registry runs and queues nothing more: what a run writes may queue a follow-up, which may
    // already be going when the first run's end is announced.
    [[nodiscard]] bool waitUntilRested(const TWC::Folder *folder, const QSignalSpy &finished, int timeoutMs = TestUtils::scaledMs(30000)) const
    {
        return QTest::qWaitFor([&] { return !finished.isEmpty() && !folder->isSyncRunning() && folderMan->scheduleQueue().isEmpty(); }, timeoutMs);
    }

    std::chrono::milliseconds now { 1000000000 };
    std::unique_ptr<TestUtils::TestServer> server;
    TWC::AccountPtr account;
    AccountFixture::CountingState *state = nullptr;
    TWC::AccountStatePtr stateRef;
    std::unique_ptr<TWC::FolderMan> folderMan;

private:
    QTemporaryDir _home;
    bool _configured = false;
};

} // namespace FolderFixture
