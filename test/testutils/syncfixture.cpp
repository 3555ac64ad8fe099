/*
 * Builds and inspects a three-sided sync setup for tests: a test server's user folder, a local
 * temporary folder and the client's journal kept inside it. The constructor starts the server,
 * makes the folder and account, reads server info and opens the journal; _valid is assigned only
 * after every step worked, and fail() records why one did not. Tests lay down a synced starting
 * state with setSynced(), alter either side through change lines or direct calls, and compare the
 * outcome with checkTrees(), checkSidesEqual(), checkJournal() or checkSynced(). Server files are
 * written straight into the server's data folder, while listings go through the server's control
 * endpoint.
 */
#include "syncfixture.h"

#include "checksums.h"
#include "networkfixture.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>
#include <sys/time.h>

namespace TestUtils {

namespace {

// What lstat reports for one local path. When the call fails, exists stays false and every other
// field stays zero.
struct LocalStat
{
    bool exists = false;
    bool isDirectory = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtime = 0;
};

LocalStat localStat(const QString &path)
{
    LocalStat out;
    struct stat st {};
    // lstat describes a symlink itself, not its target. Only whole seconds of mtime are kept, and
    // those are what recordSynced stores and checkJournal compares.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return out;
    }
    out.exists = true;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.inode = st.st_ino;
    out.size = st.st_size;
    out.mtime = st.st_mtim.tv_sec;
    return out;
}

// An uploaded file's record has no permissions (an upload's answer carries none); discovery
// takes that for the same as permissions that restrict nothing and share nothing.
bool unknownPermissionsAllowAsMuch(const TWC::SyncJournalFileRecord &record, const SyncFixture::ServerEntry &remote)
{
    using P = TWC::RemotePermissions;
    const auto &perms = remote.permissions;
    // True only for a file whose record has null permissions while the server grants read, write,
    // delete, rename and move with no shared or mount flag.
    return record._remotePerm.isNull() && !remote.isDirectory && !perms.isNull() && perms.hasPermission(P::Readable)
        && perms.hasPermission(P::Writable) && perms.hasPermission(P::Deletable) && perms.hasPermission(P::Renamable)
        && perms.hasPermission(P::Movable) && !perms.hasPermission(P::Shared) && !perms.hasPermission(P::Mounted)
        && !perms.hasPermission(P::InsideMount);
}

bool setMtime(const QString &path, qint64 mtime)
{
    // Access and modification times are both set to the same whole second; lutimes changes a
    // symlink itself, not its target.
    struct timeval times[2] = {};
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_sec = static_cast<time_t>(mtime);
    return ::lutimes(QFile::encodeName(path).constData(), times) == 0;
}

bool writeWhole(const QString &path, const QByteArray &content, QString *error)
{
    QFile f(path);
    // A short write fails just as a failed open does, and the message goes into the caller's error
    // string.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool removeAll(const QString &path)
{
    const QFileInfo info(path);
    // Folders are emptied depth-first before rmdir. A symlink to a folder is removed as a link, so
    // its target is left alone.
    if (info.isDir() && !info.isSymLink()) {
        // Let a test's read-only folders go too.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const auto &name : names) {
            removeAll(path + QLatin1Char('/') + name);
        }
        return QDir().rmdir(path);
    }
    return QFile::remove(path);
}

} // namespace

SyncFixture::SyncFixture(const QStringList &users)
{
    // The access manager keeps strict-transport-security policies on disk; the tests'
    // policies go to a place of their own.
    QStandardPaths::setTestModeEnabled(true);
    // Each failing step records its message and returns early, leaving the later members unset.
    _server = std::make_unique<TestServer>(users);
    if (!_server->isRunning()) {
        fail(QStringLiteral("the test server did not start: ") + _server->errorString());
        return;
    }
    _localDir = std::make_unique<QTemporaryDir>();
    if (!_localDir->isValid()) {
        fail(QStringLiteral("cannot make the local folder"));
        return;
    }
    _account = NetworkFixture::makeAccount(*_server);
    if (!refreshServerInfo()) {
        return;
    }
    // The journal name is derived from the local path, URL, remote path and user, so it stays the
    // same for the fixture's life and reset() reopens the same file name.
    _journalName = TWC::SyncJournalDb::makeDbName(localPath(), _account->url(), remotePath(), _account->davUser());
    _valid = openJournal();
}

SyncFixture::~SyncFixture()
{
    // The journal is closed before the folder that holds it is removed.
    if (_journal) {
        _journal->close();
    }
    if (_localDir && _localDir->isValid()) {
        // Read-only folders left by a test would stop the temporary folder's removal.
        QFile::setPermissions(_localDir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        removeAll(_localDir->path());
    }
}

// Always returns false, so callers can write "return fail(...)" or "ok || fail(...)".
bool SyncFixture::fail(const QString &message)
{
    _error = message;
    return false;
}

bool SyncFixture::openJournal()
{
    // Reassigning destroys any previous journal object.
    _journal = std::make_unique<TWC::SyncJournalDb>(journalPath());
    if (!_journal->open()) {
        return fail(QStringLiteral("cannot open the journal ") + journalPath());
    }
    return true;
}

QString SyncFixture::localPath() const
{
    // With the trailing slash, localPath(relative) is plain concatenation: "a/b" becomes
    // "<tmp>/a/b".
    return _localDir->path() + QLatin1Char('/');
}

QString SyncFixture::localPath(const QString &relative) const
{
    return localPath() + relative;
}

QString SyncFixture::serverPath(const QString &relative) const
{
    return _server->userDir() + QLatin1Char('/') + relative;
}

QString SyncFixture::journalPath() const
{
    return localPath() + _journalName;
}

bool SyncFixture::isJournalFile(const QString &relative) const
{
    // Any name that starts with the journal's name, or with ".sync_", is treated as the client's
    // own and kept out of local trees.
    return relative.startsWith(_journalName) || relative.startsWith(QLatin1String(".sync_"));
}

bool SyncFixture::reset()
{
    if (!_server->reset()) {
        return fail(_server->errorString());
    }
    // The journal is closed and dropped before the folder holding it is emptied, so openJournal()
    // starts a new one under the same name.
    _journal->close();
    _journal.reset();
    const auto names = QDir(_localDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &name : names) {
        if (!removeAll(localPath(name))) {
            return fail(QStringLiteral("cannot empty the local folder: ") + name);
        }
    }
    // Server info is read again so the account matches the server after its reset.
    return openJournal() && refreshServerInfo();
}

bool SyncFixture::refreshServerInfo()
{
    const auto status = _server->request("GET", "/status.php");
    if (!status.ok || status.status != 200) {
        return fail(QStringLiteral("status.php failed: ") + _server->errorString());
    }
    const auto capabilities = _server->capabilities();
    if (capabilities.isEmpty()) {
        return fail(QStringLiteral("the capabilities request failed: ") + _server->errorString());
    }
    // The version comes from the "version" field of status.php's JSON; if that field is missing,
    // the version is empty.
    _account->setServerVersion(QJsonDocument::fromJson(status.body).object().value(QStringLiteral("version")).toString());
    _account->setCapabilities(capabilities.toVariantMap());
    return true;
}

bool SyncFixture::mergeServerCapabilities(const QJsonObject &extra, bool tell)
{
    // Each top-level key of extra names a capabilities section whose fields are overlaid one by
    // one. For example, {"files": {"x": 1}} sets files.x and keeps the other fields of files, and
    // a section not present yet is created. With tell, the account reads the result back;
    // otherwise only the server changes.
    if (extra.isEmpty()) {
        return true;
    }
    auto capabilities = _server->capabilities();
    if (capabilities.isEmpty()) {
        return fail(QStringLiteral("the capabilities request failed: ") + _server->errorString());
    }
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
        auto section = capabilities.value(it.key()).toObject();
        const auto fields = it.value().toObject();
        for (auto field = fields.constBegin(); field != fields.constEnd(); ++field) {
            section.insert(field.key(), field.value());
        }
        capabilities.insert(it.key(), section);
    }
    return _server->setCapabilities(capabilities) && (!tell || refreshServerInfo());
}

// -- all three sides ----------------------------------------------------------------------

bool SyncFixture::setSynced(const QStringList &lines)
{
    const auto tree = SyncTree::parse(lines);
    if (!tree.errors().isEmpty()) {
        return fail(tree.errors().join(QLatin1Char('\n')));
    }
    const auto &entries = tree.entries();
    // Parents come before their children in the map's order.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const auto &entry = it.value();
        // A negative mtime is replaced by defaultMtime, so server and local copies share one time.
        const qint64 mtime = entry.mtime < 0 ? defaultMtime : entry.mtime;
        if (entry.isDirectory) {
            // Each entry is made on the server first and then locally. The first failure stops the
            // loop and leaves the earlier entries in place.
            if (!serverMkdir(it.key()) || !localMkdir(it.key())) {
                return false;
            }
        } else if (!writeServerFile(it.key(), entry.data, mtime) || !localWrite(it.key(), entry.data, mtime)) {
            return false;
        }
    }
    // An empty tree passes no paths, and recordSynced takes that as every path present on both
    // sides.
    return recordSynced(entries.keys());
}

bool SyncFixture::recordSynced(const QStringList &paths)
{
    QList<ServerEntry> root;
    // The root is listed at depth 0 for its data-fingerprint, which is read after the records.
    // Success guarantees the list is not empty.
    if (!listServerFolder(QString(), "0", &root)) {
        return false;
    }
    const auto server = serverEntries();
    QStringList wanted = paths;
    // When no paths are given, every server entry that also exists locally is recorded.
    if (wanted.isEmpty()) {
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            if (localStat(localPath(it.key())).exists) {
                wanted.append(it.key());
            }
        }
    }
    for (const auto &path : std::as_const(wanted)) {
        const auto remote = server.value(path);
        const auto local = localStat(localPath(path));
        // A path missing from the server map comes back as a default entry with an empty path.
        if (remote.path.isEmpty() || !local.exists) {
            return fail(QStringLiteral("%1 is not on both sides").arg(path));
        }
        TWC::SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = remote.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        // The record mixes sides as a finished run would: inode and mtime from the local file, and
        // id, etag, permissions and checksum from the server. Folders get size 0.
        record._inode = local.inode;
        record._modtime = local.mtime;
        record._fileSize = remote.isDirectory ? 0 : local.size;
        record._etag = remote.etag;
        record._fileId = remote.fileId;
        record._remotePerm = remote.permissions;
        record._checksumHeader = remote.checksumHeader;
        // Any non-empty share-types property marks the item as shared by me, and a Shared
        // permission also marks it as shared.
        record._sharedByMe = !remote.properties.value(QStringLiteral("share-types")).isEmpty();
        record._isShared = record._sharedByMe || record._remotePerm.hasPermission(TWC::RemotePermissions::Shared);
        // Folder quota is stored only when both quota properties came with the listing.
        if (remote.isDirectory && remote.properties.contains(QStringLiteral("quota-used-bytes"))
            && remote.properties.contains(QStringLiteral("quota-available-bytes"))) {
            record._folderQuota.bytesUsed = remote.properties.value(QStringLiteral("quota-used-bytes")).toLongLong();
            record._folderQuota.bytesAvailable = remote.properties.value(QStringLiteral("quota-available-bytes")).toLongLong();
        }
        const auto stored = _journal->setFileRecord(record);
        if (!stored) {
            return fail(QStringLiteral("cannot record %1: %2").arg(path, stored.error()));
        }
    }
    // A finished run stores the fingerprint the root listing carried, an empty one as
    // "[empty]" (so that it differs from none at all).
    const auto &rootProps = root.first().properties;
    if (rootProps.contains(QStringLiteral("data-fingerprint"))) {
        const auto fingerprint = rootProps.value(QStringLiteral("data-fingerprint")).toUtf8();
        _journal->setDataFingerprint(fingerprint.isEmpty() ? QByteArrayLiteral("[empty]") : fingerprint);
    }
    _journal->commit(QStringLiteral("test fixture"));
    return true;
}

bool SyncFixture::changeServer(const QStringList &changes)
{
    return applyChanges(Side::Server, changes);
}

bool SyncFixture::changeLocal(const QStringList &changes)
{
    return applyChanges(Side::Local, changes);
}

bool SyncFixture::applyChanges(Side side, const QStringList &changes)
{
    // Each line is one change, told apart by its shape: "-path" removes, "~path@secs" sets the
    // time, "a -> b" moves, "path=..." or any path without a trailing slash writes a file, and
    // "path/" makes a folder. The first failing line stops the rest, and earlier lines stay
    // applied.
    const bool server = side == Side::Server;
    for (const auto &raw : changes) {
        const QString change = raw.trimmed();
        const auto arrow = change.indexOf(QLatin1String(" -> "));
        const auto eq = change.indexOf(QLatin1Char('='));
        bool ok = false;
        if (change.startsWith(QLatin1Char('-'))) {
            const auto path = change.mid(1);
            ok = server ? serverRemove(path) : localRemove(path);
        } else if (change.startsWith(QLatin1Char('~'))) {
            // The last '@' splits path from seconds, so a path may itself contain '@': "~a@b@100"
            // sets a@b to 100.
            const auto at = change.lastIndexOf(QLatin1Char('@'));
            bool isNumber = false;
            const auto mtime = change.mid(at + 1).toLongLong(&isNumber);
            if (at < 0 || !isNumber) {
                return fail(QStringLiteral("a time change needs @<seconds>: ") + raw);
            }
            const auto path = change.mid(1, at - 1);
            ok = server ? (setMtime(serverPath(path), mtime) || fail(QStringLiteral("cannot set the time of ") + path))
                        : localTouch(path, mtime);
        } else if (arrow > 0 && (eq < 0 || arrow < eq)) {
            const auto from = change.left(arrow);
            const auto to = change.mid(arrow + 4);
            ok = server ? serverMove(from, to) : localMove(from, to);
        } else if (eq > 0 || !change.endsWith(QLatin1Char('/'))) {
            const auto tree = SyncTree::parse({change});
            if (!tree.errors().isEmpty() || tree.entries().isEmpty()) {
                return fail(QStringLiteral("cannot read the change ") + raw);
            }
            const auto path = eq > 0 ? change.left(eq) : change;
            const auto entry = tree.entries().value(path);
            // A negative mtime from the line leaves the file with the time of its write.
            ok = server ? serverWrite(path, entry.data, entry.mtime) : localWrite(path, entry.data, entry.mtime);
        } else {
            // "docs/" makes the folder docs on the chosen side.
            const auto path = change.chopped(1);
            ok = server ? serverMkdir(path) : localMkdir(path);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// -- server side --------------------------------------------------------------------------

bool SyncFixture::writeServerFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString target = serverPath(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        return fail(QStringLiteral("cannot make the server folder for ") + path);
    }
    // A new inode for every write: the server sees the change even when size and time stay.
    const QString temporary = _server->dataDir() + QStringLiteral("/.twc-server/fixture-write");
    if (!writeWhole(temporary, content, &_error)) {
        return false;
    }
    // The time is set on the temporary file before the rename, so the target never appears with
    // new content and an old time.
    if (mtime >= 0 && !setMtime(temporary, mtime)) {
        return fail(QStringLiteral("cannot set the time of ") + path);
    }
    // rename replaces an existing target in one step.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        return fail(QStringLiteral("cannot put %1 in place: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    return true;
}

bool SyncFixture::serverWrite(const QString &path, const QByteArray &content, qint64 mtime)
{
    return writeServerFile(path, content, mtime);
}

bool SyncFixture::serverMkdir(const QString &path)
{
    return QDir().mkpath(serverPath(path)) || fail(QStringLiteral("cannot make the server folder ") + path);
}

bool SyncFixture::serverRemove(const QString &path)
{
    return removeAll(serverPath(path)) || fail(QStringLiteral("cannot remove on the server: ") + path);
}

bool SyncFixture::serverMove(const QString &from, const QString &to)
{
    // The destination's parent folders are made directly on disk before the server performs the
    // move.
    if (!QDir().mkpath(QFileInfo(serverPath(to)).absolutePath())) {
        return fail(QStringLiteral("cannot make the server folder for ") + to);
    }
    return _server->moveAsOwner({}, from, to) || fail(_server->errorString());
}

bool SyncFixture::serverSetPermissions(const QString &path, const QString &letters, bool recursive)
{
    return _server->setPermissions({}, path, letters, recursive) || fail(_server->errorString());
}

bool SyncFixture::serverSetProperties(const QString &path, const QJsonObject &properties)
{
    return _server->setProperties({}, path, properties) || fail(_server->errorString());
}

bool SyncFixture::listServerFolder(const QString &path, const QByteArray &depth, QList<ServerEntry> *out)
{
    // Through the control endpoint: past the test's injected faults and out of its request log.
    const auto listed = _server->listEntries({}, path, depth);
    if (listed.isEmpty()) {
        return fail(QStringLiteral("cannot list %1 on the server: %2").arg(path, _server->errorString()));
    }
    // Permission letters are interpreted as the client would, with mount handling chosen by
    // whether the account's server has the mount-root property.
    const auto algorithm = _account->serverHasMountRootProperty()
        ? TWC::RemotePermissions::ConsultMountRoot
        : TWC::RemotePermissions::TrustMountedFlag;
    for (const auto &item : listed) {
        ServerEntry entry;
        entry.path = item.path;
        entry.isDirectory = item.isDirectory;
        // Keyed by local name, as the client's listing parser keeps them.
        for (auto it = item.properties.cbegin(); it != item.properties.cend(); ++it) {
            // "{DAV:}getetag" becomes "getetag", because everything up to the last '}' is dropped;
            // a key with no '}' stays whole. Names with the same local part collide, and the later
            // one wins.
            entry.properties.insert(it.key().mid(it.key().lastIndexOf(QLatin1Char('}')) + 1), it.value());
        }
        entry.etag = TWC::Utility::normalizeEtag(entry.properties.value(QStringLiteral("getetag")).toUtf8());
        entry.fileId = entry.properties.value(QStringLiteral("id")).toUtf8();
        entry.permissionLetters = entry.properties.value(QStringLiteral("permissions"));
        entry.permissions = TWC::RemotePermissions::fromServerString(entry.permissionLetters, algorithm, entry.properties);
        entry.checksumHeader = TWC::findBestChecksum(entry.properties.value(QStringLiteral("checksums")).toUtf8());
        out->append(entry);
    }
    return true;
}

SyncFixture::ServerEntry SyncFixture::serverEntry(const QString &path)
{
    QList<ServerEntry> entries;
    // On failure the result is a default entry with an empty path, and errorString() says why.
    if (!listServerFolder(path, "0", &entries)) {
        return {};
    }
    return entries.value(0);
}

QMap<QString, SyncFixture::ServerEntry> SyncFixture::serverEntries()
{
    QMap<QString, ServerEntry> out;
    QList<ServerEntry> entries;
    // A failed listing leaves the map empty; the failure shows only in errorString().
    listServerFolder(QString(), "infinity", &entries);
    // The first is the root itself.
    for (qsizetype i = 1; i < entries.size(); ++i) {
        out.insert(entries[i].path, entries[i]);
    }
    return out;
}

// -- local side ---------------------------------------------------------------------------

bool SyncFixture::localWrite(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString target = localPath(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        return fail(QStringLiteral("cannot make the local folder for ") + path);
    }
    if (!writeWhole(target, content, &_error)) {
        return false;
    }
    // A negative mtime leaves the file with the time of its write.
    return mtime < 0 || localTouch(path, mtime);
}

bool SyncFixture::localMkdir(const QString &path)
{
    return QDir().mkpath(localPath(path)) || fail(QStringLiteral("cannot make the local folder ") + path);
}

bool SyncFixture::localRemove(const QString &path)
{
    return removeAll(localPath(path)) || fail(QStringLiteral("cannot remove locally: ") + path);
}

bool SyncFixture::localMove(const QString &from, const QString &to)
{
    if (!QDir().mkpath(QFileInfo(localPath(to)).absolutePath())
        || ::rename(QFile::encodeName(localPath(from)).constData(), QFile::encodeName(localPath(to)).constData()) != 0) {
        return fail(QStringLiteral("cannot move %1 to %2 locally").arg(from, to));
    }
    return true;
}

bool SyncFixture::localTouch(const QString &path, qint64 mtime)
{
    return setMtime(localPath(path), mtime) || fail(QStringLiteral("cannot set the time of ") + path);
}

bool SyncFixture::localChmod(const QString &path, QFileDevice::Permissions permissions)
{
    return QFile::setPermissions(localPath(path), permissions) || fail(QStringLiteral("cannot chmod ") + path);
}

// -- journal ------------------------------------------------------------------------------

TWC::SyncJournalFileRecord SyncFixture::journalRecord(const QString &path)
{
    TWC::SyncJournalFileRecord record;
    // A failed read still returns the default record; callers test isValid().
    if (!_journal->getFileRecord(path, &record)) {
        fail(QStringLiteral("cannot read the record of ") + path);
    }
    return record;
}

bool SyncFixture::journalRemove(const QString &path, bool recursively)
{
    if (!_journal->deleteFileRecord(path, recursively)) {
        return fail(QStringLiteral("cannot remove the record of ") + path);
    }
    _journal->commit(QStringLiteral("test fixture"));
    return true;
}

bool SyncFixture::journalAlter(const QString &path, const std::function<void(TWC::SyncJournalFileRecord &)> &change)
{
    // The change is applied to a copy, which is written back and committed only when the path had
    // a valid record.
    auto record = journalRecord(path);
    if (!record.isValid()) {
        return fail(QStringLiteral("no record of ") + path);
    }
    change(record);
    const auto stored = _journal->setFileRecord(record);
    if (!stored) {
        return fail(stored.error());
    }
    _journal->commit(QStringLiteral("test fixture"));
    return true;
}

// -- readers and checks -------------------------------------------------------------------

QStringList SyncFixture::serverTree()
{
    return SyncTree::fromFolder(_server->userDir()).lines();
}

QStringList SyncFixture::localTree()
{
    // The journal's own files are filtered out, so the local tree holds only synced content.
    return SyncTree::fromFolder(_localDir->path(), [this](const QString &path) { return isJournalFile(path); }).lines();
}

QString SyncFixture::checkTrees(const QStringList &expected)
{
    // Both sides are compared against one expected tree, and each diff line is prefixed with its
    // side. An empty result means both sides match.
    const auto want = SyncTree::parse(expected);
    QStringList out;
    const auto serverDiff = SyncTree::diff(SyncTree::parse(serverTree()), want);
    if (!serverDiff.isEmpty()) {
        out.append(QStringLiteral("server: ") + serverDiff.split(QLatin1Char('\n')).join(QStringLiteral("\nserver: ")));
    }
    const auto localDiff = SyncTree::diff(SyncTree::parse(localTree()), want);
    if (!localDiff.isEmpty()) {
        out.append(QStringLiteral("local:  ") + localDiff.split(QLatin1Char('\n')).join(QStringLiteral("\nlocal:  ")));
    }
    return out.join(QLatin1Char('\n'));
}

QString SyncFixture::checkSidesEqual()
{
    // The server side plays "expected", so "missing" means missing locally.
    const auto diff = SyncTree::diff(localTree(), serverTree());
    return diff.isEmpty() ? QString() : QStringLiteral("local against server:\n") + diff;
}

QString SyncFixture::checkJournal()
{
    QStringList out;
    const auto server = serverEntries();
    const auto local = SyncTree::fromFolder(_localDir->path(), [this](const QString &path) { return isJournalFile(path); });
    // Only entries present on both sides are compared field by field: the type on all three sides,
    // file id, etag and permissions against the server, inode against the local file, and for
    // files also size and mtime.
    for (auto it = server.cbegin(); it != server.cend(); ++it) {
        const auto &path = it.key();
        if (!local.contains(path)) {
            continue;
        }
        const auto &remote = it.value();
        const auto stat = localStat(localPath(path));
        TWC::SyncJournalFileRecord record;
        if (!_journal->getFileRecord(path, &record) || !record.isValid()) {
            out.append(QStringLiteral("no record      ") + path);
            continue;
        }
        QStringList problems;
        if (record.isDirectory() != remote.isDirectory || stat.isDirectory != remote.isDirectory) {
            problems.append(QStringLiteral("type %1 (server %2, local %3)")
                                .arg(int(record._type))
                                .arg(remote.isDirectory ? QStringLiteral("folder") : QStringLiteral("file"),
                                    stat.isDirectory ? QStringLiteral("folder") : QStringLiteral("file")));
        }
        if (record._fileId != remote.fileId) {
            problems.append(QStringLiteral("file id %1 (server %2)")
                                .arg(QString::fromUtf8(record._fileId), QString::fromUtf8(remote.fileId)));
        }
        if (record._etag != remote.etag) {
            problems.append(
                QStringLiteral("etag %1 (server %2)").arg(QString::fromUtf8(record._etag), QString::fromUtf8(remote.etag)));
        }
        // Permissions that differ are still accepted when the record has none and the server
        // grants everything without sharing or mounts.
        if (!(record._remotePerm == remote.permissions) && !unknownPermissionsAllowAsMuch(record, remote)) {
            problems.append(QStringLiteral("permissions %1 (server %2)")
                                .arg(QString::fromUtf8(record._remotePerm.toDbValue()),
                                    QString::fromUtf8(remote.permissions.toDbValue())));
        }
        if (record._inode != stat.inode) {
            problems.append(QStringLiteral("inode %1 (local %2)").arg(record._inode).arg(stat.inode));
        }
        if (!remote.isDirectory) {
            if (record._fileSize != stat.size) {
                problems.append(QStringLiteral("size %1 (local %2)").arg(record._fileSize).arg(stat.size));
            }
            if (record._modtime != stat.mtime) {
                problems.append(QStringLiteral("mtime %1 (local %2)").arg(record._modtime).arg(stat.mtime));
            }
        }
        if (!problems.isEmpty()) {
            out.append(QStringLiteral("record differs ") + path + QStringLiteral(": ") + problems.join(QStringLiteral(", ")));
        }
    }
    // Every journal record is then visited, and one whose path is on neither side is reported as
    // stale.
    _journal->getFilesBelowPath(QByteArray(), [&](const TWC::SyncJournalFileRecord &record) {
        const auto path = record.path();
        if (!server.contains(path) && !local.contains(path)) {
            out.append(QStringLiteral("stale record   ") + path);
        }
    });
    return out.join(QLatin1Char('\n'));
}

QString SyncFixture::checkSynced(const QStringList &expected)
{
    QStringList out;
    const auto trees = checkTrees(expected);
    if (!trees.isEmpty()) {
        out.append(trees);
    }
    const auto journal = checkJournal();
    if (!journal.isEmpty()) {
        out.append(QStringLiteral("journal: ") + journal.split(QLatin1Char('\n')).join(QStringLiteral("\njournal: ")));
    }
    return out.join(QLatin1Char('\n'));
}

void SyncFixture::startVfs(TWC::Vfs &vfs)
{
    // The vfs gets a raw pointer to the fixture's journal. reset() replaces that journal object,
    // after which this pointer no longer names it.
    TWC::VfsSetupParams params;
    params.localFolderPath = localPath();
    params.remotePath = remotePath();
    params.account = _account;
    params.journal = _journal.get();
    vfs.start(params);
}

} // namespace TestUtils
