/*
 * Shows one account's download and upload limits as a radio pair and a spin box each, and writes
 * all four values back whenever any control changes. Each save stores them on the account,
 * persists the account through AccountManager and asks FolderMan to apply them to syncs already
 * running.
 */
#include "settings/networksettings.h"
#include "ui_networksettings.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

namespace TWC {

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::NetworkSettings)
    , _account(account)
{
    _ui->setupUi(this);
    setAutoFillBackground(false);

    loadLimitsFromAccount();
    // Each spin box and its label are shown only when the loaded setting is a manual limit.
    _ui->downloadSpinBox->setVisible(_ui->downloadLimitRadioButton->isChecked());
    _ui->downloadSpinBoxLabel->setVisible(_ui->downloadLimitRadioButton->isChecked());
    _ui->uploadSpinBox->setVisible(_ui->uploadLimitRadioButton->isChecked());
    _ui->uploadSpinBoxLabel->setVisible(_ui->uploadLimitRadioButton->isChecked());

    // Connected only now, so that showing the stored values stores nothing.
    for (auto *radio : { _ui->uploadLimitRadioButton, _ui->noUploadLimitRadioButton, _ui->downloadLimitRadioButton,
             _ui->noDownloadLimitRadioButton }) {
        connect(radio, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    connect(_ui->downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings()
{
    delete _ui;
}

QSize NetworkSettings::sizeHint() const
{
    // Fixed width of 720 with the layout's natural height.
    return { 720, QWidget::sizeHint().height() };
}

void NetworkSettings::loadLimitsFromAccount()
{
    // Without an account the form keeps the values from its design.
    if (!_account) {
        return;
    }
    // Any setting whose integer value is above zero counts as limited and checks the limit radio;
    // zero or below checks the no-limit one.
    const bool downloadLimited = static_cast<int>(_account->downloadLimitSetting()) > 0;
    (downloadLimited ? _ui->downloadLimitRadioButton : _ui->noDownloadLimitRadioButton)->setChecked(true);
    _ui->downloadSpinBox->setValue(static_cast<int>(_account->downloadLimit()));
    const bool uploadLimited = static_cast<int>(_account->uploadLimitSetting()) > 0;
    (uploadLimited ? _ui->uploadLimitRadioButton : _ui->noUploadLimitRadioButton)->setChecked(true);
    // The spin box clamps: a stored upload limit of 0 shows as its minimum, 1.
    _ui->uploadSpinBox->setValue(static_cast<int>(_account->uploadLimit()));
}

void NetworkSettings::saveBWLimitSettings()
{
    // Both numbers are stored even when no limit is chosen, so a value typed earlier comes back
    // when the user switches to a limit again.
    const auto downloadLimit = static_cast<unsigned int>(_ui->downloadSpinBox->value());
    const auto uploadLimit = static_cast<unsigned int>(_ui->uploadSpinBox->value());
    const auto downloadSetting = _ui->downloadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit;
    const auto uploadSetting = _ui->uploadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit;

    // Without an account nothing is stored, but running syncs are still told to apply limits.
    if (_account) {
        _account->setDownloadLimitSetting(downloadSetting);
        _account->setDownloadLimit(downloadLimit);
        _account->setUploadLimitSetting(uploadSetting);
        _account->setUploadLimit(uploadLimit);
        AccountManager::instance()->saveAccount(_account);
    }
    // FolderMan may not exist, so its instance is checked before use.
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->applyNetworkLimitsToRunningSyncs(_account);
    }
}

} // namespace TWC

#include "moc_networksettings.cpp"
