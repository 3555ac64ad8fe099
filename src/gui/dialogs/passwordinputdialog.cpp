/*
 * Shows a description and an error text, each hidden when empty, above a password field whose text
 * password() returns.
 */
#include "dialogs/passwordinputdialog.h"
#include "ui_passwordinputdialog.h"

namespace TWC {

PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::PasswordInputDialog)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);

    _ui->passwordLineEditLabel->setText(description);
    // An empty description hides its label.
    _ui->passwordLineEditLabel->setVisible(!description.isEmpty());
    _ui->labelErrorMessage->setText(error);
    _ui->labelErrorMessage->setVisible(!error.isEmpty());
}

PasswordInputDialog::~PasswordInputDialog()
{
    delete _ui;
}

QString PasswordInputDialog::password() const
{
    return _ui->passwordLineEdit->text();
}

} // namespace TWC

#include "moc_passwordinputdialog.cpp"
