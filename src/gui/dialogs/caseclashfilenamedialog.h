#pragma once

#include "account/account.h"
#include "discovery/caseclashconflictsolver.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QToolButton;

namespace TWC {

namespace Ui {
class CaseClashFilenameDialog;
}

class Folder;

// Resolves a case clash: shows the existing local file beside the stored copy of the server's
// clashing file, asks for a new name and lets the solver rename the clashing file on the
// server. Created and shown by the tray's activity list, deleted on closing (WA_DeleteOnClose)
// but not while its solver's MOVE is out: the clean-up after the server's answer needs the
// solver. Accepted once the rename is done. It closes (rejected) when its folder goes, and its
// solver no longer touches the folder's journal or files from then on.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT

public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &conflictFilePath,
        const QString &conflictTaggedPath, QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    // The existing file whose name equals the name of `filePath` but for letter case; empty
    // when there is none.
    [[nodiscard]] static QString caseClashConflictFile(const QString &filePath);

    void accept() override;

Q_SIGNALS:
    void successfulRename(const QString &filePath);

private Q_SLOTS:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel, QLabel *linkLabel,
        QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    void onAllowedToRenameChanged();
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void validateEnteredName(const QString &text);
    void applyStyleSheets();
    void onFolderGone();
    void onMovingChanged();

    Ui::CaseClashFilenameDialog *_ui;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _localFilePath;
    QString _relativeDirectory;
    QString _currentRelativeName;
    QString _newRelativeName;
    // WA_DeleteOnClose as the opener set it, held back while the solver moves.
    bool _deleteOnClose = false;
};

} // namespace TWC
