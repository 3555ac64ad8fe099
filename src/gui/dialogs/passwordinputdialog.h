#pragma once

#include <QDialog>
#include <QString>

namespace TWC {

namespace Ui {
class PasswordInputDialog;
}

// Asks for the password of a share, with an optional description and the error of a previous
// try. The caller shows it and reads password() after it was accepted.
class PasswordInputDialog : public QDialog
{
    Q_OBJECT

public:
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);
    ~PasswordInputDialog() override;

    [[nodiscard]] QString password() const;

private:
    Ui::PasswordInputDialog *_ui;
};

} // namespace TWC
