// The account page's end-to-end encryption area: the message panel with its action buttons,
// setting up the account's keys on this device (with the new mnemonic shown once), forgetting
// them again, the certificate migration, and making an empty top subfolder encrypted.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "encryption/clientsideencryption.h"
#include "folders/folderman.h"
#include "propagation/encryptfolderjob.h"
#include "settings/mnemonicdialog.h"
#include "utility.h"
#include "vfs.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace TWC {

namespace {
    // Returns the panel's first action whose "id" property equals the given id, or nullptr when
    // none matches.
    QAction *encryptionMessageAction(const QWidget *panel, const QString &id)
    {
        const auto actions = panel->actions();
        const auto found = std::find_if(actions.cbegin(), actions.cend(),
            [&id](const QAction *action) { return action->property("id") == QVariant(id); });
        return found == actions.cend() ? nullptr : *found;
    }

    // A box without parent that blocks until it is answered.
    QMessageBox::StandardButton askModally(const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok)
    {
        // The box lives on the stack and runs through exec(), so the caller waits for the answer
        // before going on.
        QMessageBox box;
        box.setText(text);
        box.setStandardButtons(buttons);
        // Ok becomes the default only when it is offered, so Enter accepts in the OK/Cancel case.
        // Otherwise no default is set here.
        if (buttons.testFlag(QMessageBox::Ok)) {
            box.setDefaultButton(QMessageBox::Ok);
        }
        // exec() returns the value of the clicked standard button, which is cast back to the enum.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
}

void AccountSettings::setupE2eEncryption()
{
    const auto account = _accountState->account();
    auto *e2e = account->e2e();
    // This connection is made on every call and is separate from the label update connected below.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    // Keys that are already initialised skip the set-up panel entirely.
    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }

    // The set-up panel and its button are prepared before initialize starts. That way the handler
    // below can replace the label once initialisation finishes.
    prepareEncryptionSetupMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        // Key generation is off at this point, so a non-null public key means existing keys were
        // found. The label then asks for the mnemonic instead of offering set-up.
        if (!e2e->getPublicKey().isNull()) {
            _ui->encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>"
                   "Enter the unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    // Keys that exist already are loaded; new ones are only made when the user asks for them.
    account->setE2eEncryptionKeysGenerationAllowed(false);
    // Results are handled by the initializationFinished connections made above.
    e2e->initialize(this);
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon clears the label and hides it, so no empty space is left where the icon was.
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->hide();
        return;
    }
    // The pixmap takes the style's small-icon extent in both directions.
    const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(QSize(extent, extent), QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->show();
}

QAction *AccountSettings::addActionToEncryptionMessage(const QString &text, const QString &id)
{
    // Ids are unique per panel: asking again for a known id returns the existing action and
    // ignores the new text.
    if (auto *existing = encryptionMessageAction(_ui->encryptionMessage, id)) {
        return existing;
    }
    auto *action = new QAction(text, this);
    // An empty id sets no property at all.
    if (!id.isEmpty()) {
        action->setProperty("id", id);
    }
    _ui->encryptionMessage->addAction(action);
    // Every change to the action list rebuilds all the buttons.
    updateEncryptionMessageButtons();
    return action;
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    // Only the first action with a matching id is removed; an unknown id changes nothing.
    const auto actions = _ui->encryptionMessage->actions();
    const auto found = std::find_if(actions.cbegin(), actions.cend(),
        [&actionId](const QAction *action) { return action->property("id").toString() == actionId; });
    if (found == actions.cend()) {
        return;
    }
    _ui->encryptionMessage->removeAction(*found);
    (*found)->deleteLater();
    updateEncryptionMessageButtons();
}

void AccountSettings::updateEncryptionMessageButtons()
{
    auto *layout = _ui->encryptionMessageButtonsLayout;
    // All old buttons are dropped first; the whole row is then rebuilt from the panel's current
    // actions.
    for (auto *button : std::as_const(_encryptionMessageButtons)) {
        layout->removeWidget(button);
        // Out of sight at once: it goes only with the next turn of the event loop.
        button->hide();
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    // New buttons go before the first spacer in the layout. With no spacer, a stretch is appended
    // and used instead: in an empty layout the stretch lands at 0, the first button is inserted at
    // 0, and the stretch moves to 1, so buttons stay left of it.
    int index = -1;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        layout->addStretch();
        index = layout->count() - 1;
    }

    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        auto *button = new QPushButton(_ui->encryptionMessage);
        // follow copies the action's text, icon, enabled state and visibility onto the button. It
        // runs once now and again on every changed signal, so the button tracks its action.
        const auto follow = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        follow();
        // Clicks are forwarded to the action, so the action's own connections decide what a button
        // does.
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, follow);
        layout->insertWidget(index++, button);
        // This action-to-button map is what the next rebuild walks to remove the old buttons.
        _encryptionMessageButtons.insert(action, button);
    }
}

void AccountSettings::prepareEncryptionSetupMessage()
{
    _ui->encryptionMessageLabel->setText(tr("This account supports end-to-end encryption, but it needs to be set up first."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), QSize(64, 64)));
    // The panel is left hidden after this call, even though its action and button exist.
    _ui->encryptionMessage->hide();
    auto *action = addActionToEncryptionMessage(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // Unique: a reused action must not start the set-up twice per click.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

void AccountSettings::slotE2eEncryptionMnemonicReady() { }
void AccountSettings::checkClientSideEncryptionState() { }

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const auto account = _accountState->account();
    auto *e2e = account->e2e();
    // The slot disconnects itself when it runs, so each set-up request is handled once.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotE2eEncryptionInitializationFinished,
        Qt::UniqueConnection);
    // Unlike setupE2eEncryption, this path allows new keys to be generated and turns on the
    // mnemonic question before initialising.
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const auto account = _accountState->account();
    auto *e2e = account->e2e();
    // The slot disconnects itself first, so it handles only the initialisation it started. The
    // next set-up connects it again.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (e2e->isInitialized()) {
        // On success only, the set-up button is removed. A newly generated mnemonic is shown once,
        // and the account is asked to sync its folders.
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        slotE2eEncryptionMnemonicReady();
        if (isNewMnemonicGenerated) {
            displayMnemonic(e2e->getMnemonic());
        }
        emit account->wantsFoldersSynced();
    }
    // The mnemonic question is turned off again whether or not initialisation succeeded.
    account->setAskUserForMnemonic(false);
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    // The dialog is modal; this returns only after the user closes it.
    MnemonicDialog dialog(mnemonic);
    dialog.resize(dialog.sizeHint());
    dialog.exec();
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account)
{
    QMessageBox box;
    box.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    box.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?").arg(account->davUser()));
    box.setInformativeText(
        tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted files from this device.<br>"
           "However, the encrypted files will remain on the server and all your other devices, if configured."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.adjustSize();
    // Any answer other than Ok, including closing the box, leaves the keys in place.
    if (box.exec() != QMessageBox::Ok) {
        return;
    }
    // Forgetting may report its end up to three times (once per keychain entry): the page
    // tidies up once per request.
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption,
        Qt::SingleShotConnection);
    // The first sensitiveDataForgotten signal then calls forgetE2eEncryption through the
    // connection above.
    account->e2e()->forgetSensitiveData();
}

void AccountSettings::forgetE2eEncryption()
{
    // All actions are taken off the panel and the buttons rebuilt empty. The set-up message is
    // then prepared again, which adds back only the set-up action.
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        _ui->encryptionMessage->removeAction(action);
    }
    updateEncryptionMessageButtons();
    _ui->encryptionMessageLabel->clear();
    setEncryptionMessageIcon({});
    prepareEncryptionSetupMessage();
    checkClientSideEncryptionState();
    const auto account = _accountState->account();
    // Encrypted files are removed from this device only if the keys are really gone after
    // forgetting.
    if (!account->e2e()->isInitialized()) {
        FolderMan::instance()->removeE2eFiles(account);
    }
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    // This is checked before adding, because addActionToEncryptionMessage returns the existing
    // action for a known id. Connecting only the first time keeps one migration per click.
    const bool known = encryptionMessageAction(_ui->encryptionMessage, QStringLiteral("migrate_certificate"));
    auto *action = addActionToEncryptionMessage(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    if (!known) {
        connect(action, &QAction::triggered, this, [this] { migrateCertificateForAccount(_accountState->account()); });
    }
}

void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    // Every message action is removed before migrating. The generate-keys flow then runs with
    // generation allowed and the mnemonic question on.
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        _ui->encryptionMessage->removeAction(action);
    }
    updateEncryptionMessageButtons();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

bool AccountSettings::checkSubfolderEncryptable(const FolderStatusModel::FolderNode *folderInfo)
{
    // Three checks run in order, each with its own box and a false result. The folder must have a
    // file id from a sync, encryption must be set up on this device, and the local folder must be
    // empty.
    const auto status = folderInfo->_folder->syncResult().status();
    // An empty file id means the folder has not been synced yet. The sync status picks the
    // wording: Problem or Error gets its own text, and any other status gets the wait text.
    if (folderInfo->_fileId.isEmpty()) {
        QString message = tr("Please wait for the folder to sync before trying to encrypt it.");
        if (status == SyncResult::Problem) {
            message = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has synced successfully");
        } else if (status == SyncResult::Error) {
            message = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced successfully");
        }
        askModally(message);
        return false;
    }

    auto *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        const auto answer = askModally(tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.\n"
                                          "Would you like to do this now?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        // Choosing OK starts key set-up, but the check still returns false; the user has to ask to
        // encrypt again afterwards.
        if (answer == QMessageBox::Ok) {
            slotE2eEncryptionGenerateKeys();
        }
        return false;
    }

    // Hidden files count too: whatever is in the folder would stay readable on the server.
    const QDir local(folderInfo->_folder->path() + folderInfo->_path);
    if (!local.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        askModally(tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, then encrypt it."));
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::FolderNode *folderInfo)
{
    // A null node or null folder is rejected before the checks, which dereference the folder.
    if (!folderInfo || !folderInfo->_folder || !checkSubfolderEncryptable(folderInfo)) {
        return;
    }
    auto *folder = folderInfo->_folder;
    // The file id, path and alias are copied out because the node is not used again once the box
    // is open.
    const QByteArray fileId = folderInfo->_fileId;
    const QString path = folderInfo->_path;
    const QString alias = folder->alias();

    // The folder is looked up again by its alias: it may be removed while the box is open.
    const auto encryptFolder = [this, fileId, path, alias] {
        auto *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
            QMessageBox::warning(nullptr, tr("Encryption failed"), tr("Could not encrypt folder because the folder does not exist anymore"),
                QMessageBox::Ok);
            return;
        }
        const QString withoutSlash = Utility::noTrailingSlashPath(path);
        // Both path arguments are the node path without its trailing slash, e.g. "Photos/" becomes
        // "Photos".
        auto *job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), withoutSlash, withoutSlash,
            folder->remotePath(), fileId, nullptr, {}, nullptr);
        // The job is parented to the page, so deleting the page also deletes a running job.
        job->setParent(this);
        // The folder and path travel as properties so slotEncryptFolderFinished can find the row
        // to refetch.
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };

    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box->button(QMessageBox::Cancel)->setText(tr("Do not encrypt folder"));
    box->button(QMessageBox::Ok)->setText(tr("Encrypt folder"));
    // The virtual-files warning is shown only for the WindowsCfApi mode; every other case gets the
    // general warning that encryption cannot be undone.
    if (folder->virtualFilesEnabled() && folder->vfs() && folder->vfs()->mode() == Vfs::WindowsCfApi) {
        box->setText(tr("End-to-end Encryption with Virtual Files"));
        box->setInformativeText(
            tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to implicitly "
               "download virtual files that are end-to-end encrypted. To get the best experience with virtual files and end-to-end "
               "encryption, make sure the encrypted folder is marked with \"Make always available locally\"."));
    } else {
        box->setText(tr("End-to-end Encryption"));
        box->setTextFormat(Qt::RichText);
        box->setInformativeText(
            tr("This will encrypt your folder and all files within it. These files will no longer be accessible without your encryption "
               "mnemonic key. \n<b>This process is not reversible. Are you sure you want to proceed?</b>"));
    }
    // With the page as context: a page closed while the box is open starts nothing.
    connect(box, &QDialog::accepted, this, encryptFolder);
    box->open();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    // sender() is the job only when reached through the finished connection; otherwise nothing is
    // done.
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job) {
        return;
    }
    if (!job->errorString().isEmpty()) {
        // A box that does not wait for its answer: this runs in the answer to the job's last
        // request, which must not wait inside a modal loop.
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Warning"), job->errorString(), QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    auto *folder = job->property("folder").value<Folder *>();
    const auto path = job->property("path").toString();
    // Only a folder that is still registered is looked for: a removed one's pointer is stale.
    if (FolderMan::instance()->map().values().contains(folder)) {
        const auto index = _model->indexForFolderPath(folder, path);
        if (index.isValid()) {
            // The parent row is refetched so the list reflects the newly encrypted folder.
            _model->refetch(index.parent());
        }
    }
    // deleteLater is used because this slot runs from the job's own finished signal.
    job->deleteLater();
}

} // namespace TWC
