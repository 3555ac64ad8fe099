#pragma once

#include "account/account.h"
#include "twcsynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class QNetworkReply;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCaseClashConflictSolver)

class SyncJournalDb;

// Renames a file that clashes by case on the server to a name the user chooses, then forgets
// the clash and the local tagged copy so that the next sync downloads it under its new name.
// The case-clash dialog owns one, and keeps it past its closing while a move is out
// (isMoving). The journal belongs to the folder, which may go while a request is still out: the
// solver then leaves the journal and the local files alone and only reports that the folder has
// gone.
class TWC_SYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool moving READ isMoving NOTIFY movingChanged)
public:
    explicit CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
        const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal,
        QObject *parent = nullptr);

    [[nodiscard]] bool allowedToRename() const { return _renameAllowed; }
    [[nodiscard]] QString errorString() const { return _errorText; }
    // From sending the MOVE until its answer has been handled (done or failed emitted, the
    // journal and the local copy cleaned up): the solver must live that long.
    [[nodiscard]] bool isMoving() const { return _movesOut > 0; }

    // The folder of the file is no longer synced (it was removed while its journal lives on):
    // the journal and the local files are not touched any more, later answers and requests
    // only report that.
    void abandon();

signals:
    void allowedToRenameChanged();
    void errorStringChanged();
    void movingChanged();
    void done();
    void failed();

public slots:
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private slots:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished(QNetworkReply *reply);

private:
    [[nodiscard]] QString remoteNewFilename() const;
    [[nodiscard]] QString remoteTargetFilePath() const;
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void setError(const QString &text);
    void setRenameAllowed(bool allowed);
    void countMove(int change);
    void handleMoveAnswer(QNetworkReply *reply);
    // True, after reporting it, once the folder has gone (its journal destroyed or abandoned).
    bool reportFolderGone();

    AccountPtr _account;
    QString _targetPath;
    QString _conflictCopyPath;
    QString _newName;
    QString _folderRemotePath;
    QString _folderLocalPath;
    QString _errorText;
    QPointer<SyncJournalDb> _journal;
    bool _renameAllowed = false;
    int _movesOut = 0;
};

} // namespace TWC
