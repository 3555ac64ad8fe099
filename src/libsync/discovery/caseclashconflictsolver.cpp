/*
 * Renames a case-clashing file on the server through a chain of PROPFIND and MOVE requests, where
 * each answer starts the next step. checkIfAllowedToRename fetches the file's permissions and
 * checks the chosen name. solveConflict checks that the new name is free, then that the source
 * still exists, then sends a MOVE that may not overwrite. A successful move removes the clash
 * record from the journal and deletes the local conflict copy. Every handler first calls
 * reportFolderGone, so once the journal pointer is null or abandoned no step touches the journal
 * or the local files, and _movesOut counts the move that is still out.
 */
#include "discovery/caseclashconflictsolver.h"

#include "webdav/davnamespaces.h"
#include "filesystembase.h"
#include "webdav/movejob.h"
#include "webdav/propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "vantory.sync.caseclash.solver", QtInfoMsg)

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _targetPath(targetFilePath)
    , _conflictCopyPath(conflictFilePath)
    , _folderRemotePath(remotePath)
    , _folderLocalPath(localPath)
    , _journal(journal)
{
}

void CaseClashConflictSolver::setError(const QString &text)
{
    // Every call announces the text through errorStringChanged, even when it repeats the text
    // already shown.
    _errorText = text;
    emit errorStringChanged();
}

void CaseClashConflictSolver::setRenameAllowed(bool allowed)
{
    _renameAllowed = allowed;
    emit allowedToRenameChanged();
}

void CaseClashConflictSolver::countMove(int change)
{
    // movingChanged fires only when the count crosses between zero and positive: 0 to 1 emits, 1
    // to 2 does not, and 1 to 0 emits again.
    const bool wasMoving = isMoving();
    _movesOut += change;
    if (isMoving() != wasMoving) {
        emit movingChanged();
    }
}

void CaseClashConflictSolver::abandon()
{
    // Also when the journal is already destroyed with its folder: the user learns why nothing
    // more happens.
    qCInfo(lcCaseClashConflictSolver) << "the folder of" << _targetPath << "has gone";
    // Clearing the guarded pointer makes every later reportFolderGone return true, just as if the
    // journal had been destroyed.
    _journal.clear();
    setError(tr("The folder of this file is no longer synced."));
}

bool CaseClashConflictSolver::reportFolderGone()
{
    // The journal is held in a QPointer, which becomes null when the journal object is destroyed
    // or when abandon clears it.
    if (_journal) {
        return false;
    }
    // An answer to a request sent while the folder was there: whatever the server did, the
    // journal and the local copy are no longer this solver's to change.
    qCWarning(lcCaseClashConflictSolver) << "the folder of" << _targetPath << "has gone; nothing is changed locally";
    setError(tr("The folder of this file is no longer synced."));
    emit failed();
    return true;
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // The name is stored before the folder check so that remoteNewFilename and the later handlers
    // of the chain see it.
    _newName = newFilename;
    if (reportFolderGone()) {
        return;
    }

    // Step one is a PROPFIND on the new name: a result means something already has that name, and
    // only a 404 error lets the chain go on.
    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteNewFilename()));
    propfindJob->setProperties({ QByteArrayLiteral("resourcetype") });
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        [this](QNetworkReply *reply) {
            if (reportFolderGone()) {
                return;
            }
            // Only the server's "not found" says the name is free; any other failure tells
            // nothing, and moving there could replace someone's file.
            const int status = httpStatusOf(reply);
            if (status == 404) {
                onRemoteDestinationFileDoesNotExist();
                return;
            }
            qCWarning(lcCaseClashConflictSolver) << "could not tell whether the new name is free" << status;
            // Renaming stays blocked until a later permission check allows it again.
            setRenameAllowed(false);
            setError(tr("Could not check whether the new name is free on the server (error %1). Please try again.")
                         .arg(status));
        });
    propfindJob->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    if (reportFolderGone()) {
        return;
    }
    setRenameAllowed(false);
    setError(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist()
{
    if (reportFolderGone()) {
        return;
    }
    // Step two checks that the clashing file itself is still on the server; any error here, not
    // only 404, counts as gone and ends in failed.
    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    propfindJob->setProperties({ QByteArrayLiteral("resourcetype") });
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    propfindJob->start();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    if (reportFolderGone()) {
        return;
    }
    const auto remoteSource = QDir::cleanPath(remoteTargetFilePath());
    // The destination is an absolute path under the DAV root, while the source becomes a full URL;
    // cleanPath collapses the slash that is doubled when remoteNewFilename starts with one.
    const auto remoteDestination =
        QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << remoteSource << "to" << remoteDestination;

    // Never replace what may have appeared under the new name since it was checked.
    auto *moveJob = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), remoteSource), remoteDestination,
        { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    // The reply is read from the job when it finishes; the job is a child of the solver.
    connect(moveJob, &MoveJob::finishedSignal, this, [this, moveJob] { onMoveJobFinished(moveJob->reply()); });
    // The move is counted before it starts, so isMoving is already true while the request is out;
    // onMoveJobFinished brings the count back down.
    countMove(+1);
    moveJob->start();
}

void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    if (reportFolderGone()) {
        return;
    }
    // No error text is set here, so errorString keeps whatever it showed before.
    emit failed();
}

void CaseClashConflictSolver::onMoveJobFinished(QNetworkReply *reply)
{
    // handleMoveAnswer may return early, yet the count below is lowered in every case.
    handleMoveAnswer(reply);
    // Only now: whoever keeps the solver for its move may let it go.
    countMove(-1);
}

void CaseClashConflictSolver::handleMoveAnswer(QNetworkReply *reply)
{
    if (reportFolderGone()) {
        return;
    }
    // A missing reply counts as a failed move, the same as a network error.
    if (!reply || reply->error() != QNetworkReply::NoError) {
        setError(tr("Could not rename file. Please make sure you are connected to the server."));
        emit failed();
        return;
    }

    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << _targetPath;
    // Both cleanups run only after the server accepted the move; the tagged local copy is then
    // removed without checking the result.
    _journal->deleteCaseClashConflictByPathRecord(_targetPath);

    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictCopyPath;
    FileSystem::remove(_conflictCopyPath);

    emit done();
}

QString CaseClashConflictSolver::remoteNewFilename() const
{
    // At the sync root the name is already relative; otherwise the folder path is joined by plain
    // concatenation with no separator added, so "Docs/" and "a.txt" give "Docs/a.txt".
    if (_folderRemotePath == QLatin1String("/")) {
        qCDebug(lcCaseClashConflictSolver) << _newName;
        return _newName;
    }
    const auto result = QString{ _folderRemotePath + _newName };
    qCDebug(lcCaseClashConflictSolver) << result << _folderRemotePath << _newName;
    return result;
}

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    if (_folderRemotePath == QLatin1String("/")) {
        // The local folder prefix is cut off by length only: local folder "/home/u/Sync/" and
        // target "/home/u/Sync/Docs/A.txt" give "Docs/A.txt", which is then prefixed by the remote
        // folder path as in remoteNewFilename.
        const auto result = QString{ _targetPath.mid(_folderLocalPath.length()) };
        qCDebug(lcCaseClashConflictSolver) << result << _folderRemotePath << _targetPath << _folderLocalPath;
        return result;
    }
    const auto result = QString{ _folderRemotePath + _targetPath.mid(_folderLocalPath.length()) };
    qCDebug(lcCaseClashConflictSolver) << result << _folderRemotePath << _targetPath << _folderLocalPath;
    return result;
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    if (reportFolderGone()) {
        return;
    }
    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    // Asks for the permission string and the mount-root flag of the clashing file.
    propfindJob->setProperties({ DavNamespaces::tw() + ":permissions", DavNamespaces::vy() + ":is-mount-root" });
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        &CaseClashConflictSolver::onPropfindPermissionError);
    propfindJob->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    constexpr int httpErrorCodeNotFound = 404;
    if (reportFolderGone()) {
        return;
    }

    // When permissions are present, both Renamable and Movable are required. Without them, only a
    // failed request other than 404 blocks; a 404, or an answer that lacks the property, lets the
    // rename through.
    if (values.contains(QStringLiteral("permissions"))) {
        const auto remotePermissions = RemotePermissions::fromServerString(
            values[QStringLiteral("permissions")].toString(), RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
        if (!remotePermissions.hasPermission(RemotePermissions::Renamable)
            || !remotePermissions.hasPermission(RemotePermissions::Movable)) {
            setRenameAllowed(false);
            setError(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply) {
        const int status = httpStatusOf(reply);
        if (status != httpErrorCodeNotFound) {
            setRenameAllowed(false);
            setError(tr("Failed to fetch permissions with error %1").arg(status));
            return;
        }
    }

    // Announced at once, then possibly taken back by the name check below, which emits once more
    // at the end.
    setRenameAllowed(true);

    // Only the last path component is checked, so "dir/ a.txt" reports leading spaces. Before
    // solveConflict has stored a name, _newName is empty and passes.
    const auto filePathFileInfo = QFileInfo(_newName);
    const auto fileName = filePathFileInfo.fileName();
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading || trailing) {
        setError(leading && trailing ? tr("Filename contains leading and trailing spaces.")
                : leading            ? tr("Filename contains leading spaces.")
                                     : tr("Filename contains trailing spaces."));
        _renameAllowed = false;
    } else {
        _renameAllowed = true;
    }
    emit allowedToRenameChanged();
}

} // namespace TWC

#include "moc_caseclashconflictsolver.cpp"
