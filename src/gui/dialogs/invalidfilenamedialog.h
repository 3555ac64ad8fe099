#pragma once

#include "account/account.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QNetworkReply;

namespace TWC {

namespace Ui {
class InvalidFilenameDialog;
}

class Folder;

// The characters of `name` that no file name may hold here, in order, repeats kept.
[[nodiscard]] QList<QChar> illegalCharactersIn(const QString &name);
// Each character once, in order of first appearance, separated by one blank.
[[nodiscard]] QString illegalCharactersText(const QList<QChar> &characters);
// Whether `name` holds an illegal character or ends with ".". Leading and trailing blanks are
// reported by the dialogs but do not make a name illegal.
[[nodiscard]] bool containsIllegalCharacters(const QString &name);

// What the file-name dialogs share in checking a name; their texts are translated in `context`,
// the dialog's own class name.
// Adds or removes the No button (it offers "Use invalid name").
void showNoButton(QDialogButtonBox *buttons, bool shown);
// Names leading or trailing blanks of `fileName` in `errorLabel` and offers the No button;
// false, and no No button, when there are none.
bool showLeadingOrTrailingSpacesError(const char *context, const QString &fileName, QLabel *errorLabel, QDialogButtonBox *buttons);
// The rest of the check of a typed name after the blank check (`blanksShown`): names illegal
// characters and lets OK accept only a changed, legal name.
void showEnteredNameCheck(const char *context, const QString &text, const QString &currentName, bool blanksShown,
    QLabel *errorLabel, QDialogButtonBox *buttons);
// The look of the dialogs' name field.
[[nodiscard]] QString fileNameLineEditStyleSheet();
// Calls `gone` once, while `context` lives, when `folder` is destroyed or, if the folder
// registry lists it now, when the registry stops listing it: a removed folder whose sync is
// still winding down lives on for a while with its journal closed.
void whenFolderGoes(QObject *context, Folder *folder, const std::function<void()> &gone);

// Lets the user rename a file whose name this system or the server refuses: it asks the server
// whether the file may be renamed, checks the typed name, and renames the file on the server
// (MOVE) when the server holds it, else the local file. "Use invalid name" tells the caller to
// accept the name as it is. Created by the tray's activity list and shown by it, deleted on
// closing (WA_DeleteOnClose) but not before the answer to a MOVE it sent has been handled: that
// answer still accepts it, and the accepted dialog schedules the folder's sync. It closes
// (rejected) when its folder goes; answers that arrive after that change nothing.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    enum class FileLocation {
        Default = 0,
        NewLocalFile = 1,
    };
    Q_ENUM(FileLocation)

    enum class InvalidMode {
        SystemInvalid = 0,
        ServerInvalid = 1,
    };
    Q_ENUM(InvalidMode)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileLocation fileLocation,
        InvalidMode invalidMode, QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;

    void accept() override;

Q_SIGNALS:
    void acceptedInvalidName(const QString &filePath);

private Q_SLOTS:
    void useInvalidName();

private:
    void checkIfAllowedToRename();
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void enableRenaming();
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void validateEnteredName(const QString &text);
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished(QNetworkReply *reply);
    void countMove(int change);
    void showConnectionError();
    void onFolderGone();
    // True, after saying so, once the folder has gone.
    bool reportFolderGone();
    void applyStyleSheets();

    [[nodiscard]] QString serverPath(const QString &relativeName) const;
    [[nodiscard]] QString localPath(const QString &relativeName) const;

    Ui::InvalidFilenameDialog *_ui;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _localFilePath;
    QString _relativeDirectory;
    QString _currentRelativeName;
    QString _newRelativeName;
    FileLocation _fileLocation;
    int _movesOut = 0;
    // WA_DeleteOnClose as the opener set it, held back while a move is out.
    bool _deleteOnClose = false;
};

} // namespace TWC
