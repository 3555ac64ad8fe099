#pragma once

#include <QDialog>

namespace TWC {

namespace Ui {
class ProxyAuthDialog;
}

// Asks for the user name and password of an HTTP proxy. The proxy handler keeps one and
// resets it before every question, so a previous answer is never shown again.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;
    void reset();

private:
    Ui::ProxyAuthDialog *_ui;
};

} // namespace TWC
