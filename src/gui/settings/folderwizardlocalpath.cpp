/*
 * Runs the wizard's first page: the local folder is typed or picked in a chooser that opens by
 * itself on the page's first showing. isComplete checks the path against the allowed paths and
 * against the folder manager for this account's server URL with its user name, and shows the
 * result in the message bar as a side effect. Cancelling that first chooser before any folder was
 * chosen emits initialFolderSelectionCanceled, which the wizard uses to close.
 */
#include "settings/folderwizardlocalpath.h"
#include "ui_folderwizardsourcepage.h"

#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "folders/syncfolderhooks.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>

namespace TWC {

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _ui(new Ui::FolderWizardSourcePage)
    , _account(account)
{
    _ui->setupUi(this);
    // The trailing "*" makes the field mandatory, so QWizard keeps Next disabled while the line
    // edit is empty.
    registerField(QStringLiteral("sourceFolder*"), _ui->localFolderLineEdit);
    connect(_ui->localFolderChooseBtn, &QAbstractButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _ui->localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _ui->localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));

    _ui->wynSnackBar->setWordWrap(true);
    _ui->wynSnackBar->hide();
    _ui->localFolderChooseBtn->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    changeStyle();
}

FolderWizardLocalPath::~FolderWizardLocalPath()
{
    delete _ui;
}

void FolderWizardLocalPath::initializePage()
{
    _ui->wynSnackBar->hide();
    if (_firstSelection) {
        // Queued so the chooser opens after the page is shown; once a folder has been chosen it no
        // longer opens by itself.
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    }
}

void FolderWizardLocalPath::cleanupPage()
{
    _ui->wynSnackBar->hide();
}

// QWizard calls this whenever completeChanged is emitted, so each call also updates the message
// bar.
bool FolderWizardLocalPath::isComplete() const
{
    // The URL carries the user name so that the check can tell apart accounts on the same server.
    QUrl serverUrl = _account->url();
    if (const auto *creds = _account->credentials()) {
        serverUrl.setUserName(creds->user(), QUrl::DecodedMode);
    }
    const QString path = _ui->localFolderLineEdit->text();
    if (!isSyncFolderPathAllowed(path)) {
        _ui->wynSnackBar->setError(syncFolderPathNotAllowedMessage(path));
        _ui->wynSnackBar->show();
        return false;
    }
    const auto check = FolderMan::instance()->checkPathValidityForNewFolder(QDir::fromNativeSeparators(path), serverUrl);
    // An empty second member of the result means no objection, so the page is complete.
    if (check.second.isEmpty()) {
        _ui->wynSnackBar->hide();
        _ui->wynSnackBar->clearMessage();
        return true;
    }
    _ui->wynSnackBar->setWarning(formatWarningList({ check.second }));
    _ui->wynSnackBar->show();
    return false;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    // Read before the dialog opens, because choosing a folder clears _firstSelection.
    const bool firstSelection = _firstSelection;
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select the source folder"),
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) {
        _ui->localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        _firstSelection = false;
    } else if (firstSelection) {
        // Only a cancel of the first chooser closes the wizard; later cancels keep the current
        // text.
        emit initialFolderSelectionCanceled();
    }
    // A chosen path that is not allowed gets the error at once; isComplete, reached through
    // completeChanged, shows it as well.
    if (!dir.isEmpty() && !isSyncFolderPathAllowed(_ui->localFolderLineEdit->text())) {
        _ui->wynSnackBar->setError(syncFolderPathNotAllowedMessage(_ui->localFolderLineEdit->text()));
        _ui->wynSnackBar->show();
    }
    emit completeChanged();
}

// Sets the fonts and texts of the page's labels, line edit and button from the theme.
void FolderWizardLocalPath::changeStyle()
{
    const OstrivaTheme theme;
    applyPageBackground();
    const auto font = [&](const QString &size, const QString &weight, const QString &color) {
        return theme.fontStyleSheet(theme.fontFamily(), size, weight, color);
    };
    _ui->title->setStyleSheet(font(theme.titleFontSize(), theme.fontWeightSemiBold(), theme.fontColor()));
    _ui->title->setText(tr("Add Folder Sync"));
    _ui->subTitle->setStyleSheet(font(theme.fontSize(), theme.fontWeightSemiBold(), theme.headingFontColor()));
    _ui->subTitle->setText(tr("Step 1 of 3: Select local folder"));
    _ui->description->setStyleSheet(font(theme.fontSize(), theme.fontWeightNormal(), theme.fontColor()));
    _ui->description->setText(tr("Select a folder on your hard drive that should be permanently connected to your %1. All files and "
                                 "subfolders are automatically uploaded and synchronized")
                                  .arg(Theme::instance()->appNameGUI()));
    _ui->localFolderLineEdit->setStyleSheet(
        QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid %6; "
                       "padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; background: %7; ")
            .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.borderRadius(),
                theme.borderColor(), theme.dialogBackgroundColor()));
    _ui->localFolderChooseBtn->setText(tr("Choose"));
}

} // namespace TWC

#include "moc_folderwizardlocalpath.cpp"
