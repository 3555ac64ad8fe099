#include "dialogs/conflictsolver.h"

#include "theme/basetheme.h"
#include "theme/buttonstyle.h"
#include "filesystembase.h"
#include "filesystem/filesystem.h"
#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QWidget>

#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcConflictSolver, "vantory.gui.conflictsolver", QtInfoMsg)

namespace {

// "report.txt" -> "report_<number>.txt", "README" -> "README_<number>", in the same folder.
QString numberedPath(const QString &path, int number)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    const QString suffix = QLatin1Char('_') + QString::number(number);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString numbered = dot == -1 ? QString(fileName + suffix) : QString(fileName.left(dot) + suffix + fileName.mid(dot));
    return QDir(info.path()).filePath(numbered);
}

// A link that points nowhere is an entry too: a name it holds is taken.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return removeLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    return false;
}

bool ConflictSolver::askDeletionConfirmation()
{
    if (_yesToAllRequested) {
        return true;
    }

    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution) {
        buttons |= QMessageBox::YesToAll;
    }
    const QFileInfo info(_localVersionFilename);
    const QString name = Utility::escape(info.fileName());
    const QString message = FileSystem::isDir(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);

    QMessageBox box(QMessageBox::Question, tr("Confirm deletion"), message, buttons, _parentWidget);
    box.setTextFormat(Qt::RichText);
    if (auto *yes = box.button(QMessageBox::Yes)) {
        yes->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }
    const OstrivaTheme theme;
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QLabel { %2 }")
                          .arg(theme.dialogBackgroundColor(),
                              theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                                  theme.fontColor())));
    const auto answer = box.exec();
    if (answer == QMessageBox::YesToAll) {
        setYesToAllRequested(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}

bool ConflictSolver::removeLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    if (!askDeletionConfirmation()) {
        return false;
    }

    // The version may sit in a folder the sync keeps read-only; the guard gives the folder its
    // old state back once the version is gone.
    const QString parentFolder = QFileInfo(_localVersionFilename).absolutePath();
    const FileSystem::FilePermissionsRestore writable(parentFolder, FileSystem::FolderPermissions::ReadWrite);
    // A link is removed as a link: what it points to is not the user's to lose here.
    if (FileSystem::isDir(_localVersionFilename) && !QFileInfo(_localVersionFilename).isSymLink()) {
        return FileSystem::removeRecursively(_localVersionFilename);
    }
    return FileSystem::remove(_localVersionFilename);
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()
        || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }

    // One rename(2): the server version is replaced in one step, and a failure leaves both.
    QString error;
    if (!FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        showRenameError(error);
        return false;
    }
    return true;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }

    // The base name comes from the file name alone: a conflict tag in a folder name must not
    // send the copy to another folder. A copy without a tag is numbered after its own name.
    const QFileInfo info(_localVersionFilename);
    QString baseName = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(info.fileName().toUtf8()));
    if (baseName.isEmpty()) {
        baseName = info.fileName();
    }
    const QString basePath = QDir(info.path()).filePath(baseName);

    QString error;
    for (int number = 1; number < std::numeric_limits<int>::max(); ++number) {
        const QString target = numberedPath(basePath, number);
        if (entryExists(target)) {
            continue;
        }
        // Refuses an existing target by itself: a file that appeared since the check above is
        // never replaced, the next number is tried instead.
        if (FileSystem::rename(_localVersionFilename, target, &error)) {
            return true;
        }
        if (!entryExists(target) || !FileSystem::fileExists(_localVersionFilename)) {
            break;
        }
    }
    showRenameError(error);
    return false;
}

void ConflictSolver::showRenameError(const QString &error)
{
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    QMessageBox::warning(_parentWidget, tr("Error"), tr("Moving file failed:\n\n%1").arg(error), QMessageBox::Ok);
}

} // namespace TWC

#include "moc_conflictsolver.cpp"
