/*
 * Reads a proxy's user name and password from a form. reset clears both fields and puts the focus
 * on the user name, so a previous answer is not shown again.
 */
#include "dialogs/proxyauthdialog.h"
#include "ui_proxyauthdialog.h"

namespace TWC {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::ProxyAuthDialog)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
}

ProxyAuthDialog::~ProxyAuthDialog()
{
    delete _ui;
}

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _ui->proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _ui->usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _ui->passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    // Focus first, so typing starts in the user name field.
    _ui->usernameEdit->setFocus(Qt::OtherFocusReason);
    _ui->usernameEdit->clear();
    _ui->passwordEdit->clear();
}

} // namespace TWC

#include "moc_proxyauthdialog.cpp"
