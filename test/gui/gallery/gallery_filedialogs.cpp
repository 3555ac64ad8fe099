/*
 * Renders the file-related dialogs: conflict resolution, folder creation, the legal notice,
 * password input, and invalid or case-clashing file names. renderFileDialogs makes one
 * QTemporaryDir and passes its path to every renderer, so all example files are real and are
 * removed when that directory is destroyed. exampleFile writes content and then sets a fixed
 * modification time, so the dates and sizes the dialogs show stay the same from run to run. The
 * file-name dialogs also need an account, an account state and a Folder with virtual files off,
 * all built locally against a closed loopback port.
 */
#include "gallery.h"

#include "accounts/accountstate.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "folders/folder.h"
#include "dialogs/foldercreationdialog.h"
#include "dialogs/invalidfilenamedialog.h"
#include "dialogs/legalnotice.h"
#include "dialogs/passwordinputdialog.h"

#include "account/account.h"
#include "networkfixture.h"
#include "testfiles.h"
#include "vfs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace TWC::Gallery {

namespace {

// Files of the examples, with fixed times so that the images do not change from run to run.
QString exampleFile(const QString &root, const QString &name, const QByteArray &content, const QDateTime &time)
{
    // writeFile creates the file under root and returns its full path, which the dialogs are then
    // given.
    const QString path = TestUtils::writeFile(root, name, content);
    QFile file(path);
    // The modification time can only be set on an open file; if opening fails, the file keeps the
    // time it was written and the path is still returned.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(time, QFileDevice::FileModificationTime);
    }
    return path;
}

void renderConflictDialog(const Page &page, const QString &root)
{
    const QDateTime serverTime(QDate(2026, 3, 4), QTime(10, 11, 12));
    // The server copy is 48 KiB and the conflicted copy is 51 KiB, and the copy is stamped 7200
    // seconds (two hours) later, so the two versions differ in both size and date.
    const QString base = exampleFile(root, QStringLiteral("Budget 2026.ods"), QByteArray(48 * 1024, 'b'), serverTime);
    const QString copy = exampleFile(root, QStringLiteral("Budget 2026 (conflicted copy 2026-03-04 121314).ods"),
        QByteArray(51 * 1024, 'l'), serverTime.addSecs(7200));
    // The first pass shows the dialog untouched; the second ticks both versions and is saved as
    // "conflictdialog-both".
    for (const bool both : {false, true}) {
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("Budget 2026.ods"));
        // The conflicted copy is the local version and the original file is the remote one; both
        // paths point at files written above.
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);
        if (both) {
            dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
            dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(true);
        }
        page.save(&dialog, both ? QStringLiteral("conflictdialog-both") : QStringLiteral("conflictdialog"));
    }
}

void renderSharedDialogs(const Page &page, const QString &root)
{
    // "Projects/New folder" is created first, so the second creation dialog, given the name "New
    // folder", finds it already taken inside Projects.
    TestUtils::makeDir(root, QStringLiteral("Projects/New folder"));
    {
        FolderCreationDialog dialog(QDir(root).filePath(QStringLiteral("Projects")));
        page.save(&dialog, QStringLiteral("foldercreationdialog"));
    }
    {
        FolderCreationDialog dialog(QDir(root).filePath(QStringLiteral("Projects")));
        dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"))->setText(QStringLiteral("New folder"));
        page.save(&dialog, QStringLiteral("foldercreationdialog-taken"));
    }
    {
        LegalNotice dialog;
        page.save(&dialog, QStringLiteral("legalnotice"));
    }
    {
        PasswordInputDialog dialog(QStringLiteral("Please enter a password for your share:"),
            QStringLiteral("The password was not accepted."));
        page.save(&dialog, QStringLiteral("passwordinputdialog"));
    }
}

void renderFileNameDialogs(const Page &page, const QString &root)
{
    auto account = Account::create();
    // Nothing leaves the machine: a closed loopback port.
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
    account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    // The folder below holds a raw pointer to this state, so the state must outlive every dialog
    // in this function, which it does as a local.
    AccountStatePtr state(new AccountState(account));

    const QString local = TestUtils::makeDir(root, QStringLiteral("Sync"));
    FolderDefinition definition;
    definition.alias = QStringLiteral("gallery");
    definition.localPath = FolderDefinition::prepareLocalPath(local);
    definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/Team"));
    // The Folder is built with virtual files off and the "/Team" remote path; the dialogs receive
    // a pointer to it.
    Folder folder(definition, state.data(), createVfsFromPlugin(Vfs::Off));

    // The name contains ':' and '?' and sits under a Reports subfolder; the same path is reused by
    // the first two dialogs.
    const QString invalid = TestUtils::writeFile(local, QStringLiteral("Reports/Q1: sales?.txt"), "x");
    {
        // A new local file rejected by the system: the name field is filled with the offending
        // name before saving.
        InvalidFilenameDialog dialog(account, &folder, invalid, InvalidFilenameDialog::FileLocation::NewLocalFile,
            InvalidFilenameDialog::InvalidMode::SystemInvalid);
        dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->setText(QStringLiteral("Q1: sales?.txt"));
        page.save(&dialog, QStringLiteral("invalidfilenamedialog-illegal"));
    }
    {
        // The same file with the Default location and an untouched name field, saved as the
        // "checking" image.
        InvalidFilenameDialog dialog(account, &folder, invalid, InvalidFilenameDialog::FileLocation::Default,
            InvalidFilenameDialog::InvalidMode::SystemInvalid);
        page.save(&dialog, QStringLiteral("invalidfilenamedialog-checking"));
    }
    {
        QVariantMap files{{QStringLiteral("forbidden_filename_characters"), QStringList{QStringLiteral("<"), QStringLiteral(">")}},
            {QStringLiteral("forbidden_filename_extensions"), QStringList{QStringLiteral(".part")}}};
        // The server's forbidden characters and extensions are put into the account before the
        // third dialog is built, so they are in place when the dialog is made.
        account->setCapabilities({{QStringLiteral("files"), files}});
        // The name starts with a space and ends in the forbidden ".part" extension.
        const QString padded = TestUtils::writeFile(local, QStringLiteral(" draft.part"), "x");
        InvalidFilenameDialog dialog(account, &folder, padded, InvalidFilenameDialog::FileLocation::NewLocalFile,
            InvalidFilenameDialog::InvalidMode::ServerInvalid);
        page.save(&dialog, QStringLiteral("invalidfilenamedialog-server"));
    }
    {
        const QDateTime time(QDate(2026, 2, 1), QTime(9, 30));
        // readme.md (1200 bytes) and the clashing copy (5400 bytes, one day later) are both
        // written; the dialog is then given the path Docs/README.md plus the copy.
        exampleFile(local, QStringLiteral("Docs/readme.md"), QByteArray(1200, 'r'), time);
        const QString copy =
            exampleFile(local, QStringLiteral("Docs/README (case clash from 2026-02-01 093000).md"), QByteArray(5400, 'R'), time.addDays(1));
        CaseClashFilenameDialog dialog(account, &folder, QDir(local).filePath(QStringLiteral("Docs/README.md")), copy);
        page.save(&dialog, QStringLiteral("caseclashfilenamedialog"));
    }
}

} // namespace

void renderFileDialogs(const Page &page)
{
    // The temporary directory stays alive through all three calls, so every renderer writes beside
    // the others and cleanup happens once, when root goes out of scope.
    QTemporaryDir root;
    renderConflictDialog(page, root.path());
    renderSharedDialogs(page, root.path());
    renderFileNameDialogs(page, root.path());
}

} // namespace TWC::Gallery
