/*
 * Backs the certificate prompt with a Designer form. The browse button fills the path field from a
 * file chooser, and the getters read the path and password back for the owner. showErrorMessage
 * and reinit write or clear the form's error line and fields.
 */
#include "dialogs/addcertificatedialog.h"
#include "ui_addcertificatedialog.h"

#include <QFileDialog>

namespace TWC {

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::AddCertificateDialog)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    _ui->labelErrorCertif->clear();
}

AddCertificateDialog::~AddCertificateDialog()
{
    delete _ui;
}

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    const QUrl url = QFileDialog::getOpenFileUrl(this, tr("Select a certificate"), QUrl(),
        tr("Certificate files (*.p12 *.pfx)"));
    // A cancelled chooser gives an empty URL, and any path already in the field stays.
    if (!url.isEmpty()) {
        _ui->lineEditCertificatePath->setText(url.toLocalFile());
    }
}

QString AddCertificateDialog::certificatePath() const
{
    return _ui->lineEditCertificatePath->text();
}

QString AddCertificateDialog::certificatePassword() const
{
    return _ui->lineEditPWDCertificate->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    _ui->labelErrorCertif->setText(message);
}

void AddCertificateDialog::reinit()
{
    _ui->labelErrorCertif->clear();
    _ui->lineEditCertificatePath->clear();
    _ui->lineEditPWDCertificate->clear();
}

} // namespace TWC

#include "moc_addcertificatedialog.cpp"
