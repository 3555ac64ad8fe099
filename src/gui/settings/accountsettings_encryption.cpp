// The account page's end-to-end encryption area. For now the page only lets encrypted
// folders back into the sync when the account's encryption becomes ready; setting up keys,
// the mnemonic and encrypting folders from the page are not offered yet.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountstate.h"
#include "encryption/clientsideencryption.h"

#include <QIcon>
#include <QStyle>

namespace TWC {

void AccountSettings::setupE2eEncryption()
{
    if (auto *e2e = _accountState->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    }
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->hide();
        return;
    }
    const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(QSize(extent, extent), QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->show();
}

void AccountSettings::slotE2eEncryptionMnemonicReady() { }
void AccountSettings::checkClientSideEncryptionState() { }
void AccountSettings::slotE2eEncryptionGenerateKeys() { }
void AccountSettings::slotE2eEncryptionInitializationFinished(bool) { }
void AccountSettings::slotEncryptFolderFinished(int) { }
void AccountSettings::slotE2eEncryptionCertificateNeedMigration() { }
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::FolderNode *) { }
void AccountSettings::displayMnemonic(const QString &) { }
void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &) { }
void AccountSettings::migrateCertificateForAccount(const AccountPtr &) { }
void AccountSettings::forgetE2eEncryption() { }
void AccountSettings::removeActionFromEncryptionMessage(const QString &) { }

} // namespace TWC
