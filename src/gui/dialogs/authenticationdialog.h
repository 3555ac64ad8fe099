#pragma once

#include <QDialog>

class QLineEdit;

namespace TWC {

// A plain user-name and password prompt for a realm on a host.
class AuthenticationDialog : public QDialog
{
    Q_OBJECT

public:
    AuthenticationDialog(const QString &realm, const QString &domain, QWidget *parent = nullptr);

    QString user() const;
    QString password() const;

private:
    QLineEdit *_user;
    QLineEdit *_password;
};

} // namespace TWC
