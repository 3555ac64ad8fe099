/*
 * Builds a user-name and password prompt in code. It has a plain-text line naming the realm and
 * host, a form with both fields, and OK and Cancel wired to accept and reject. A caller runs it
 * and reads user() and password() once it is accepted.
 */
#include "dialogs/authenticationdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace TWC {

AuthenticationDialog::AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent)
    : QDialog(parent)
    , _user(new QLineEdit)
    , _password(new QLineEdit)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Authentication Required"));

    auto *lay = new QVBoxLayout(this);
    // Realm and host come from the peer: shown as they are, never as markup.
    auto *label = new QLabel(tr("Enter username and password for \"%1\" at %2.").arg(realm, domain));
    label->setTextFormat(Qt::PlainText);
    lay->addWidget(label);

    // The two line edits are made without a parent in the initialiser list; adding them here moves
    // them under the dialog, so they are deleted with it.
    auto *form = new QFormLayout;
    form->addRow(tr("&Username:"), _user);
    form->addRow(tr("&Password:"), _password);
    _password->setEchoMode(QLineEdit::Password);
    lay->addLayout(form);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

QString AuthenticationDialog::user() const
{
    return _user->text();
}

QString AuthenticationDialog::password() const
{
    return _password->text();
}

} // namespace TWC

#include "moc_authenticationdialog.cpp"
