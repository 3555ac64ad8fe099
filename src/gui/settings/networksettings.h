#pragma once

#include "account/account.h"

#include <QWidget>

namespace TWC {

namespace Ui {
    class NetworkSettings;
}

// One account's bandwidth limits, stored on the account and in the settings file the moment a
// control changes. The account page embeds it and owns it as a child.
class NetworkSettings : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

private slots:
    void saveBWLimitSettings();

private:
    void loadLimitsFromAccount();

    Ui::NetworkSettings *_ui;
    AccountPtr _account;
};

} // namespace TWC
