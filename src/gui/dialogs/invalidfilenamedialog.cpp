/*
 * Checks file names against a fixed set of characters and renames a file the system or server
 * refuses, plus name-check helpers the file-name dialogs share. The constructor works out the
 * file's path relative to its folder, locks the name field, and asks the server for rename
 * permission unless the file is new on this machine; enableRenaming then unlocks it. Each edit
 * runs the blank check and then the character check. accept chains two PROPFINDs: the new name
 * must answer 404, then the source decides between a server MOVE and a local rename. Every
 * asynchronous step first calls reportFolderGone and stops once the folder has gone.
 */
#include "dialogs/invalidfilenamedialog.h"
#include "ui_invalidfilenamedialog.h"

#include "theme/buttonstyle.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/httpstatus.h"
#include "theme/ostrivatheme.h"
#include "remotepermissions.h"
#include "webdav/davnamespaces.h"
#include "webdav/movejob.h"
#include "webdav/propfindjob.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>

#include <memory>
#include <utility>

namespace TWC {

// Messages of Info level and above are shown by default.
Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "vantory.gui.invalidfilenamedialog", QtInfoMsg)

namespace {

// The only failed answer taken to mean "no such file": it frees a new name, lets renaming go ahead
// and chooses a local rename.
constexpr int httpNotFound = 404;

// Built once on first use and shared by every check below.
const QList<QChar> &illegalCharacters()
{
    static const QList<QChar> characters{QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('?'),
        QLatin1Char('*'), QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('|')};
    return characters;
}

} // namespace

// Scans every character and keeps repeats, e.g. "a?b?c*" gives '?', '?', '*'.
QList<QChar> illegalCharactersIn(const QString &name)
{
    QList<QChar> found;
    for (const QChar character : name) {
        if (illegalCharacters().contains(character)) {
            found.append(character);
        }
    }
    return found;
}

// A character is skipped when the text built so far already holds it, e.g. '?', '?', '*' gives "?
// *".
QString illegalCharactersText(const QList<QChar> &characters)
{
    QString text;
    for (const QChar character : characters) {
        if (text.contains(character)) {
            continue;
        }
        if (!text.isEmpty()) {
            text += QLatin1Char(' ');
        }
        text += character;
    }
    return text;
}

// "report." is illegal through its final dot alone; " report " is not illegal here.
bool containsIllegalCharacters(const QString &name)
{
    return !illegalCharactersIn(name).isEmpty() || name.endsWith(QLatin1Char('.'));
}

// Only the No flag changes, so OK and any other buttons already in the box stay.
void showNoButton(QDialogButtonBox *buttons, bool shown)
{
    auto standard = buttons->standardButtons();
    if (shown) {
        standard |= QDialogButtonBox::No;
    } else {
        standard &= ~QDialogButtonBox::StandardButtons(QDialogButtonBox::No);
    }
    buttons->setStandardButtons(standard);
    // Setting the standard buttons makes new ones: the OK button needs its style again.
    if (auto *okButton = buttons->button(QDialogButtonBox::Ok)) {
        okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }
}

// Returns whether the blank message was shown. E.g. " a.txt " gets the "leading and trailing"
// text, "a.txt " the "trailing" one.
bool showLeadingOrTrailingSpacesError(const char *context, const QString &fileName, QLabel *errorLabel, QDialogButtonBox *buttons)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));

    // The No button is removed first so one offered for an earlier name does not outlive that
    // name.
    showNoButton(buttons, false);
    if (!leading && !trailing) {
        return false;
    }
    errorLabel->setText(leading && trailing ? QCoreApplication::translate(context, "Filename contains leading and trailing spaces.")
            : leading                       ? QCoreApplication::translate(context, "Filename contains leading spaces.")
                                            : QCoreApplication::translate(context, "Filename contains trailing spaces."));
    showNoButton(buttons, true);
    // The No button was just created anew, so its text is set each time.
    buttons->button(QDialogButtonBox::No)->setText(QCoreApplication::translate(context, "Use invalid name"));
    return true;
}

void showEnteredNameCheck(const char *context, const QString &text, const QString &currentName, bool blanksShown,
    QLabel *errorLabel, QDialogButtonBox *buttons)
{
    // OK is allowed only for a name that differs from `currentName` and passes
    // containsIllegalCharacters.
    const bool valid = text != currentName && !containsIllegalCharacters(text);
    // The label holds one message; a blank message shown before takes precedence.
    if (!blanksShown && !valid) {
        errorLabel->setText(QCoreApplication::translate(context, "Filename contains illegal characters: %1")
                                .arg(illegalCharactersText(illegalCharactersIn(text))));
    }

    auto *okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setEnabled(valid);
    // The style property is set again so OK keeps its primary look after its enabled state
    // changes.
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

void whenFolderGoes(QObject *context, Folder *folder, const std::function<void()> &gone)
{
    // The flag is shared by both connections, so `gone` runs at most once even if the registry
    // drops the folder and the folder is later destroyed.
    auto reported = std::make_shared<bool>(false);
    const auto once = [reported, gone] {
        if (!std::exchange(*reported, true)) {
            gone();
        }
    };
    // Destruction is always watched; the registry is watched only in the case below.
    QObject::connect(folder, &QObject::destroyed, context, once);
    auto *folderMan = FolderMan::instance();
    // Without a registry, or when the registry lists another object under this alias, only
    // destruction counts.
    if (!folderMan || folderMan->folder(folder->alias()) != folder) {
        return;
    }
    QObject::connect(folderMan, &FolderMan::folderListChanged, context,
        [folder = QPointer<Folder>(folder), once](const Folder::Map &folders) {
            if (!folder || folders.value(folder->alias()) != folder) {
                once();
            }
        });
}

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
    FileLocation fileLocation, InvalidMode invalidMode, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::InvalidFilenameDialog)
    , _account(std::move(account))
    , _folder(folder)
    , _localFilePath(filePath)
    , _fileLocation(fileLocation)
{
    // Removes the context-help button from the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QFileInfo info(_localFilePath);
    // The folder's path is cut out of the file's directory. E.g. folder "/s/" and file
    // "/s/d/a?.txt" give "d/" and the current relative name "d/a?.txt"; a file directly in "/s/"
    // gives "".
    _relativeDirectory = info.path() + QLatin1Char('/');
    _relativeDirectory.replace(_folder->path(), QString());
    // A non-empty result always ends with "/" so a file name can be appended directly.
    if (!_relativeDirectory.isEmpty() && !_relativeDirectory.endsWith(QLatin1Char('/'))) {
        _relativeDirectory += QLatin1Char('/');
    }
    _currentRelativeName = _relativeDirectory + info.fileName();

    _ui->setupUi(this);
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    okButton->setText(tr("Rename file"));
    // Plain text keeps names and server answers from being read as markup.
    _ui->descriptionLabel->setTextFormat(Qt::PlainText);
    _ui->errorLabel->setTextFormat(Qt::PlainText);

    if (invalidMode == InvalidMode::SystemInvalid) {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.")
                .arg(_currentRelativeName));
        _ui->explanationLabel->setText(
            tr("The following characters are not allowed on the system: \\ / : ? * \"  < > | leading/trailing spaces"));
    } else {
        _ui->descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.")
                .arg(_currentRelativeName));
        // Only the server's non-empty lists are shown, one line each, e.g. just characters and
        // extensions when the other two lists are empty.
        const auto &capabilities = _account->capabilities();
        const QList<QPair<QString, QStringList>> lists{
            {tr("The following characters are not allowed: %1"), capabilities.forbiddenFilenameCharacters()},
            {tr("The following basenames are not allowed: %1"), capabilities.forbiddenFilenameBasenames()},
            {tr("The following filenames are not allowed: %1"), capabilities.forbiddenFilenames()},
            {tr("The following file extensions are not allowed: %1"), capabilities.forbiddenFilenameExtensions()},
        };
        QStringList lines;
        for (const auto &[message, entries] : lists) {
            if (!entries.isEmpty()) {
                lines.append(message.arg(entries.join(QLatin1Char(' '))));
            }
        }
        _ui->explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    _ui->filenameLineEdit->setText(info.fileName());

    // Registered before any job starts, so every answer that arrives after the folder went finds
    // `_folder` cleared.
    whenFolderGoes(this, _folder, [this] { onFolderGone(); });
    // OK runs the overridden accept, which checks the server before anything closes the dialog.
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Field and OK stay locked until enableRenaming runs.
    _ui->errorLabel->setText(tr("Checking rename permissions \u2026"));
    okButton->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));

    // Connected after the field was filled, so the initial name is checked by enableRenaming
    // instead.
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::validateEnteredName);

    // A file that is new on this machine has nothing on the server to ask about.
    if (_fileLocation == FileLocation::NewLocalFile) {
        enableRenaming();
    } else {
        checkIfAllowedToRename();
    }
    applyStyleSheets();
}

InvalidFilenameDialog::~InvalidFilenameDialog()
{
    delete _ui;
}

QString InvalidFilenameDialog::serverPath(const QString &relativeName) const
{
    // cleanPath collapses the doubled slash a relative name starting with "/" would cause, e.g.
    // "/r/" + "/d/a" gives "/r/d/a".
    return QDir::cleanPath(_folder->remotePathTrailingSlash() + relativeName);
}

QString InvalidFilenameDialog::localPath(const QString &relativeName) const
{
    return QDir::cleanPath(_folder->path() + relativeName);
}

// Success and failure both go to one handler; only a failure passes the reply.
void InvalidFilenameDialog::checkIfAllowedToRename()
{
    auto *job = new PropfindJob(_account, serverPath(_currentRelativeName));
    job->setProperties({DavNamespaces::tw() + ":permissions", DavNamespaces::vy() + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { onCheckIfAllowedToRenameComplete(values); });
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        [this](QNetworkReply *reply) { onCheckIfAllowedToRenameComplete({}, reply); });
    job->start();
}

void InvalidFilenameDialog::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    if (reportFolderGone()) {
        return;
    }
    // A server that reports permissions must grant both renaming and moving.
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(
            values.value(QStringLiteral("permissions")).toString(), RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
        if (!permissions.hasPermission(RemotePermissions::Renamable) || !permissions.hasPermission(RemotePermissions::Movable)) {
            _ui->errorLabel->setText(
                tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatusOf(reply) != httpNotFound) {
        _ui->errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }
    enableRenaming();
}

void InvalidFilenameDialog::enableRenaming()
{
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(true);
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _ui->filenameLineEdit->setEnabled(true);
    // The whole name is selected so typing replaces it.
    _ui->filenameLineEdit->selectAll();
    _ui->errorLabel->clear();
    // The file's own name is checked for blanks, which may offer "Use invalid name" at once.
    processLeadingOrTrailingSpacesError(QFileInfo(_localFilePath).fileName());
}

bool InvalidFilenameDialog::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    if (!showLeadingOrTrailingSpacesError(staticMetaObject.className(), fileName, _ui->errorLabel, _ui->buttonBox)) {
        return false;
    }
    // showNoButton made a new No button, so it is connected anew each time.
    connect(_ui->buttonBox->button(QDialogButtonBox::No), &QPushButton::clicked, this, &InvalidFilenameDialog::useInvalidName);
    return true;
}

void InvalidFilenameDialog::validateEnteredName(const QString &text)
{
    // Cleared first so a message about an earlier text does not stay.
    _ui->errorLabel->clear();
    const bool blanksShown = processLeadingOrTrailingSpacesError(text);
    showEnteredNameCheck(staticMetaObject.className(), text, _currentRelativeName, blanksShown, _ui->errorLabel, _ui->buttonBox);
}

void InvalidFilenameDialog::useInvalidName()
{
    if (reportFolderGone()) {
        return;
    }
    // Only reports the path; the dialog does not close here.
    emit acceptedInvalidName(_localFilePath);
}

void InvalidFilenameDialog::accept()
{
    if (reportFolderGone()) {
        return;
    }
    // Blanks typed at either end are dropped, e.g. "d/" and " b.txt " give "d/b.txt".
    _newRelativeName = _relativeDirectory + _ui->filenameLineEdit->text().trimmed();

    auto *job = new PropfindJob(_account, serverPath(_newRelativeName));
    // Any successful answer means the new name is taken.
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this](QNetworkReply *reply) {
        if (reportFolderGone()) {
            return;
        }
        // Only the server's "not found" says the name is free; after any other failure a move
        // there could replace somebody's file, and a local rename would hide one from the sync.
        if (httpStatusOf(reply) == httpNotFound) {
            onRemoteDestinationFileDoesNotExist();
            return;
        }
        qCWarning(lcInvalidFilenameDialog) << "could not tell whether the new name is free" << httpStatusOf(reply);
        showConnectionError();
    });
    job->start();
}

void InvalidFilenameDialog::onRemoteDestinationFileAlreadyExists()
{
    if (reportFolderGone()) {
        return;
    }
    _ui->errorLabel->setText(
        tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
    // Stays disabled until the next edit, which runs validateEnteredName.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::onRemoteDestinationFileDoesNotExist()
{
    if (reportFolderGone()) {
        return;
    }
    // Asks whether the server holds the source, which decides between a MOVE and a local rename.
    auto *job = new PropfindJob(_account, serverPath(_currentRelativeName));
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteSourceFileAlreadyExists);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this](QNetworkReply *reply) {
        if (reportFolderGone()) {
            return;
        }
        // A source the server may hold is never renamed only locally: the next sync would take
        // that for a deletion of the old name and a new file.
        if (httpStatusOf(reply) == httpNotFound) {
            onRemoteSourceFileDoesNotExist();
            return;
        }
        qCWarning(lcInvalidFilenameDialog) << "could not tell whether the server holds the file" << httpStatusOf(reply);
        showConnectionError();
    });
    job->start();
}

void InvalidFilenameDialog::onRemoteSourceFileAlreadyExists()
{
    if (reportFolderGone()) {
        return;
    }
    // The destination is a full path under the account's WebDAV URL, cleaned of doubled slashes.
    const QString destination =
        QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + serverPath(_newRelativeName));
    // The new name was free a moment ago; what appeared there since is never replaced.
    auto *job = new MoveJob(_account, serverPath(_currentRelativeName), destination,
        {{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}, this);
    // The answer is handled before the count drops, so a dialog closed meanwhile is not deleted
    // before onMoveJobFinished ran.
    connect(job, &MoveJob::finishedSignal, this, [this, job] {
        onMoveJobFinished(job->reply());
        countMove(-1);
    });
    // Counted before the job starts.
    countMove(+1);
    job->start();
}

// E.g. the opener set WA_DeleteOnClose: the first move takes the count to 1, saves true and clears
// the attribute; closing now only hides; the answer takes the count to 0, restores the attribute
// and, as the dialog is hidden, schedules its deletion.
void InvalidFilenameDialog::countMove(int change)
{
    // A dialog closed while the server moves its file stays (hidden) until the answer has been
    // handled, and only then goes, if its opener wants it deleted on closing.
    const bool wasMoving = _movesOut > 0;
    _movesOut += change;
    if (!wasMoving && _movesOut > 0) {
        _deleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_DeleteOnClose, false);
    } else if (wasMoving && _movesOut == 0) {
        setAttribute(Qt::WA_DeleteOnClose, _deleteOnClose);
        if (_deleteOnClose && !isVisible()) {
            deleteLater();
        }
    }
}

void InvalidFilenameDialog::onMoveJobFinished(QNetworkReply *reply)
{
    // The server may have renamed the file; the removed folder learns nothing of it.
    if (reportFolderGone()) {
        return;
    }
    // A missing reply counts as a failure; the dialog stays open for another try.
    if (!reply || reply->error() != QNetworkReply::NoError) {
        showConnectionError();
        return;
    }
    // The base accept closes the dialog without the server checks of the override.
    QDialog::accept();
}

void InvalidFilenameDialog::onRemoteSourceFileDoesNotExist()
{
    if (reportFolderGone()) {
        return;
    }
    QString error;
    // Used only when the server does not hold the source; the message from FileSystem::rename is
    // shown on failure.
    if (FileSystem::rename(localPath(_currentRelativeName), localPath(_newRelativeName), &error)) {
        QDialog::accept();
        return;
    }
    _ui->errorLabel->setText(tr("Could not rename local file. %1").arg(error));
}

void InvalidFilenameDialog::showConnectionError()
{
    _ui->errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onFolderGone()
{
    qCInfo(lcInvalidFilenameDialog) << "the folder of" << _localFilePath << "has gone; closing";
    // A folder that was only taken out of the registry still lives: it must not be used either.
    _folder.clear();
    reportFolderGone();
    reject();
}

// Locks name and OK and returns true; every asynchronous handler calls it first so late answers
// change nothing.
bool InvalidFilenameDialog::reportFolderGone()
{
    if (_folder) {
        return false;
    }
    _ui->errorLabel->setText(tr("The folder of this file is no longer synced."));
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    return true;
}

QString fileNameLineEditStyleSheet()
{
    const OstrivaTheme theme;
    // Fills the theme's values in order into %1 to %7.
    return QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid %6; "
                          "padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; background: %7; ")
        .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.borderRadius(),
            theme.borderColor(), theme.dialogBackgroundColor());
}

void InvalidFilenameDialog::applyStyleSheets()
{
    const OstrivaTheme theme;
    // The dialog's background and the font of its labels; the name field has its own sheet.
    setStyleSheet(QStringLiteral("QDialog {background-color: %1; } QLabel{ %2 }")
                      .arg(theme.dialogBackgroundColor(),
                          theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                              theme.fontColor())));
    _ui->filenameLineEdit->setStyleSheet(fileNameLineEditStyleSheet());
}

} // namespace TWC

#include "moc_invalidfilenamedialog.cpp"
