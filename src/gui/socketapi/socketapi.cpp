/*
 * Serves the local socket that file-manager extensions connect to. The constructor clears any
 * stale server name, restricts the socket directory to its owner and starts listening. Each new
 * connection gets a SocketListener, stored in _listeners under the socket. slotReadSocket reads
 * the incoming lines and processLine splits each into a command word and an argument, then calls,
 * through the meta-object, the command_ method named after the word; ASYNC_ words get a
 * SocketApiJob instead. Folder registration and sync-state changes go out to every listener as
 * REGISTER_PATH, UNREGISTER_PATH, STATUS and UPDATE_VIEW lines, while _readDepth, _reading and
 * _lostWhileReading delay deleting a connection whose command may still run inside a nested event
 * loop.
 */
#include "socketapi/socketapi.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "socketapi/socketapi_p.h"
#include "socketapi/socketapijob.h"
#include "socketapi/socketlistener.h"

#include "config/theme.h"
#include "engine/syncfilestatustracker.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QStandardPaths>

namespace TWC {

// With QtInfoMsg as the default threshold, debug lines of this category stay off unless logging
// rules enable them.
Q_LOGGING_CATEGORY(lcSocketApi, "vantory.gui.socketapi", QtInfoMsg)

namespace {
    // Suffix cut from the end of serverRelativePath in FileData::forPath, so a local name that
    // carries it maps to the server name without it.
    const QLatin1String virtualFileSuffix(".OstrivaDoduvozIred_virtual");

    // Builds a folder path as sent to extensions. The trailing slash is chopped first so QFileInfo
    // sees the folder itself, then the path is made absolute with native separators:
    // "/home/u/Sync/" gives "/home/u/Sync".
    QString folderLinePath(const Folder *folder)
    {
        QString path = folder->path();
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }

    // Answers for connections that are no longer in the map: every line is dropped.
    QSharedPointer<SocketListener> detachedListener()
    {
        // Function-local static, created on the first call and shared by every caller, so command
        // handlers always receive a non-null listener even when the connection has already left
        // _listeners.
        static const auto listener = QSharedPointer<SocketListener>::create(nullptr);
        return listener;
    }
} // namespace

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    // Queued invocations in processLine must copy their arguments, which needs these types
    // registered with the meta-type system; without it a Qt::QueuedConnection invoke fails.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");

    const QString path = socketPath();
    // Removes a server name left behind by a process that did not close the socket, which would
    // otherwise make listen() fail because the name is in use.
    QLocalServer::removeServer(path);
    const QFileInfo info(path);
    // The application's subdirectory may not exist yet under the runtime location; mkpath creates
    // it with any missing parents, and its result is only logged.
    if (!info.dir().exists()) {
        const bool result = info.dir().mkpath(QStringLiteral("."));
        qCDebug(lcSocketApi) << "creating" << info.dir().path() << result;
    }
    // The socket answers for the user's files: no other user may reach it.
    QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // UserAccessOption restricts the socket file itself to the current user, on top of the
    // directory permissions set just above.
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);

    // A failed listen is only logged: the object still exists, isListening() reports false and no
    // connection will ever arrive.
    const bool listening = _localServer.listen(path);
    qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
    if (listening) {
        qCInfo(lcSocketApi) << "Listen started.";
        if (!QFile::exists(_localServer.fullServerName())) {
            qCWarning(lcSocketApi) << "Socket file doesn't exist despite listen() success! Server is listening:"
                                   << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
        }
    } else {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
    }

    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    // Without a FolderMan at this point, sync-state changes are never followed by this object.
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
    }
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    // Closing first stops new connections from arriving while the existing ones are torn down.
    _localServer.close();
    // The connections are the server's children; they go while this object's members are
    // still there for their destroyed signals.
    qDeleteAll(_localServer.findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly));
    // Drops whatever entries the destroyed handlers have not already removed.
    _listeners.clear();
}

QString SocketApi::socketPath() const
{
    // For a runtime location "/run/user/1000" and app name "App" this gives
    // "/run/user/1000/App/socket".
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + Theme::instance()->appName()
        + QStringLiteral("/socket");
}

// Joins verb, status and path with colons and leaves out empty parts. ("STATUS", "/a/b", "OK")
// gives "STATUS:OK:/a/b" and ("UPDATE_VIEW", "/a/b") gives "UPDATE_VIEW:/a/b"; the path is made
// absolute with native separators.
QString SocketApi::composeLine(const QString &verb, const QString &path, const QString &status)
{
    QString line = verb;
    if (!status.isEmpty()) {
        line += QLatin1Char(':') + status;
    }
    if (!path.isEmpty()) {
        line += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }
    return line;
}

void SocketApi::slotNewConnection()
{
    // nextPendingConnection returns null when no connection is pending, and then there is nothing
    // to set up.
    QLocalSocket *socket = _localServer.nextPendingConnection();
    if (!socket) {
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    // destroyed is connected so both maps lose the socket however it is deleted, including by the
    // destructor's qDeleteAll.
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
    // Any bytes already buffered are read and thrown away before a listener exists; this is only
    // logged.
    if (!socket->readAll().isEmpty()) {
        qCWarning(lcSocketApi) << "A new connection held data before it was registered";
    }

    auto listener = QSharedPointer<SocketListener>::create(socket);
    _listeners.insert(socket, listener);
    const auto &folders = FolderMan::instance()->map();
    // Every folder that can sync is announced to the new connection at once, so it knows which
    // paths to query. FolderMan is not checked for null here.
    for (auto *folder : folders) {
        if (folder->canSync()) {
            const QString message = QStringLiteral("REGISTER_PATH:") + folderLinePath(folder);
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    // sender() names the connection that disconnected; a null result means the slot was called
    // directly, and it returns.
    auto *socket = qobject_cast<QIODevice *>(sender());
    if (!socket) {
        return;
    }
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // Removing the listener first stops a read loop running for this socket at its next condition
    // check.
    _listeners.remove(socket);
    scheduleDeletion(socket);
}

void SocketApi::scheduleDeletion(QIODevice *socket)
{
    // A command may be running for this connection in a dialog's event loop; its read loop
    // must return before the connection object goes.
    if (_readDepth > 0) {
        // Each connection is listed at most once, however often it is scheduled.
        if (!_lostWhileReading.contains(socket)) {
            _lostWhileReading.append(socket);
        }
        return;
    }
    // deleteLater instead of delete, because the socket is the sender of the signal being handled.
    socket->deleteLater();
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    // Runs for every connection destroyed, wherever it was deleted, so neither map keeps a
    // dangling key.
    _listeners.remove(object);
    _reading.remove(object);
}

void SocketApi::slotReadSocket()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    // The key stays usable after the loop even when a command ended the connection.
    QObject *const key = socket;
    if (!socket || _reading.contains(key)) {
        // The read loop already working on this connection (held by a dialog) reads these
        // lines, in order, once its command returns.
        return;
    }
    // A missing entry gives a null pointer. The local shared copy keeps the listener alive for the
    // whole loop, even if onLostConnection removes the map's reference while a command runs.
    QSharedPointer<SocketListener> listener = _listeners.value(key);
    const bool detached = !listener;
    if (detached) {
        listener = detachedListener();
    }

    // guard becomes null if the socket is deleted during a command, which ends the loop without
    // touching freed memory.
    QPointer<QIODevice> guard(socket);
    // While the key is in _reading, a readyRead raised inside a nested loop returns early instead
    // of reading lines out of order.
    _reading.insert(key);
    ++_readDepth;
    // Every line that arrived is answered now: an extension waits for the answers to the lines
    // behind a refused one, and may not write again before it has them.
    // A connection lost while a command ran (in a dialog's loop) has nobody left to serve.
    while (guard && (detached || _listeners.contains(key)) && guard->canReadLine()) {
        // Each line is trimmed, decoded as UTF-8 and normalised to form C, so a decomposed
        // accented name matches the precomposed one when paths are compared.
        const QString line = QString::fromUtf8(guard->readLine().trimmed()).normalized(QString::NormalizationForm_C);
        qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << guard.data();
        processLine(line, listener);
    }
    // _reading and _readDepth are restored before the deferred deletions run.
    _reading.remove(key);
    --_readDepth;
    // Only the outermost loop, back at depth zero, deletes the connections lost in the meantime.
    // std::exchange takes and empties the list in one step, and entries whose QPointer is already
    // null were deleted elsewhere and are skipped.
    if (_readDepth == 0) {
        const auto lost = std::exchange(_lostWhileReading, {});
        for (const auto &connection : lost) {
            if (connection) {
                connection->deleteLater();
            }
        }
    }
}

void SocketApi::processLine(const QString &line, const QSharedPointer<SocketListener> &listener)
{
    // Splits at the first colon only: "RETRIEVE_FILE_STATUS:/a:b" gives the command
    // "RETRIEVE_FILE_STATUS" and the argument "/a:b". A line without a colon is all command with
    // an empty argument, and upper-casing lets lower-case words match too.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QByteArray command = (colon < 0 ? line : line.left(colon)).toUtf8().toUpper();
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);
    const bool isAsync = command.startsWith("ASYNC_");

    // "VERSION" looks up "command_VERSION(QString,SocketListener*)" and "ASYNC_X" looks up
    // "command_ASYNC_X(QSharedPointer<SocketApiJob>)". Only invokable methods and slots are in the
    // meta-object, so no other member can be reached this way.
    const QByteArray signature = QByteArrayLiteral("command_") + command
        + (isAsync ? QByteArrayLiteral("(QSharedPointer<SocketApiJob>)") : QByteArrayLiteral("(QString,SocketListener*)"));
    const int index = staticMetaObject.indexOfMethod(signature.constData());
    const QString notFound = QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature));
    // When nothing matched, an invalid QMetaMethod is kept; each branch below tests index before
    // invoking it.
    const QMetaMethod method = index < 0 ? QMetaMethod() : staticMetaObject.method(index);

    if (isAsync) {
        // The argument must be exactly "id|json", so a bare id or "id|a|b" is refused. A json part
        // that does not parse yields an empty object.
        const QStringList parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            // One error answer per line: without a job id there is no job to reject.
            listener->reportError(index < 0 ? notFound : QStringLiteral("argument count is wrong"));
            return;
        }
        const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        // The job is released with deleteLater when its last shared reference goes, so it survives
        // this call for the queued invocation.
        const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
        if (index < 0) {
            listener->reportError(notFound);
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command << "with argument:"
                                   << argument;
            job->rejectWith(QStringLiteral("command not found"));
        } else {
            // Queued, so the handler runs from the event loop after this read loop rather than
            // inside it.
            method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        }
        return;
    }
    if (index < 0) {
        listener->reportError(notFound);
        return;
    }
    if (command.startsWith("ENCRYPT")) {
        // Runs from the event loop: the encryption shows boxes and talks to the server.
        method.invoke(this, Qt::QueuedConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, nullptr));
        return;
    }
    // Direct, so a synchronous handler writes its answer before the next line is read, which keeps
    // answers in line order.
    method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    // A second registration of the same alias sends nothing. The alias is recorded even when no
    // folder has it, so later calls with it are ignored.
    if (_registeredAliases.contains(alias)) {
        return;
    }
    if (auto *folder = FolderMan::instance()->folder(alias)) {
        const QString message = QStringLiteral("REGISTER_PATH:") + folderLinePath(folder);
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << listener->socket();
            listener->sendMessage(message);
        }
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    // Only aliases registered earlier are announced as removed, and each at most once until
    // registered again.
    if (!_registeredAliases.contains(alias)) {
        return;
    }
    if (auto *folder = FolderMan::instance()->folder(alias)) {
        const QString message = composeLine(QStringLiteral("UNREGISTER_PATH"), folderLinePath(folder));
        for (const auto &listener : std::as_const(_listeners)) {
            listener->sendMessage(message);
        }
    }
    _registeredAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    // Nothing is built when nobody listens; a null folder is ignored.
    if (_listeners.isEmpty() || !folder) {
        return;
    }
    const auto status = folder->syncResult().status();
    // Only these states push the root status and UPDATE_VIEW to the listeners; any other status is
    // only logged.
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const QString rootPath = folderLinePath(folder);
        // The tracker gives the folder root's own status for an empty relative path, and it is
        // pushed before UPDATE_VIEW.
        broadcastStatusPushMessage(rootPath, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        const QString message = composeLine(QStringLiteral("UPDATE_VIEW"), rootPath);
        for (const auto &listener : std::as_const(_listeners)) {
            listener->sendMessage(message);
        }
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
    }
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const QString message = composeLine(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    // sendIfWatched gets the hash of this path, the same hash that RETRIEVE_FILE_STATUS registers
    // with watchDirectory for a queried path.
    const uint directoryHash = SocketListener::directoryHash(systemPath);
    for (const auto &listener : std::as_const(_listeners)) {
        listener->sendIfWatched(message, directoryHash);
    }
}

// ---- file data ----------------------------------------------------------------------------

SocketApi::FileData SocketApi::FileData::forPath(const QString &path)
{
    // cleanPath resolves "." and ".." as text, without following links: "/s/a/../b" becomes
    // "/s/b".
    FileData data;
    data.localPath = QDir::cleanPath(path);
    if (data.localPath.endsWith(QLatin1Char('/'))) {
        data.localPath.chop(1);
    }
    data.folder = FolderMan::instance()->folderForPath(data.localPath);
    // Outside every folder only localPath is set; the other fields stay empty and folder stays
    // null.
    if (!data.folder) {
        return data;
    }
    // Skips the folder's clean path and the slash after it: with folder "/s", "/s/d/f.txt" gives
    // "d/f.txt", and the folder's own path gives an empty string.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    // Joins onto the folder's remote path: remote "/R" and "d/f.txt" give "/R/d/f.txt".
    data.serverRelativePath = QDir(data.folder->remotePath()).filePath(data.folderRelativePath);
    if (data.serverRelativePath.endsWith(virtualFileSuffix)) {
        data.serverRelativePath.chop(virtualFileSuffix.size());
    }
    return data;
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder) {
        return record;
    }
    // A failed lookup is only logged; the default record comes back, and callers test it with
    // isValid().
    if (!folder->journalDb().getFileRecord(folderRelativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
    }
    return record;
}

SyncFileStatus SocketApi::FileData::syncStatus() const
{
    if (!folder) {
        // Paths outside every folder report no status.
        return SyncFileStatus::TagNone;
    }
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SocketApi::FileData SocketApi::FileData::parentDirectory() const
{
    // The parent is resolved afresh, so it can fall in another folder or none; for a folder's root
    // it lies outside it.
    return forPath(QFileInfo(localPath).dir().path());
}

// ---- status queries ----------------------------------------------------------------------

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    // Folders and files are answered alike.
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const auto data = FileData::forPath(argument);
    // Outside every folder the answer carries the no-status string and nothing is watched.
    QString status = SyncFileStatus(SyncFileStatus::TagNone).toSocketAPIString();
    if (data.folder) {
        // Watching the hash of the path itself lets later STATUS broadcasts for it reach this
        // listener.
        listener->watchDirectory(SocketListener::directoryHash(data.localPath));
        status = data.syncStatus().toSocketAPIString();
    }
    // The answer echoes the argument as sent, with native separators only, rather than the cleaned
    // path, so the extension can match it to its request.
    listener->sendMessage(QStringLiteral("STATUS:") + status + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1"));
}

} // namespace TWC

#include "moc_socketapi.cpp"
