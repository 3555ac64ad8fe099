/*
 * Builds the download-error dialog from a file name and an error text. The name fills the heading
 * and the explanation, the raw text goes into a details label that starts hidden, and accepting
 * the button box closes the dialog.
 */
#include "dialogs/vfsdownloaderrordialog.h"
#include "ui_vfsdownloaderrordialog.h"

namespace TWC {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::VfsDownloadErrorDialog)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    _ui->descriptionLabel->setText(tr("Error downloading %1").arg(fileName));
    _ui->explanationLabel->setText(tr("%1 could not be downloaded.").arg(fileName));
    // The message comes from the server or the network layer: never read it as markup.
    _ui->moreDetailsLabel->setTextFormat(Qt::PlainText);
    _ui->moreDetailsLabel->setText(errorMessage);
    // Hidden at start so only the short explanation shows; the label keeps the error text until it
    // is shown.
    _ui->moreDetailsLabel->hide();
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

VfsDownloadErrorDialog::~VfsDownloadErrorDialog()
{
    delete _ui;
}

} // namespace TWC

#include "moc_vfsdownloaderrordialog.cpp"
