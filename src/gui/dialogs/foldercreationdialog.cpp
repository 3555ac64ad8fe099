/*
 * Asks for the name of a new folder inside a fixed destination directory and creates it there with
 * mkdir. The field starts with a free proposed name. Each edit runs nameError, which both enables
 * the OK button and shows or hides an error snackbar, and each such change resizes the dialog.
 * accept repeats the check, creates the folder, then reports success through folderCreated or
 * failure in a message box, and closes in both cases. The dialog deletes itself once closed.
 */
#include "dialogs/foldercreationdialog.h"
#include "ui_foldercreationdialog.h"

#include "theme/buttonstyle.h"
#include "config/theme.h"
#include "theme/ostrivatheme.h"

#include <QDir>
#include <QLayout>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "vantory.gui.foldercreationdialog", QtInfoMsg)

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::FolderCreationDialog)
    , _destination(destination)
{
    _ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("%1 Create new folder").arg(Theme::instance()->appNameGUI()));
    customizeStyle();
    _ui->errorSnackbar->hide();
    // Adds minimize and maximize buttons and removes the context-help button.
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::WindowMinMaxButtonsHint) & ~Qt::WindowContextHelpButtonHint);

    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);
    // The connection is made before proposing a name, so setting the proposed text already runs
    // the check and sets the OK button.
    proposeName();
    _ui->newFolderNameEdit->setFocus();
    _ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog()
{
    delete _ui;
}

bool FolderCreationDialog::isTaken(const QString &name) const
{
    // QDir::exists is true only for a directory, so only a folder of that name counts as taken
    // here.
    return QDir(_destination + QLatin1Char('/') + name).exists();
}

QString FolderCreationDialog::nameError(const QString &name) const
{
    // The name is one entry of the destination: a separator or a dot entry would make the
    // folder somewhere else, or nowhere.
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) || name.contains(QChar())) {
        return tr("A folder name cannot contain \"/\" nor be \".\" or \"..\"");
    }
    if (isTaken(name)) {
        return tr("Folder already exists");
    }
    return {};
}

void FolderCreationDialog::showNameError(const QString &error)
{
    if (!error.isEmpty()) {
        _ui->errorSnackbar->setError(error);
    }
    _ui->errorSnackbar->setVisible(!error.isEmpty());
    updateDialogSize();
}

void FolderCreationDialog::proposeName()
{
    const QString base = QObject::tr("New folder");
    if (!isTaken(base)) {
        _ui->newFolderNameEdit->setText(base);
        return;
    }
    // Example: with "New folder" and "New folder (2)" present, the field gets "New folder (3)".
    for (unsigned int number = 2; number < std::numeric_limits<unsigned int>::max(); ++number) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(number);
        if (!isTaken(candidate)) {
            _ui->newFolderNameEdit->setText(candidate);
            return;
        }
    }
}

void FolderCreationDialog::customizeStyle()
{
    // Reverses the order in which the box lays out its buttons.
    _ui->buttonBox->setLayoutDirection(Qt::RightToLeft);

    const OstrivaTheme theme;
    setAutoFillBackground(true);
    setPalette(QPalette(QColor(0, 0, 10), QColor(theme.dialogBackgroundColor())));

    _ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _ui->buttonBox->layout()->setSpacing(16);

    _ui->newFolderNameEdit->setStyleSheet(
        QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid %6; "
                       "padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; background: %7; ")
            .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.borderRadius(),
                theme.borderColor(), theme.dialogBackgroundColor()));
    updateDialogSize();
}

void FolderCreationDialog::updateDialogSize()
{
    adjustSize();
    // The width stays fixed at 626 pixels, while the height follows the content, so it grows or
    // shrinks as the snackbar appears or disappears.
    setFixedWidth(626);
    setFixedHeight(sizeHint().height());
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _ui->newFolderNameEdit->text();
    // An empty field hides the snackbar instead of showing an error.
    const QString error = name.isEmpty() ? QString() : nameError(name);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(error.isEmpty());
    showNameError(error);
}

void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    // Checked again because the destination may have changed since the last edit, for example a
    // folder of that name created elsewhere.
    if (const QString error = nameError(name); !error.isEmpty()) {
        showNameError(error);
        return;
    }

    if (QDir(_destination).mkdir(name)) {
        emit folderCreated(fullPath);
    } else {
        qCWarning(lcFolderCreationDialog) << "could not create the folder" << fullPath;
        QMessageBox::critical(this, tr("Error"), tr("Could not create a folder! Check your write permissions."),
            QMessageBox::Ok);
    }
    // Also reached after a failed mkdir, so the dialog closes once the error message is dismissed.
    QDialog::accept();
}

} // namespace TWC

#include "moc_foldercreationdialog.cpp"
