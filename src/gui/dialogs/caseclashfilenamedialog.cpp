/*
 * Lets the user settle a case clash by renaming the clashing file. The constructor fills two
 * panels, one for the entry on disk whose name differs only in letter case and one for the stored
 * clashing copy. It then asks the conflict solver whether a rename is allowed. The solver's
 * signals drive the OK button, the name field and the error line. accept hands the new relative
 * name to the solver, and the dialog closes only on the solver's done signal; if the folder goes,
 * it abandons the solver and rejects.
 */
#include "dialogs/caseclashfilenamedialog.h"
#include "ui_caseclashfilenamedialog.h"

#include "theme/buttonstyle.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "dialogs/invalidfilenamedialog.h"
#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>

namespace TWC {

Q_LOGGING_CATEGORY(lcCaseClashConflictDialog, "vantory.sync.caseclash.dialog", QtInfoMsg)

namespace {

// Removes the folder root from the file's directory and keeps a trailing slash. With a folder path
// of "/sync/", the file "/sync/docs/A.txt" gives "/sync/docs/" and then "docs/", and a file at the
// root gives "".
QString relativeDirectoryOf(const QString &localFilePath, const QString &folderPath)
{
    QString directory = QFileInfo(localFilePath).path() + QLatin1Char('/');
    directory.replace(folderPath, QString());
    // An empty result stays empty, so joining a file name gives either "name" or "dir/name", never
    // "/name".
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
        directory += QLatin1Char('/');
    }
    return directory;
}

} // namespace

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &conflictFilePath,
    const QString &conflictTaggedPath, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::CaseClashFilenameDialog)
    , _conflictSolver(conflictFilePath, conflictTaggedPath, folder->remotePathTrailingSlash(), folder->path(), account,
          &folder->journalDb())
    , _account(std::move(account))
    , _folder(folder)
    , _localFilePath(conflictFilePath)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The folder-relative name is shown in the description, and the entered name is checked
    // against it.
    _relativeDirectory = relativeDirectoryOf(_localFilePath, _folder->path());
    _currentRelativeName = _relativeDirectory + QFileInfo(_localFilePath).fileName();

    _ui->setupUi(this);
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    // OK stays disabled until the solver reports that renaming is allowed.
    okButton->setEnabled(false);
    okButton->setText(tr("Rename file"));
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));

    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.")
            .arg(_currentRelativeName));
    _ui->explanationLabel->setText(
        tr("%1 does not support equal file names with only letter casing differences.").arg(QSysInfo::prettyProductName()));
    _ui->filenameLineEdit->setText(QFileInfo(_localFilePath).fileName());

    // When no entry of the same name in another letter case is found, the path is empty and the
    // local panel is filled from an empty file info.
    const QString existingFile = caseClashConflictFile(_localFilePath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _ui->localVersionFilename, _ui->localVersionLink,
        _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(conflictTaggedPath, tr("Open clashing file"), _ui->remoteVersionFilename, _ui->remoteVersionLink,
        _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);
    // The server's name, not the one of the stored copy.
    _ui->remoteVersionFilename->setText(QFileInfo(_localFilePath).fileName());

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The lambdas capture the paths by value, so each button opens the same file for the dialog's
    // whole life.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
        [existingFile] { QDesktopServices::openUrl(QUrl::fromLocalFile(existingFile)); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
        [conflictTaggedPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(conflictTaggedPath)); });

    _ui->errorLabel->clear();
    okButton->setEnabled(false);
    // The field stays locked until onAllowedToRenameChanged opens it, so no name can be entered
    // before the solver's answer.
    _ui->filenameLineEdit->setEnabled(false);

    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::validateEnteredName);

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _ui->errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this,
        &CaseClashFilenameDialog::onAllowedToRenameChanged);
    connect(&_conflictSolver, &CaseClashConflictSolver::movingChanged, this, &CaseClashFilenameDialog::onMovingChanged);
    // A failure keeps the dialog open with OK disabled, and the solver's message reaches the error
    // line through errorStringChanged.
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this,
        [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    // The dialog closes only here. The overridden accept() merely starts the solve, so
    // QDialog::accept is called directly.
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        // The solver reports done only while the folder is there (see onFolderGone).
        emit successfulRename(_folder->remotePathTrailingSlash() + _newRelativeName);
        QDialog::accept();
    });
    whenFolderGoes(this, _folder, [this] { onFolderGone(); });

    // The check starts only after every solver signal is connected, so its answer reaches the
    // slots even if it arrives at once.
    _conflictSolver.checkIfAllowedToRename();
    applyStyleSheets();
    // Sized once the style sheets apply: their paddings make the rows taller, and a size taken
    // before cut off the links under the file details.
    adjustSize();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog()
{
    delete _ui;
}

// Looks for an entry whose name matches the file's name when case is ignored, but not exactly. It
// searches the file's own directory first and its subdirectories after, and returns an empty
// string when nothing matches. A directory matches only when filePath is itself a directory.
// Example: for "docs/Report.txt", "docs/report.txt" matches, but "Report.txt" itself does not.
QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    const bool isDirectory = FileSystem::isDir(filePath);

    const auto matches = [&](const QFileInfo &entry) {
        qCDebug(lcCaseClashConflictDialog) << "visiting" << entry.filePath();
        if (entry.isDir() && !isDirectory) {
            return false;
        }
        const QString name = entry.fileName();
        return name != fileName && name.compare(fileName, Qt::CaseInsensitive) == 0;
    };

    // A clash is between names of one folder: its entries come first, the deeper ones after.
    QDirIterator siblings(info.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (siblings.hasNext()) {
        siblings.next();
        if (matches(siblings.fileInfo())) {
            return siblings.filePath();
        }
    }
    QDirIterator below(info.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (below.hasNext()) {
        below.next();
        // Entries of the top directory were already visited above and are skipped. Deeper entries
        // are compared by name only, so a match may lie in another folder than the file.
        if (below.fileInfo().path() != info.path() && matches(below.fileInfo())) {
            return below.filePath();
        }
    }
    return QString();
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    const QString modified = info.lastModified().toString(Qt::TextDate);
    // Two decimals in IEC units: 1536 bytes gives "1.50 KiB".
    const QString size = locale().formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat);
    const QString url = QUrl::fromLocalFile(filePath).toString();
    // The URL is escaped before it goes into the markup; linkText is inserted as it is.
    const QString link = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url), linkText);

    // Both panels take their icon from the extension of _localFilePath, not of filePath, so the
    // file need not exist. Without a theme icon for that type, Qt's built-in file image is used.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(_localFilePath, QMimeDatabase::MatchExtension);
    const QIcon icon = QIcon::hasThemeIcon(mime.iconName())
        ? QIcon::fromTheme(mime.iconName())
        : QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));

    qCDebug(lcCaseClashConflictDialog) << filePath << info.exists() << fileName << modified << size << url << link
                                       << mime.name();

    filenameLabel->setText(fileName);
    mtimeLabel->setText(modified);
    sizeLabel->setText(size);
    linkLabel->setText(link);
    button->setIcon(icon);
}

// The No button is hidden first. When renaming is allowed, OK and the field are enabled and the
// name is selected, so typing replaces it. Otherwise the No button is shown and OK keeps its
// earlier state.
void CaseClashFilenameDialog::onAllowedToRenameChanged()
{
    showNoButton(_ui->buttonBox, false);
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    if (_conflictSolver.allowedToRename()) {
        okButton->setEnabled(true);
        okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        _ui->filenameLineEdit->setEnabled(true);
        _ui->filenameLineEdit->selectAll();
        return;
    }
    showNoButton(_ui->buttonBox, true);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

bool CaseClashFilenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    return showLeadingOrTrailingSpacesError(staticMetaObject.className(), fileName, _ui->errorLabel, _ui->buttonBox);
}

// The blank check runs first, and its result is passed on, so the name check knows that a leading-
// or trailing-space error is already on the label.
void CaseClashFilenameDialog::validateEnteredName(const QString &text)
{
    _ui->errorLabel->clear();
    const bool blanksShown = processLeadingOrTrailingSpacesError(text);
    showEnteredNameCheck(staticMetaObject.className(), text, _currentRelativeName, blanksShown, _ui->errorLabel, _ui->buttonBox);
}

// Does not close. It only starts the solve with the trimmed name joined to the relative directory,
// so "docs/" and " report2.txt " give "docs/report2.txt". The name is kept for the
// successfulRename signal sent on done.
void CaseClashFilenameDialog::accept()
{
    _newRelativeName = _relativeDirectory + _ui->filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newRelativeName);
}

void CaseClashFilenameDialog::onFolderGone()
{
    qCInfo(lcCaseClashConflictDialog) << "the folder of" << _localFilePath << "has gone; closing";
    // A folder only taken out of the registry still lives, with its journal closed: neither
    // this dialog nor the solver may use them any more.
    _folder.clear();
    _conflictSolver.abandon();
    // The controls are disabled before rejecting, so no new rename can start on the folder.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    reject();
}

void CaseClashFilenameDialog::onMovingChanged()
{
    // A dialog closed while the server moves the file stays (hidden) until the solver has
    // handled the answer, and only then goes, if its opener wants it deleted on closing.
    if (_conflictSolver.isMoving()) {
        // The opener's setting is saved only when moving starts, and it is restored when moving
        // ends.
        _deleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_DeleteOnClose, false);
        return;
    }
    setAttribute(Qt::WA_DeleteOnClose, _deleteOnClose);
    // A dialog that is still visible keeps the attribute and goes on its next close. One already
    // closed during the move gets no further close event, so it is deleted here.
    if (_deleteOnClose && !isVisible()) {
        deleteLater();
    }
}

void CaseClashFilenameDialog::applyStyleSheets()
{
    const OstrivaTheme theme;
    setStyleSheet(QStringLiteral("QDialog {background-color: %1; color: %2;} QLabel{ %3;}")
                      .arg(theme.dialogBackgroundColor(), theme.fontColor(),
                          theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                              theme.fontColor())));
    // The name field gets its own style sheet, so the label rule above does not apply to it.
    _ui->filenameLineEdit->setStyleSheet(fileNameLineEditStyleSheet());
}

} // namespace TWC

#include "moc_caseclashfilenamedialog.cpp"
