#pragma once

#include <QDialog>

namespace TWC {

namespace Ui {
class AddCertificateDialog;
}

// Asks for a PKCS#12 client certificate and its password when the server wants TLS client
// authentication. Its owner imports the bundle and reports failures back through
// showErrorMessage().
class AddCertificateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    QString certificatePath() const;
    QString certificatePassword() const;
    void showErrorMessage(const QString &message);
    // Forgets the path, the password and the error, after an import or before the next question.
    void reinit();

private Q_SLOTS:
    void on_pushButtonBrowseCertificate_clicked();

private:
    Ui::AddCertificateDialog *_ui;
};

} // namespace TWC
