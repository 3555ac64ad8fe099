#pragma once

// The three sides of one synchronised folder for sync tests: the test server's folder of the
// user "alice", a local temporary folder and the folder's journal, with an account logged in
// to the server. A test describes the sides with SyncTree lines, changes them with the
// helpers below, runs discovery, the propagator or an engine run to its end and compares.
//
// Helpers that change something answer false on failure and leave the reason in
// errorString(): QVERIFY2(f.localWrite(...), qPrintable(f.errorString())). Checks answer the
// differences as text, empty when there are none: QCOMPARE(f.checkTrees(expected), QString()).
//
// A table row, with a test class derived from SyncTestCase:
//   QTest::newRow("edited on both sides") << QStringList{"A/a.txt=1"}        // synced
//                                         << QStringList{"A/a.txt=server"}   // server changes
//                                         << QStringList{"A/a.txt=local"};   // local changes
//   ...
//   QVERIFY2(_fixture->setSynced(synced) && _fixture->changeServer(server)
//           && _fixture->changeLocal(local), qPrintable(_fixture->errorString()));
//   QVERIFY(SyncFixture::runUntil(job, &Job::finished, [&] { job->start(); }));
//   QCOMPARE(_fixture->checkSynced(expected), QString());

#include "account/account.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "synctree.h"
#include "testserver.h"
#include "vfs.h"
#include "waiting.h"

#include <QFileDevice>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace TestUtils {

class SyncFixture
{
public:
    // Time given to entries that setSynced() writes without one: far enough in the past that
    // a change made by a test differs from it.
    static constexpr qint64 defaultMtime = 1700000000;
    static constexpr int defaultTimeoutMs = TestUtils::scaledMs(30000);

    // One entry as the server lists it.
    struct ServerEntry
    {
        QString path; // relative to the user's root, no trailing "/"
        bool isDirectory = false;
        QByteArray etag; // normalised: no quotes
        QByteArray fileId; // the "id" property
        QString permissionLetters; // the "permissions" property as sent
        TWC::RemotePermissions permissions; // read the way discovery reads them
        QByteArray checksumHeader; // the best of the listed checksums
        QMap<QString, QString> properties; // every 200 property by local name, as the listing parser keeps them
    };

    // Starts the server (knowing `users`; the account is the first one's) and makes the local
    // folder and the journal. Check isValid().
    explicit SyncFixture(const QStringList &users = {QStringLiteral("alice")});
    ~SyncFixture();

    SyncFixture(const SyncFixture &) = delete;
    SyncFixture &operator=(const SyncFixture &) = delete;

    bool isValid() const { return _valid; }
    QString errorString() const { return _error; }

    // Back to three empty sides: a fresh server (faults, overrides, documents reset), an
    // empty local folder and a new, empty journal (journal() then is another object).
    bool reset();

    TestServer &server() { return *_server; }
    TWC::AccountPtr account() const { return _account; }
    TWC::SyncJournalDb &journal() { return *_journal; }
    QString user() const { return _server->user(); }
    QString localPath() const; // absolute, ending in "/"
    QString localPath(const QString &relative) const; // absolute path of an entry
    QString remotePath() const { return QStringLiteral("/"); } // the server folder, ending in "/"
    QString serverPath(const QString &relative) const; // the entry's file in the server's data folder
    QString journalPath() const;
    // Starts a virtual-file object on this folder, its account and journal.
    void startVfs(TWC::Vfs &vfs);

    // Fetches status.php and the capabilities again and hands both to the account (after a
    // test changed them on the server).
    bool refreshServerInfo();
    // Merges fields into the server's capabilities, one level deep ({"files": {...}} adds to
    // the "files" object). Without `tell` the account keeps what it read before, as an account
    // does until it asks again.
    bool mergeServerCapabilities(const QJsonObject &extra, bool tell = true);

    // -- all three sides --------------------------------------------------------------------
    // Writes the tree on the server and locally (files with the same content and time) and
    // records every entry in the journal as synchronised: file id, ETag and permissions from
    // the server's listing, inode, size and time from the local entry. Also stores the
    // server's data fingerprint as a finished run would. Adds to what is there.
    bool setSynced(const QStringList &tree);

    // (Re)writes the journal records of these entries (all when empty) from what the server
    // lists and the local folder holds now, as a run that synchronised them would; for
    // entries on both sides only. Say, after setSynced() and serverSetPermissions().
    bool recordSynced(const QStringList &paths = {});

    // Applies compact changes to one side, one per line, for table rows:
    //   "A/b.txt=text" or "A/b.txt=text@1700000100"   write a file (folders above are made)
    //   "A/"                                           make a folder
    //   "-A/b.txt"                                     remove an entry (with all below it)
    //   "A/b.txt -> C/d.txt"                           move an entry
    //   "~A/b.txt@1700000100"                          set the modification time
    bool changeServer(const QStringList &changes);
    bool changeLocal(const QStringList &changes);

    // -- server side ------------------------------------------------------------------------
    // Straight into the data folder (noticed by the server on its next request, never
    // refused by permissions): the changes of another client or of the file's owner.
    bool serverWrite(const QString &path, const QByteArray &content, qint64 mtime = -1);
    bool serverMkdir(const QString &path);
    bool serverRemove(const QString &path);
    // Moves as the owner would: the entries keep their file ids (and are never refused).
    bool serverMove(const QString &from, const QString &to);
    // The letters of the "permissions" property, enforced by the server on WebDAV changes
    // (see TestServer::setPermissions; a null text restores the server's own).
    bool serverSetPermissions(const QString &path, const QString &letters, bool recursive = false);
    // Overrides of any property (see TestServer::setProperties).
    bool serverSetProperties(const QString &path, const QJsonObject &properties);
    // What the server lists for one entry ("" is the root); without a file id when absent.
    ServerEntry serverEntry(const QString &path);
    // Every entry below the root, keyed by path.
    // The server readers go through the control endpoint: injected faults do not hit them
    // and the request log does not show them.
    QMap<QString, ServerEntry> serverEntries();

    // -- local side -------------------------------------------------------------------------
    // Writes in place (the file keeps its inode); mtime -1 leaves the time the write gives.
    bool localWrite(const QString &path, const QByteArray &content, qint64 mtime = -1);
    bool localMkdir(const QString &path);
    bool localRemove(const QString &path);
    bool localMove(const QString &from, const QString &to);
    bool localTouch(const QString &path, qint64 mtime);
    bool localChmod(const QString &path, QFileDevice::Permissions permissions);

    // -- journal ----------------------------------------------------------------------------
    TWC::SyncJournalFileRecord journalRecord(const QString &path);
    bool journalRemove(const QString &path, bool recursively = false);
    bool journalAlter(const QString &path, const std::function<void(TWC::SyncJournalFileRecord &)> &change);

    // -- readers and checks -----------------------------------------------------------------
    QStringList serverTree();
    QStringList localTree();
    // Differences of both sides from `expected` (lines prefixed "server: " and "local: ").
    QString checkTrees(const QStringList &expected);
    // Differences between the two sides.
    QString checkSidesEqual();
    // Every entry on both sides has a record with the server's file id, ETag and permissions
    // and the local inode (and for files size and time); no record names an entry that is on
    // neither side.
    QString checkJournal();
    // checkTrees(expected) and checkJournal() together.
    QString checkSynced(const QStringList &expected);

    // -- asynchronous operations ------------------------------------------------------------
    // Calls start() and runs the event loop until `signal` of `sender` comes (it may come
    // inside start()); false after timeoutMs. The signal's arguments go to `arguments`.
    template <typename Sender, typename Signal>
    static bool runUntil(const Sender *sender, Signal signal, const std::function<void()> &start,
        int timeoutMs = defaultTimeoutMs, QList<QVariantList> *arguments = nullptr)
    {
        QSignalSpy spy(sender, signal);
        if (!spy.isValid()) {
            return false;
        }
        if (start) {
            start();
        }
        if (spy.isEmpty() && !spy.wait(timeoutMs)) {
            return false;
        }
        if (arguments) {
            *arguments = spy;
        }
        return true;
    }

private:
    bool fail(const QString &message);
    bool openJournal();
    bool writeServerFile(const QString &path, const QByteArray &content, qint64 mtime);
    bool listServerFolder(const QString &path, const QByteArray &depth, QList<ServerEntry> *out);
    bool isJournalFile(const QString &relative) const;
    enum class Side { Server, Local };
    bool applyChanges(Side side, const QStringList &changes);

    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QTemporaryDir> _localDir;
    std::unique_ptr<TWC::SyncJournalDb> _journal;
    TWC::AccountPtr _account;
    QString _journalName;
    QString _error;
    bool _valid = false;
};

} // namespace TestUtils
