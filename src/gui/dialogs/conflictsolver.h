#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace TWC {

// Applies the user's choice to a conflict pair on the local disk: the conflict copy (the local
// version) and the base file (the server version). The next sync carries the result to the
// server. Owned by its parent widget (a conflict dialog, a list of conflicts), which also
// parents its questions; one solver may serve many conflicts in a row.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)

public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }
    [[nodiscard]] bool isBulkSolution() const { return _isBulkSolution; }
    [[nodiscard]] bool yesToAllRequested() const { return _yesToAllRequested; }

    // Whether the solution was carried out; on false both versions are still where they were.
    bool exec(Solution solution);

    // Deletes the local version (file or folder) once the user confirmed it.
    bool removeLocalVersion();
    bool askDeletionConfirmation();

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool overwriteRemoteVersion();
    bool renameLocalVersion();
    void showRenameError(const QString &error);

    QWidget *_parentWidget = nullptr;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace TWC
