/*
 * Runs the general settings page. Each control is filled from ConfigFile when the page is built
 * and written back by its slots. loadMiscSettings raises _currentlyLoading while it fills the
 * grouped controls, so saveMiscSettings, which rewrites all of them from the widgets at once,
 * ignores the signals the fill causes. Single switches go through storeIfChanged instead. The
 * update section offers the configured channels, asks before switching, and follows TWUpdater's
 * download state to refresh its status. customizeStyle rebuilds the style sheets and reruns
 * slotUpdateInfo, both at construction and on each dark-mode change.
 */
#include "settings/generalsettings.h"
#include "ui_generalsettings.h"

#include "settings/debugarchive.h"
#include "settings/ignorelisteditor.h"
#include "tray/tallowingui.h"
#include "updater/twupdater.h"

#include "accounts/accountmanager.h"
#include "dialogs/legalnotice.h"
#include "theme/ostrivatheme.h"
#include "widgets/guiutility.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "utility.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <memory>

namespace TWC {

namespace {

    // Channel names as the config stores them. They are compared with ConfigFile's values and are
    // never shown untranslated.
    const QString stableC = QStringLiteral("stable");
    const QString betaC = QStringLiteral("beta");
    const QString dailyC = QStringLiteral("daily");
    const QString enterpriseC = QStringLiteral("enterprise");

    // The address the translation catalogue gives for a link key.
    QUrl catalogueLink(const char *key)
    {
        // The key is source text in the "TWC::Theme" context. With no translation, translate
        // returns the key itself, so the URL would be, for example, "Help-Link".
        return QUrl(QCoreApplication::translate("TWC::Theme", key));
    }

    // Loading the page fires the switches' slots with the values just read: they write only a
    // change, so that showing the page leaves the settings file as it was.
    void storeIfChanged(bool (ConfigFile::*getter)() const, void (ConfigFile::*setter)(bool), bool value)
    {
        // Each call opens its own ConfigFile. The member pointers let one helper serve every
        // boolean switch.
        ConfigFile cfg;
        if ((cfg.*getter)() != value) {
            (cfg.*setter)(value);
        }
    }

    // The channel of a position in the channel box, whatever the box holds.
    QString channelAt(int index)
    {
        // Example: index 2 gives "daily". Index 0, and any index outside 1 to 3 (including -1 for
        // an empty box), gives "stable".
        switch (index) {
        case 1:
            return betaC;
        case 2:
            return dailyC;
        case 3:
            return enterpriseC;
        default:
            return stableC;
        }
    }

} // namespace

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::GeneralSettings)
{
    _ui->setupUi(this);

    updatePollIntervalVisibility();

    // The necessary-data box cannot be unchecked: every click checks it again.
    connect(_ui->sendNecessaryData_checkbox, &QAbstractButton::clicked, this, [this] {
        _ui->sendNecessaryData_checkbox->setChecked(true);
    });

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    _ui->chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    // The chat and quota boxes are hidden but stay connected and are still filled by
    // loadMiscSettings.
    _ui->chatNotificationsCheckBox->hide();
    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui->quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui->quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));
    _ui->quotaWarningNotificationsCheckBox->hide();
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotShowInExplorerNavigationPane);

    const auto *theme = Theme::instance();
    // With system-wide autostart the box is locked checked and no slot is connected. Otherwise the
    // slot is connected before setChecked; if that call emits toggled, slotToggleLaunchOnStartup
    // finds the state already matching and returns.
    if (Utility::hasSystemLaunchOnStartup(theme->appName())) {
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _ui->autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(theme->appName()));
    }

    _ui->infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->infoAndUpdatesLabel->setText(theme->about());
    _ui->infoAndUpdatesLabel->setOpenExternalLinks(true);

    connect(_ui->usageDocumentationButton, &QPushButton::clicked, this, [this] { openLink("Help-Link"); });

    // This runs before the saveMiscSettings connections exist, so the first fill writes nothing.
    // The loading flag guards the later reloads from accountAdded.
    loadMiscSettings();

    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->existingFolderLimitCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->stopExistingFolderNowBigSyncCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newExternalStorage, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->moveFilesToTrashCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    // The poll interval has its own slot, which also respects _currentlyLoading.
    connect(_ui->remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::slotRemotePollIntervalChanged);
    connect(_ui->sendAnonymousData_checkbox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);

    _ui->showInExplorerNavigationPaneCheckBox->setVisible(false);
    auto margins = _ui->horizontalLayout_3->contentsMargins();
    margins.setLeft(0);
    _ui->horizontalLayout_3->setContentsMargins(margins);
    _ui->monoIconsCheckBox->setVisible(theme->monoIconsAvailable());

    connect(_ui->ignoredFilesButton, &QAbstractButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QAbstractButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);
    // Each added account reloads the grouped controls, with writes held back by the loading flag.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    connect(_ui->moreInfoLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenMoreInformationLink);
    connect(_ui->legalNoticeLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenLegalNoticeLink);
    connect(_ui->openSourceLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenOpenSourceLink);
    connect(_ui->privacyLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenPrivacyLink);
    // This is the second toggled connection on the same box. saveMiscSettings writes the config
    // first, then slotToggleSendData informs the data collection.
    connect(_ui->sendAnonymousData_checkbox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleSendData);
    connect(_ui->checkUpdateLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotUpdateCheckNow);

    loadUpdateChannelsList();

    // Click hits go after the slots above, so each reports a change already made.
    const auto hit = [this](DataCollectionWrapper::TrackingElement element) {
        // Returns a slot that reports the given element when it is clicked.
        return [this, element] { _dataCollection.clicked(DataCollectionWrapper::GeneralSettings, element); };
    };
    connect(_ui->autoCheckForUpdatesCheckBox, &QAbstractButton::clicked, this, hit(DataCollectionWrapper::AutoCheckforUpdate));
    connect(_ui->autostartCheckBox, &QAbstractButton::clicked, this, hit(DataCollectionWrapper::AutoStart));
    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::clicked, this, hit(DataCollectionWrapper::ServerNotifications));
    connect(_ui->moreInfoLinkButton, &LinkButton::clicked, this, hit(DataCollectionWrapper::MoreInformation));
    connect(_ui->legalNoticeLinkButton, &LinkButton::clicked, this, hit(DataCollectionWrapper::LegalNotice));
    connect(_ui->openSourceLinkButton, &LinkButton::clicked, this, hit(DataCollectionWrapper::OpenSourceComponents));
    connect(_ui->privacyLinkButton, &LinkButton::clicked, this, hit(DataCollectionWrapper::PrivacyPolicy));
    connect(_ui->sendAnonymousData_checkbox, &QAbstractButton::clicked, this, hit(DataCollectionWrapper::ToogleSendData));

    // customizeStyle runs once now and again on each dark-mode change.
    connect(Theme::instance(), &Theme::darkModeChanged, this, &GeneralSettings::slotStyleChanged);
    customizeStyle();
}

GeneralSettings::~GeneralSettings()
{
    delete _ui;
}

QSize GeneralSettings::sizeHint() const
{
    return {720, 500};
}

void GeneralSettings::loadMiscSettings()
{
    // The rollback restores the flag's earlier value on return, so a reload started while another
    // is running does not clear it early.
    const QScopedValueRollback<bool> loading(_currentlyLoading, true);
    const ConfigFile cfg;

    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool serverNotifications = cfg.optionalServerNotifications();
    _ui->serverNotificationsCheckBox->setChecked(serverNotifications);
    // The call and quota boxes are enabled only while optional server notifications are on.
    _ui->callNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->quotaWarningNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());
    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui->moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());
    _ui->sendAnonymousData_checkbox->setChecked(cfg.sendData());

    const auto [useNewLimit, newLimit] = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(useNewLimit);
    // setValue clamps the stored limit to the spin box's range.
    _ui->newFolderLimitSpinBox->setValue(static_cast<int>(newLimit));
    _ui->existingFolderLimitCheckBox->setEnabled(_ui->newFolderLimitCheckBox->isChecked());
    // The options form a chain. The existing-folder option can be checked only when the new-folder
    // limit is on, and the stop option only when the existing-folder option is checked.
    _ui->existingFolderLimitCheckBox->setChecked(_ui->newFolderLimitCheckBox->isChecked() && cfg.notifyExistingFoldersOverLimit());
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(_ui->existingFolderLimitCheckBox->isChecked());
    _ui->stopExistingFolderNowBigSyncCheckBox->setChecked(
        _ui->existingFolderLimitCheckBox->isChecked() && cfg.stopSyncingExistingFoldersOverLimit());
}

void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading) {
        return;
    }
    ConfigFile cfg;
    const bool mono = _ui->monoIconsCheckBox->isChecked();
    const bool newLimit = _ui->newFolderLimitCheckBox->isChecked();
    // The same chain is used when saving. Example: with the new-folder limit off, both existing
    // and stop are stored as false, whatever their boxes show.
    const bool existing = newLimit && _ui->existingFolderLimitCheckBox->isChecked();
    const bool stop = existing && _ui->stopExistingFolderNowBigSyncCheckBox->isChecked();

    // The monochrome choice goes to both the running Theme and the config.
    Theme::instance()->setSystrayUseMonoIcons(mono);
    cfg.setMonoIcons(mono);
    cfg.setMoveToTrash(_ui->moveFilesToTrashCheckBox->isChecked());
    cfg.setNewBigFolderSizeLimit(newLimit, _ui->newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(existing);
    cfg.setStopSyncingExistingFoldersOverLimit(stop);
    cfg.setSendData(_ui->sendAnonymousData_checkbox->isChecked());

    // Enabled states follow the chain, so turning a link off greys out the options after it.
    _ui->existingFolderLimitCheckBox->setEnabled(newLimit);
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(existing);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto *theme = Theme::instance();
    // Does nothing when the system already matches, as with the constructor's initial setChecked.
    if (enable == Utility::hasLaunchOnStartup(theme->appName())) {
        return;
    }
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    // The state is read back, so the config records what took effect rather than what was asked.
    // On a mismatch the box is reverted under a QSignalBlocker, so the revert does not enter this
    // slot again.
    const bool actual = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(actual);
    if (actual != enable) {
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(actual);
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    // Also enables or disables the call and quota boxes that depend on this switch.
    storeIfChanged(&ConfigFile::optionalServerNotifications, &ConfigFile::setOptionalServerNotifications, enable);
    _ui->callNotificationsCheckBox->setEnabled(enable);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    storeIfChanged(&ConfigFile::showChatNotifications, &ConfigFile::setShowChatNotifications, enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    storeIfChanged(&ConfigFile::showCallNotifications, &ConfigFile::setShowCallNotifications, enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    storeIfChanged(&ConfigFile::showQuotaWarningNotifications, &ConfigFile::setShowQuotaWarningNotifications, enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool checked)
{
    storeIfChanged(&ConfigFile::showInExplorerNavigationPane, &ConfigFile::setShowInExplorerNavigationPane, checked);
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // Only one editor is open at a time. A second click raises the open one, and the editor is
    // deleted when it closes.
    if (_ignoreEditor.isNull()) {
        _ignoreEditor = new IgnoreListEditor(this);
        _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
        _ignoreEditor->open();
    } else {
        tallowinGui::raiseDialog(_ignoreEditor);
    }
}

void GeneralSettings::slotCreateDebugArchive()
{
    const auto fileLocation = QFileDialog::getSaveFileUrl(this, tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"), nullptr, QFileDialog::Options(), {});
    // Cancelling gives an empty URL, and non-local URLs are ignored as well.
    if (!fileLocation.isLocalFile() || fileLocation.toLocalFile().isEmpty()) {
        return;
    }
    const auto path = fileLocation.toLocalFile();
    // On failure this method shows no message.
    if (DebugArchive::createDebugArchive(path)) {
        QMessageBox::information(this, tr("Debug Archive Created"),
            tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(path), QMessageBox::Ok);
    }
}

void GeneralSettings::slotShowLegalNotice()
{
    // exec blocks until the notice closes, and unique_ptr then deletes it.
    auto notice = std::make_unique<LegalNotice>();
    notice->exec();
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_currentlyLoading) {
        return;
    }
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds));
}

void GeneralSettings::slotOpenMoreInformationLink()
{
    openLink("MoreInformation-Link");
}

void GeneralSettings::slotOpenLegalNoticeLink()
{
    openLink("LegalNotice-Link");
}

void GeneralSettings::slotOpenPrivacyLink()
{
    openLink("Privacy-Link");
}

void GeneralSettings::slotOpenOpenSourceLink()
{
    openLink("OpenSource-Link");
}

void GeneralSettings::openLink(const char *key)
{
    // With the page as parent: when nothing can open the address, the user is told, not only
    // the log.
    Utility::openBrowser(catalogueLink(key), this);
}

void GeneralSettings::slotToggleSendData()
{
    // Reads the box directly rather than a signal argument.
    _dataCollection.setSendingEnabled(_ui->sendAnonymousData_checkbox->isChecked());
}

void GeneralSettings::updatePollIntervalVisibility()
{
    // Whether any account's server pushes file changes; the row lies in the hidden advanced
    // group and does not follow it yet.
    const auto accounts = AccountManager::instance()->accounts();
    const bool anyPush = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
        return state && state->account() && state->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files);
    });
    Q_UNUSED(anyPush);
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    // The about text is read again each time, so its link colours follow the current background.
    auto about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about);
    _ui->infoAndUpdatesLabel->setText(about);

    const OstrivaTheme theme;
    const auto labelSheet = QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; }");
    // The page's class is named TWC--GeneralSettings because style-sheet selectors write "::" as
    // "--". All rules go into one sheet on the page, and the labels and boxes inherit them.
    setStyleSheet(QStringLiteral("TWC--GeneralSettings { background-color: %1; } QGroupBox { border: none; font-size: %2; font-weight: %3; color: %4; }")
                      .arg(theme.dialogBackgroundColor(), theme.largeFontSize(), theme.fontWeightSemiBold(), theme.fontColor())
        + QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; margin-left: %3 px; color: %4; }")
              .arg(theme.fontSize(), theme.fontWeightNormal(), theme.checkBoxMarginLeft(), theme.fontColor())
        + labelSheet.arg(theme.fontSize(), theme.fontWeightMedium(), theme.fontColor())
        + QStringLiteral("QFrame { font-size: %1; font-weight: %2; color: %3; }")
              .arg(theme.fontSize(), theme.fontWeightSemiBold(), theme.fontColor()));

    const auto titleSheet = labelSheet.arg(theme.largeFontSize(), theme.fontWeightSemiBold(), theme.fontColor());
    // Group titles override the shared QLabel rule with the large font size.
    for (auto *title : {_ui->generalGroupBoxTitle, _ui->advancedGroupBoxTitle, _ui->updateGroupBoxTitle, _ui->dataProtectionGroupBoxTitle}) {
        title->setStyleSheet(titleSheet);
    }

    // The mandatory box is checked again on every restyle.
    _ui->sendNecessaryData_checkbox->setChecked(true);
    const auto consentSheet = QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; color: %3; }")
                                  .arg(theme.fontSize(), theme.fontWeightSemiBold(), theme.headingFontColor());
    _ui->sendNecessaryData_checkbox->setStyleSheet(consentSheet);
    _ui->sendAnonymousData_checkbox->setStyleSheet(consentSheet);

    const auto indentedSheet = QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; margin-left: %4; }")
                                   .arg(theme.fontSize(), theme.fontWeightNormal(), theme.fontColor(), QStringLiteral("24"));
    _ui->necessaryDataLabel->setStyleSheet(indentedSheet);
    _ui->updateStateLabel->setStyleSheet(indentedSheet);
    _ui->anonymousDataLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3;  margin-left: %4; margin-bottom: %5; }")
            .arg(theme.fontSize(), theme.fontWeightNormal(), theme.fontColor(), QStringLiteral("24"), QStringLiteral("16")));

    // All three layouts get generalBoxLayout's margins, with the top set to 16.
    auto margins = _ui->generalBoxLayout->contentsMargins();
    margins.setTop(16);
    _ui->generalBoxLayout->setContentsMargins(margins);
    _ui->updateGroupBoxLayout->setContentsMargins(margins);
    _ui->dataProtectionBoxLayout->setContentsMargins(margins);

    // This runs after the constructor's setVisible calls, so these controls stay hidden whatever
    // monoIconsAvailable returns.
    _ui->monoIconsCheckBox->hide();
    _ui->callNotificationsCheckBox->hide();
    _ui->advancedGroupBox->hide();
    _ui->updates_frame->hide();

    // Reruns the update section so its status text gets link colours for the new background.
    slotUpdateInfo();
}

// The update section

QString GeneralSettings::updateChannelToLocalized(const QString &channel) const
{
    // Any unknown channel gives an empty string. slotUpdateInfo then falls back to the raw name.
    if (channel == stableC) {
        return tr("stable");
    }
    if (channel == betaC) {
        return tr("beta");
    }
    if (channel == dailyC) {
        return tr("daily");
    }
    if (channel == enterpriseC) {
        return tr("enterprise");
    }
    return {};
}

void GeneralSettings::loadUpdateChannelsList()
{
    const ConfigFile cfg;
    // With a valid subscription the channel controls are hidden, and neither the box nor the
    // restore button is connected.
    if (cfg.serverHasValidSubscription()) {
        _ui->updateChannel->hide();
        _ui->updateChannelLabel->hide();
        _ui->restoreUpdateChannelButton->hide();
        return;
    }

    const auto offered = cfg.validUpdateChannels();
    const auto current = cfg.currentUpdateChannel();
    // The box is refilled only when the offered list differs from the one it holds, or on the
    // first call.
    if (_currentUpdateChannelList.isEmpty() || _currentUpdateChannelList != offered) {
        _currentUpdateChannelList = offered;
        {
            // Refilling the box is no choice of the user's.
            const QSignalBlocker blocker(_ui->updateChannel);
            _ui->updateChannel->clear();
            _ui->updateChannel->addItems(offered);
            // If the current channel is not offered, indexOf gives -1 and qMax selects the first
            // entry.
            _ui->updateChannel->setCurrentIndex(qMax(0, offered.indexOf(current)));
        }
        // UniqueConnection keeps a repeated call from connecting the slot a second time.
        connect(_ui->updateChannel, &QComboBox::currentTextChanged, this, &GeneralSettings::slotUpdateChannelChanged,
            Qt::UniqueConnection);
    }

    const auto defaultChannel = cfg.defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    // Restore is enabled only when the current channel differs from the default.
    _ui->restoreUpdateChannelButton->setEnabled(current != defaultChannel);
    connect(_ui->restoreUpdateChannelButton, &QAbstractButton::clicked, this, &GeneralSettings::slotRestoreUpdateChannel,
        Qt::UniqueConnection);
}

void GeneralSettings::slotUpdateChannelChanged()
{
    // The channel comes from the box's position through channelAt, not from its text.
    const auto channel = channelAt(_ui->updateChannel->currentIndex());
    const ConfigFile cfg;
    const auto current = cfg.currentUpdateChannel();
    if (channel == current) {
        return;
    }
    // Choosing the default channel restores it at once, without the warning.
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _ui->restoreUpdateChannelButton->setEnabled(true);

    auto message = tr("The channel determines which upgrades will be offered to install:\n"
                      "- stable: contains tested versions considered reliable\n",
        "starts list of available update channels, stable is always available");
    // The message text depends on whether the enterprise channel is offered.
    if (cfg.validUpdateChannels().contains(enterpriseC)) {
        message += tr("- enterprise: contains stable versions for customers.\n"
                      "\nDowngrading versions is not possible immediately: changing from stable to enterprise means waiting for the new enterprise version.",
            "list of available update channels to enterprise users and downgrading warning");
    } else {
        message += tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                      "- daily: contains versions created daily only for testing and development\n"
                      "\nDowngrading versions is not possible immediately: changing from beta to stable means waiting for the new stable version.",
            "list of available update channels to non enterprise users and downgrading warning");
    }

    auto *box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), message, QMessageBox::NoButton, this,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The box is the connection's context, so the handler goes with the box. deleteLater defers
    // deletion until the handler returns, so clickedButton is still valid. On cancel,
    // setCurrentText re-enters slotUpdateChannelChanged, which returns at its first check because
    // the channel equals the stored one.
    connect(box, &QMessageBox::finished, box, [this, channel, current, box, acceptButton] {
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
        } else {
            _ui->updateChannel->setCurrentText(updateChannelToLocalized(current));
        }
    });
    box->open();
}

void GeneralSettings::setAndCheckNewUpdateChannel(const QString &channel)
{
    ConfigFile().setUpdateChannel(channel);
    // Only a TWUpdater gets the new URL and a fresh check. With any other updater, only the config
    // changes.
    if (auto *updater = qobject_cast<TWUpdater *>(Updater::instance())) {
        updater->setUpdateUrl(Updater::updateUrl());
        updater->checkForUpdate();
    }
}

void GeneralSettings::restoreUpdateChannel()
{
    const auto defaultChannel = ConfigFile().defaultUpdateChannel();
    // The channel is about to be the default, so there is nothing left to restore.
    _ui->restoreUpdateChannelButton->setEnabled(false);
    {
        // The box's change would come back here through slotUpdateChannelChanged and check a
        // second time.
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->setCurrentText(updateChannelToLocalized(defaultChannel));
    }
    setAndCheckNewUpdateChannel(defaultChannel);
}

void GeneralSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void GeneralSettings::slotUpdateInfo()
{
    const ConfigFile cfg;
    auto *updater = Updater::instance();
    if (cfg.skipUpdateCheck() || !updater) {
        // No check can run: the page shows no update controls at all, not a "Check Now" that
        // does nothing.
        _ui->updatesContainer->hide();
        _ui->updateGroupBox->hide();
        return;
    }
    _ui->updateGroupBox->show();

    // slotUpdateInfo runs many times, from customizeStyle and from downloadStateChanged, so each
    // connection is made unique.
    connect(_ui->updateButton, &QAbstractButton::clicked, this, &GeneralSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(_ui->autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleAutoUpdateCheck,
        Qt::UniqueConnection);
    // If this emits toggled, slotToggleAutoUpdateCheck finds the config already matching and
    // writes nothing.
    _ui->autoCheckForUpdatesCheckBox->setChecked(cfg.autoUpdateCheck());

    auto *twUpdater = qobject_cast<TWUpdater *>(updater);
    if (!twUpdater) {
        return;
    }
    // Every download-state change re-enters this method to refresh the status and the button.
    connect(twUpdater, &TWUpdater::downloadStateChanged, this, &GeneralSettings::slotUpdateInfo, Qt::UniqueConnection);

    auto status = twUpdater->statusString(TWUpdater::Html);
    if (cfg.serverHasValidSubscription()) {
        const auto current = cfg.currentUpdateChannel();
        auto name = updateChannelToLocalized(current);
        if (name.isEmpty()) {
            name = current;
        }
        status += QStringLiteral("<br/>%1").arg(tr("Connected to an enterprise system. Update channel (%1) cannot be changed.").arg(name));
    }
    Theme::replaceLinkColorStringBackgroundAware(status);

    // Links are handled by this page's own connection. The previous connection is dropped first,
    // so each refresh leaves exactly one handler.
    _ui->updateStateLabel->setOpenExternalLinks(false);
    disconnect(_updateLabelLinkConnection);
    _updateLabelLinkConnection = connect(_ui->updateStateLabel, &QLabel::linkActivated, this, [](const QString &link) {
        Utility::openBrowser(QUrl(link));
    });
    _ui->updateStateLabel->setText(status);
    _ui->updateStateLabel->show();

    // Only an update ready to install would show it, and this program installs none.
    _ui->restartButton->hide();
    // The button stays disabled while a check is running and comes back when the state changes.
    _ui->updateButton->setEnabled(twUpdater->downloadState() != TWUpdater::Checking);
}

void GeneralSettings::slotUpdateCheckNow()
{
    // A check is started only when update checks are allowed and the updater is a TWUpdater.
    auto *updater = ConfigFile().skipUpdateCheck() ? nullptr : qobject_cast<TWUpdater *>(Updater::instance());
    if (!updater) {
        return;
    }
    _ui->updateButton->setEnabled(false);
    // The label stays hidden until downloadStateChanged reruns slotUpdateInfo, which shows it
    // again.
    _ui->updateStateLabel->hide();
    updater->checkForUpdate();
}

void GeneralSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile cfg;
    const bool autoCheck = _ui->autoCheckForUpdatesCheckBox->isChecked();
    // The setting is written only when it differs from the stored value.
    if (cfg.autoUpdateCheck() != autoCheck) {
        cfg.setAutoUpdateCheck(autoCheck, QString());
    }
}

} // namespace TWC

#include "moc_generalsettings.cpp"
