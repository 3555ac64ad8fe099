/*
 * Builds and runs the wizard page where the user picks the local folder and a sync strategy before
 * the account is created. buildForm makes the form in code. initializePage proposes a free local
 * folder, asks the server for the remote folder's size, loads the big-folder limit and fills the
 * account labels. refreshStatus recomputes the folder verdict, the not-empty warning, free space
 * and the space error, and the size answers, the folder chooser and the selective-sync dialog all
 * end in it. The local folder is kept as the wizard's "localFolder" property. validatePage first
 * emits createLocalAndRemoteFolders and refuses; it passes only once foldersCreated has set
 * _created.
 */
#include "wizard/tallowinadvancedsetuppage.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "settings/selectivesyncdialog.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "webdav/davnamespaces.h"
#include "webdav/propfindjob.h"
#include "widgets/elidedlabel.h"
#include "widgets/qprogressindicator.h"
#include "wizard/tallowinwizard.h"
#include "wizard/wizardhelpers.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStorageInfo>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace TWC {

namespace {
    // One check shared by every instance of the page; when it is empty, validatePage falls back to
    // Vfs::checkAvailability.
    TallowinAdvancedSetupPage::VfsAvailabilityCheck &vfsAvailabilityCheck()
    {
        static TallowinAdvancedSetupPage::VfsAvailabilityCheck check;
        return check;
    }

    // An SVG of the theme with every opaque pixel in one colour.
    QIcon colouredIcon(const QString &file, const QColor &colour, const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QSvgRenderer(file).render(&painter);
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Source mode copies the rendered image's alpha exactly instead of blending it onto the
        // transparent pixmap.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image);
        // SourceIn paints the colour only where the image has alpha, keeping the icon's shape and
        // its antialiased edges.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        painter.end();
        return QIcon(pixmap);
    }

    bool directoryHasEntries(const QString &path)
    {
        // Stops at the first entry, so a huge folder costs as much as a small one.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return it.hasNext();
    }
}

TallowinAdvancedSetupPage::TallowinAdvancedSetupPage(TallowinWizard *wizard)
    : QWizardPage(wizard)
    , _progressIndicator(new QProgressIndicator(this))
    , _wizard(wizard)
{
    buildForm();

    // The two groups make the three strategy buttons, and separately the two resolution buttons,
    // mutually exclusive.
    auto *strategies = new QButtonGroup(this);
    strategies->addButton(_ui.rSyncEverything);
    strategies->addButton(_ui.rSelectiveSync);
    strategies->addButton(_ui.rVirtualFileSync);
    strategies->setExclusive(true);
    auto *resolution = new QButtonGroup(this);
    resolution->addButton(_ui.rKeepLocal);
    resolution->addButton(_ui.cbSyncFromScratch);
    resolution->setExclusive(true);
    _ui.rSyncEverything->setChecked(true);

    // These three come and go with the not-empty warning; keeping their size stops the page from
    // changing height each time.
    for (auto *widget : { static_cast<QWidget *>(_ui.syncModeLabel), static_cast<QWidget *>(_ui.rKeepLocal),
             static_cast<QWidget *>(_ui.cbSyncFromScratch) }) {
        auto policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }

    _filePathLabel = new ElidedLabel(this);
    _filePathLabel->setObjectName(QStringLiteral("filePathLabel"));
    _filePathLabel->setElideMode(Qt::ElideMiddle);
    _filePathLabel->setWordWrap(true);
    _filePathLabel->setAlignment(Qt::AlignCenter);
    _filePathLabel->setTextFormat(Qt::PlainText);
    _filePathLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Index 3 places the path after the free-space label and before the stretch that pushes the
    // button down.
    _ui.localColumn->insertWidget(3, _filePathLabel);
    // Account and path texts come from outside, so they are shown as plain text rather than rich
    // text.
    _ui.userNameLabel->setTextFormat(Qt::PlainText);
    _ui.serverAddressLabel->setTextFormat(Qt::PlainText);
    _ui.localFolderDescriptionLabel->setTextFormat(Qt::PlainText);

    // The big-folder question is never asked here; its values are still loaded and written.
    _ui.confCheckBoxSize->hide();
    _ui.confSpinBox->hide();
    _ui.confTraillingSizeLabel->hide();
    _ui.strategyLayout->removeItem(_ui.bigFolderRow);

    // Registers the erase choice as a wizard field, so it can be read by this name through the
    // wizard.
    registerField(QStringLiteral("TWSyncFromScratch"), _ui.cbSyncFromScratch);

    auto policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _ui.resultLayout->addWidget(_progressIndicator);
    // The indicator starts hidden, but its space stays reserved.
    hideProgress();

    _ui.topLabel->hide();
    _ui.bottomLabel->hide();
    // The top label is filled only when the theme has media for it; the bottom label is handed its
    // media without that check.
    const auto top = Theme::instance()->customMedia(Theme::tWSetupTop);
    if (!top.isNull()) {
        WizardHelpers::applyCustomMedia(top, _ui.topLabel);
    }
    WizardHelpers::applyCustomMedia(Theme::instance()->customMedia(Theme::tWSetupBottom), _ui.bottomLabel);
    WizardHelpers::applyHintColour(_filePathLabel);
    WizardHelpers::applyHintColour(_ui.lFreeSpace);
    WizardHelpers::applyHintColour(_ui.lSyncEverythingSizeLabel);
    WizardHelpers::applyHintColour(_ui.lSelectiveSyncSizeLabel);
    WizardHelpers::applyHintColour(_ui.serverAddressLabel);

    connect(_ui.pbSelectLocalFolder, &QAbstractButton::clicked, this, &TallowinAdvancedSetupPage::slotSelectFolder);
    connect(_ui.rSyncEverything, &QAbstractButton::clicked, this, &TallowinAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_ui.rSelectiveSync, &QAbstractButton::clicked, this, &TallowinAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_ui.rVirtualFileSync, &QAbstractButton::clicked, this, &TallowinAdvancedSetupPage::slotVirtualFileSyncClicked);
    // Choosing virtual files drops any selective-sync choice along with its size text.
    connect(_ui.rVirtualFileSync, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked) {
            _ui.lSelectiveSyncSizeLabel->clear();
            _blacklist.clear();
        }
    });

    _ui.pbSelectLocalFolder->setProperty("buttonStyle", 1);
    setButtonText(QWizard::FinishButton, tr("Connect"));
    // When the theme enforces virtual files, the other two strategies cannot be chosen.
    if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
        _ui.rSyncEverything->setDisabled(true);
        _ui.rSelectiveSync->setDisabled(true);
    }
    _ui.rVirtualFileSync->setText(tr("Use &virtual files instead of downloading content immediately %1").arg(tr("(experimental)")));
}

void TallowinAdvancedSetupPage::buildForm()
{
    // Helpers that create child widgets with an object name, so style sheets and lookups by name
    // can find them.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto radio = [this](const char *name, const QString &text) {
        auto *r = new QRadioButton(text, this);
        r->setObjectName(QLatin1String(name));
        return r;
    };
    _ui.mainLayout = new QVBoxLayout(this);
    _ui.resultLayout = new QHBoxLayout;
    _ui.topLabel = label("topLabel", QStringLiteral("TextLabel"));
    _ui.resultLayout->addWidget(_ui.topLabel);
    _ui.mainLayout->addLayout(_ui.resultLayout);

    _ui.headerLayout = new QHBoxLayout;
    _ui.serverColumn = new QVBoxLayout;
    _ui.arrowColumn = new QVBoxLayout;
    _ui.localColumn = new QVBoxLayout;
    _ui.lServerIcon = label("lServerIcon", tr("Avatar"));
    _ui.userNameLabel = label("userNameLabel", tr("Username"));
    _ui.serverAddressLabel = label("serverAddressLabel", tr("Server address"));
    for (auto *l : { _ui.lServerIcon, _ui.userNameLabel, _ui.serverAddressLabel }) {
        l->setAlignment(Qt::AlignHCenter);
        _ui.serverColumn->addWidget(l);
    }
    _ui.syncLogoLabel = label("syncLogoLabel", tr("Sync Logo"));
    _ui.arrowColumn->addWidget(_ui.syncLogoLabel, 0, Qt::AlignHCenter);
    _ui.lLocal = label("lLocal", tr("&Local Folder"));
    _ui.localFolderDescriptionLabel = label("localFolderDescriptionLabel", tr("Local Folder"));
    _ui.lFreeSpace = label("lFreeSpace", QStringLiteral("Free space"));
    _ui.pbSelectLocalFolder = new QPushButton(tr("Choose different folder"), this);
    _ui.pbSelectLocalFolder->setObjectName(QStringLiteral("pbSelectLocalFolder"));
    _ui.lLocal->setBuddy(_ui.pbSelectLocalFolder);
    for (auto *l : { _ui.lLocal, _ui.localFolderDescriptionLabel, _ui.lFreeSpace }) {
        l->setAlignment(Qt::AlignHCenter);
    }
    _ui.localColumn->addWidget(_ui.lLocal);
    _ui.localColumn->addWidget(_ui.localFolderDescriptionLabel);
    _ui.localColumn->addWidget(_ui.lFreeSpace);
    _ui.localColumn->addStretch();
    _ui.localColumn->addWidget(_ui.pbSelectLocalFolder);
    _ui.headerLayout->addLayout(_ui.serverColumn, 4);
    _ui.headerLayout->addLayout(_ui.arrowColumn, 1);
    _ui.headerLayout->addLayout(_ui.localColumn, 4);
    _ui.mainLayout->addLayout(_ui.headerLayout);

    _ui.wSyncStrategy = new QWidget(this);
    _ui.wSyncStrategy->setObjectName(QStringLiteral("wSyncStrategy"));
    _ui.strategyLayout = new QVBoxLayout(_ui.wSyncStrategy);
    // Each row holds the given widgets left-aligned, followed by a stretch; null slots are
    // skipped.
    auto row = [](QWidget *a, QWidget *b = nullptr, QWidget *c = nullptr) {
        auto *r = new QHBoxLayout;
        for (auto *w : { a, b, c }) {
            if (w) {
                r->addWidget(w);
            }
        }
        r->addStretch();
        return r;
    };
    _ui.rSyncEverything = radio("rSyncEverything", tr("Synchronize everything from server"));
    _ui.lSyncEverythingSizeLabel = label("lSyncEverythingSizeLabel", QStringLiteral("Size"));
    _ui.syncEverythingRow = row(_ui.rSyncEverything, _ui.lSyncEverythingSizeLabel);
    _ui.confCheckBoxSize = new QCheckBox(tr("Ask before syncing folders larger than"), this);
    _ui.confCheckBoxSize->setObjectName(QStringLiteral("confCheckBoxSize"));
    _ui.confSpinBox = new QSpinBox(this);
    _ui.confSpinBox->setObjectName(QStringLiteral("confSpinBox"));
    _ui.confSpinBox->setMaximum(999999);
    _ui.confSpinBox->setValue(99);
    _ui.confTraillingSizeLabel = label("confTraillingSizeLabel", tr("MB"));
    _ui.bigFolderRow = row(_ui.confCheckBoxSize, _ui.confSpinBox, _ui.confTraillingSizeLabel);
    _ui.rSelectiveSync = radio("rSelectiveSync", tr("Choose what to sync"));
    // Selective and virtual sync start uncheckable, so a click only runs their slot;
    // chooseStrategy makes the chosen one checkable.
    _ui.rSelectiveSync->setCheckable(false);
    _ui.lSelectiveSyncSizeLabel = label("lSelectiveSyncSizeLabel", QStringLiteral("TextLabel"));
    _ui.selectiveSyncRow = row(_ui.rSelectiveSync, _ui.lSelectiveSyncSizeLabel);
    _ui.rVirtualFileSync = radio("rVirtualFileSync", QStringLiteral("Use virtual files !PLACEHOLDER!"));
    _ui.rVirtualFileSync->setCheckable(false);
    _ui.virtualFilesRow = row(_ui.rVirtualFileSync);
    _ui.strategyLayout->addLayout(_ui.syncEverythingRow);
    _ui.strategyLayout->addLayout(_ui.bigFolderRow);
    _ui.strategyLayout->addLayout(_ui.selectiveSyncRow);
    _ui.strategyLayout->addLayout(_ui.virtualFilesRow);
    _ui.mainLayout->addWidget(_ui.wSyncStrategy);

    _ui.resolutionWidget = new QWidget(this);
    _ui.resolutionWidgetLayout = new QVBoxLayout(_ui.resolutionWidget);
    _ui.resolutionWidgetLayout->setObjectName(QStringLiteral("resolutionWidgetLayout"));
    _ui.syncModeLabel = label("syncModeLabel", QStringLiteral("Status message"));
    QFont small = _ui.syncModeLabel->font();
    small.setPointSize(9);
    _ui.syncModeLabel->setFont(small);
    _ui.syncModeLabel->setWordWrap(true);
    _ui.rKeepLocal = radio("rKeepLocal", tr("Keep local data"));
    // Keep local data is the preselected resolution for a folder that is not empty.
    _ui.rKeepLocal->setChecked(true);
    _ui.cbSyncFromScratch = radio("cbSyncFromScratch", tr("Erase local folder and start a clean sync"));
    _ui.cbSyncFromScratch->setToolTip(
        tr("<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to "
           "start a clean sync from the server.</p><p>Do not check this if the local content should be uploaded to "
           "the servers folder.</p></body></html>"));
    _ui.resolutionWidgetLayout->addWidget(_ui.syncModeLabel);
    _ui.resolutionWidgetLayout->addWidget(_ui.rKeepLocal);
    _ui.resolutionWidgetLayout->addWidget(_ui.cbSyncFromScratch);
    _ui.mainLayout->addWidget(_ui.resolutionWidget);

    _ui.errorLabel = label("errorLabel", QStringLiteral("TextLabel"));
    _ui.bottomLabel = label("bottomLabel", QStringLiteral("TextLabel"));
    _ui.mainLayout->addWidget(_ui.errorLabel);
    _ui.mainLayout->addWidget(_ui.bottomLabel);
}

void TallowinAdvancedSetupPage::setVfsAvailabilityCheck(VfsAvailabilityCheck check)
{
    vfsAvailabilityCheck() = std::move(check);
}

QString TallowinAdvancedSetupPage::localFolder() const
{
    return _wizard->property("localFolder").toString();
}

bool TallowinAdvancedSetupPage::virtualFilesChosen() const
{
    return _ui.rVirtualFileSync->isChecked();
}

bool TallowinAdvancedSetupPage::askBeforeBigFolders() const
{
    // The big-folder answer counts only with sync everything; the controls are hidden but still
    // read.
    return _ui.rSyncEverything->isChecked() && _ui.confCheckBoxSize->isChecked();
}

void TallowinAdvancedSetupPage::assignRemoteFolder(const QString &remoteFolder)
{
    // An empty argument keeps the previous remote folder.
    if (!remoteFolder.isEmpty()) {
        _remoteFolder = remoteFolder;
    }
}

bool TallowinAdvancedSetupPage::isComplete() const
{
    // Finish stays off while folders are being created and while the local folder is refused.
    return !_busy && _localFolderValid;
}

QUrl TallowinAdvancedSetupPage::serverUrlForChecks() const
{
    QUrl url(_wizard->serverUrl());
    // The unique_ptr owns and deletes what takeCredentials returns; only the user name is kept, on
    // the URL used for folder checks.
    const std::unique_ptr<AbstractCredentials> credentials(_wizard->takeCredentials());
    if (credentials) {
        url.setUserName(credentials->user());
    }
    return url;
}

void TallowinAdvancedSetupPage::initializePage()
{
    WizardHelpers::styleErrorLabel(_ui.errorLabel);

    // Virtual files are offered only when the theme allows and shows them and the platform has a
    // mode other than Off. The row is removed or restored on every visit.
    const bool offerVfs = !Theme::instance()->disableVirtualFilesSyncFolder() && Theme::instance()->showVirtualFilesOption()
        && bestAvailableVfsMode() != Vfs::Off;
    if (!offerVfs) {
        _ui.rVirtualFileSync->hide();
        _ui.strategyLayout->removeItem(_ui.virtualFilesRow);
    } else if (_ui.strategyLayout->indexOf(_ui.virtualFilesRow) < 0) {
        _ui.strategyLayout->addLayout(_ui.virtualFilesRow);
        _ui.rVirtualFileSync->show();
    }

    _busy = false;
    _ui.lSelectiveSyncSizeLabel->clear();
    _ui.lSyncEverythingSizeLabel->clear();

    const QUrl serverUrl = serverUrlForChecks();
    _checkedFolder.clear(); // the registry may have changed since the last visit
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    QString proposal;
    if (auto *folderMan = FolderMan::instance()) {
        // An override dir is looked up with ExistingPathAllowed, so an existing folder may be
        // reused; the default proposal is looked up with NewPathOnly.
        proposal = overrideLocalDir.isEmpty()
            ? folderMan->findFreePathForNewSyncFolder(localFolder(), serverUrl, FolderMan::ExistingPathPolicy::NewPathOnly)
            : folderMan->findFreePathForNewSyncFolder(overrideLocalDir, serverUrl, FolderMan::ExistingPathPolicy::ExistingPathAllowed);
    } else {
        // Without a FolderMan, the proposal is used as given.
        proposal = overrideLocalDir.isEmpty() ? localFolder() : overrideLocalDir;
    }
    _wizard->setProperty("localFolder", proposal);

    refreshStatus();

    // Deferred to the event loop, so the focus is set after initializePage has returned.
    QTimer::singleShot(0, this, [this] {
        if (auto *finish = _wizard->button(QWizard::FinishButton)) {
            finish->setFocus();
        }
    });

    // The size request runs only with a pending account; both its answer and its failure call
    // refreshStatus again.
    if (auto account = _wizard->pendingAccount()) {
        auto *job = new PropfindJob(account, _remoteFolder, this);
        job->setProperties({ DavNamespaces::tw() + ":size" });
        connect(job, &PropfindJob::result, this, &TallowinAdvancedSetupPage::slotQuotaRetrieved);
        connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
            &TallowinAdvancedSetupPage::slotQuotaRetrievedWithError);
        job->start();
    }

    // A theme that defaults to syncing nothing starts with the root blacklisted and opens the
    // selective-sync dialog once control returns to the event loop.
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        _blacklist = QStringList { QStringLiteral("/") };
        chooseStrategy(_ui.rSelectiveSync);
        QTimer::singleShot(0, this, &TallowinAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    // Loads the stored limit into the hidden controls, so validatePage can write it back.
    const auto [sizeLimited, limitMb] = ConfigFile().newBigFolderSizeLimit();
    _ui.confCheckBoxSize->setChecked(sizeLimited);
    _ui.confSpinBox->setValue(static_cast<int>(limitMb));

    if (auto account = _wizard->pendingAccount()) {
        _ui.userNameLabel->setText(account->davDisplayName());
        const QUrl url = account->url();
        if (url.isValid()) {
            QString address = url.toString();
            address.remove(0, url.scheme().size() + 3);
            _ui.serverAddressLabel->setText(address);
        }
    }
    applyStyle();

    if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton))) {
        nextButton->setDefault(true);
    }

    // With a forced server URL, the overrides are cleared once the wizard is accepted, and a
    // preset local dir accepts the wizard at once. The old connection is dropped first, so
    // repeated visits never add a second handler.
    if (Theme::instance()->forceOverrideServerUrl()) {
        QTimer::singleShot(0, this, [this] {
            disconnect(_overrideClearing);
            _overrideClearing = connect(_wizard, &QDialog::accepted, this, [] {
                ConfigFile config;
                config.setOverrideServerUrl(QString());
                config.setOverrideLocalDir(QString());
            });
            if (!ConfigFile().overrideLocalDir().isEmpty()) {
                _wizard->accept();
            }
        });
    }
}

void TallowinAdvancedSetupPage::refreshStatus()
{
    const QString local = localFolder();
    const QUrl serverUrl = serverUrlForChecks();
    QString errorText;
    if (auto *folderMan = FolderMan::instance()) {
        // The check reads the whole folder (it looks for journals); the refreshes after the
        // size answer and the dialogs ask about the same folder and reuse its verdict.
        if (local != _checkedFolder || serverUrl != _checkedServerUrl) {
            _checkedMessage = folderMan->checkPathValidityForNewFolder(local, serverUrl).second;
            _checkedFolder = local;
            _checkedServerUrl = serverUrl;
        }
        // Every refusal counts, also a folder that already syncs for this very account: adding
        // it again would remove the journal the running folder works with (the same name) and
        // sync one tree twice at once.
        _localFolderValid = _checkedMessage.isEmpty();
        errorText = _checkedMessage;
    } else {
        // Without a FolderMan, any folder is accepted.
        _localFolderValid = true;
    }

    QString syncModeText;
    // The sync-mode text and the renamed first option appear only for a remote folder other than
    // the root.
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        syncModeText = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                           .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(local)));
        _ui.rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }
    const bool nonEmpty = directoryHasEntries(local);
    if (nonEmpty) {
        // The warning is appended to any remote-folder text rather than replacing it.
        syncModeText += tr("Warning: The local folder is not empty. Pick a resolution!");
    }
    _ui.syncModeLabel->setVisible(nonEmpty);
    _ui.rKeepLocal->setVisible(nonEmpty);
    _ui.cbSyncFromScratch->setVisible(nonEmpty);
    // The resolution rows may have just appeared or vanished, so the wizard is resized to fit.
    _wizard->adjustSize();

    _filePathLabel->setText(QDir::toNativeSeparators(local));
    //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
    // A size the disk would not tell (-1) is no size to show.
    const qint64 freeSpace = availableLocalSpace();
    _ui.lFreeSpace->setText(freeSpace < 0 ? QString() : tr("%1 free space").arg(Utility::octetsToString(freeSpace)));
    _ui.syncModeLabel->setText(syncModeText);

    // Space is compared with the remote size for sync everything and with the selection estimate
    // otherwise. A space error replaces the folder error text but leaves _localFolderValid as it
    // was.
    const QString spaceError = checkLocalSpaceRequirement(_ui.rSyncEverything->isChecked() ? _remoteSize : _selectedSize);
    if (!spaceError.isEmpty()) {
        errorText = spaceError;
    }
    // This also clears _busy and hides the indicator.
    setErrorString(errorText);
    emit completeChanged();
}

qint64 TallowinAdvancedSetupPage::availableLocalSpace() const
{
    const QString local = localFolder();
    QString path = local;
    if (!QFileInfo(local).isDir()) {
        // A folder that does not exist yet is measured on the home volume when its path contains
        // the home path, and on the path as given otherwise.
        path = local.contains(QDir::homePath()) ? QDir::homePath() : local;
    }
    const QStorageInfo storage(path);
    // -1 marks a volume that QStorageInfo could not read.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString TallowinAdvancedSetupPage::checkLocalSpaceRequirement(qint64 requiredSpace) const
{
    // A strict comparison: with 10 GB free, a need of exactly 10 GB is refused.
    if (requiredSpace < availableLocalSpace()) {
        return {};
    }
    return tr("There isn't enough free space in the local folder!");
}

void TallowinAdvancedSetupPage::setErrorString(const QString &error)
{
    if (error.isEmpty()) {
        _ui.errorLabel->setVisible(false);
    } else {
        _ui.errorLabel->setVisible(true);
        _ui.errorLabel->setText(error);
    }
    // The error label may have appeared or vanished, so the wizard is resized to fit.
    _wizard->adjustSize();
    _busy = false;
    // The controller's error ends the attempt: the indicator must not spin on.
    hideProgress();
    emit completeChanged();
}

void TallowinAdvancedSetupPage::slotSelectFolder()
{
    // The dialog opens at the home folder, not at the current proposal.
    const QString dir = QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), QDir::homePath());
    if (!dir.isEmpty()) {
        refreshVirtualFilesAvailability(dir);
        _wizard->setProperty("localFolder", dir);
        refreshStatus();
        return;
    }
    // A cancelled dialog keeps the folder and only shows the space check again.
    const QString error = checkLocalSpaceRequirement(_ui.rSyncEverything->isChecked() ? _remoteSize : _selectedSize);
    _ui.errorLabel->setText(error);
    _ui.errorLabel->setVisible(!error.isEmpty());
}

void TallowinAdvancedSetupPage::refreshVirtualFilesAvailability(const QString &path)
{
    Q_UNUSED(path)
    if (!_ui.rVirtualFileSync->isVisible()) {
        return;
    }
    _ui.rVirtualFileSync->setText(tr("Use &virtual files instead of downloading content immediately %1")
                                      .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)")));
    _ui.rVirtualFileSync->setEnabled(true);
}

void TallowinAdvancedSetupPage::chooseStrategy(QRadioButton *button)
{
    // Checking goes through the button group, so the previously checked button clears. The other
    // click-only button becomes uncheckable again; rSyncEverything is never made uncheckable.
    button->setCheckable(true);
    button->setChecked(true);
    for (auto *other : { _ui.rSelectiveSync, _ui.rVirtualFileSync }) {
        if (other != button) {
            other->setCheckable(false);
        }
    }
}

void TallowinAdvancedSetupPage::slotSyncEverythingClicked()
{
    _ui.lSelectiveSyncSizeLabel->clear();
    chooseStrategy(_ui.rSyncEverything);
    _blacklist.clear();
    const QString error = checkLocalSpaceRequirement(_remoteSize);
    _ui.errorLabel->setText(error);
    _ui.errorLabel->setVisible(!error.isEmpty());
}

void TallowinAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    // Already chosen: a second click asks nothing.
    if (_ui.rVirtualFileSync->isChecked()) {
        return;
    }
    // The strategy changes only when the user agrees; until then the button stays uncheckable.
    TallowinWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        if (enable) {
            chooseStrategy(_ui.rVirtualFileSync);
        }
    });
}

void TallowinAdvancedSetupPage::slotSelectiveSyncClicked()
{
    // The dialog is deleted on close. A cancel keeps the blacklist, unless it is the lone root
    // entry of the default-nothing case, which is then replaced by the dialog's previous list.
    auto *dialog = new SelectiveSyncDialog(_wizard->pendingAccount(), _remoteFolder, _blacklist, this, {});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: %1; } QWidget { background-color: %1; }")
                              .arg(OstrivaTheme().dialogBackgroundColor()));
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        bool updated = false;
        if (result == QDialog::Accepted) {
            _blacklist = dialog->buildBlackList();
            updated = true;
        } else if (_blacklist == QStringList { QStringLiteral("/") }) {
            _blacklist = dialog->previousBlackList();
            updated = true;
        }
        if (updated) {
            const qint64 estimate = dialog->estimateSelectedSize();
            // An estimate of 0 or less is stored as -1.
            _selectedSize = estimate > 0 ? estimate : -1;
            // A non-empty blacklist means selective sync; an empty one falls back to sync
            // everything.
            if (!_blacklist.isEmpty()) {
                // The button's own signals are blocked while it is checked.
                const QSignalBlocker blocker(_ui.rSelectiveSync);
                chooseStrategy(_ui.rSelectiveSync);
                _ui.lSelectiveSyncSizeLabel->setText(
                    estimate > 0 ? QStringLiteral("(%1)").arg(Utility::octetsToString(estimate)) : QString());
            } else {
                chooseStrategy(_ui.rSyncEverything);
                _ui.lSelectiveSyncSizeLabel->clear();
            }
        }
        refreshStatus();
    });
    dialog->open();
}

void TallowinAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // A missing "size" entry converts to 0.
    _remoteSize = static_cast<qint64>(result.value(QStringLiteral("size")).toDouble());
    _ui.lSyncEverythingSizeLabel->setText(QStringLiteral("(%1)").arg(Utility::octetsToString(_remoteSize)));
    refreshStatus();
}

void TallowinAdvancedSetupPage::slotQuotaRetrievedWithError(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    _remoteSize = -1;
    _ui.lSyncEverythingSizeLabel->clear();
    refreshStatus();
}

bool TallowinAdvancedSetupPage::validatePage()
{
    // Checked before anything else, so an unsupported location stops the page before any folder is
    // made.
    if (virtualFilesChosen()) {
        const auto check = vfsAvailabilityCheck() ? vfsAvailabilityCheck()(localFolder(), bestAvailableVfsMode())
                                                  : Vfs::checkAvailability(localFolder(), bestAvailableVfsMode());
        if (!check) {
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                check.error(), QMessageBox::Ok, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
    }
    // The second pass after foldersCreated: the wizard may now advance.
    if (_created) {
        _busy = false;
        emit completeChanged();
        hideProgress();
        return true;
    }
    // setErrorString clears _busy and hides the indicator, so it must run before _busy is set and
    // the indicator shown.
    setErrorString(QString());
    _busy = true;
    showProgress();
    emit completeChanged();

    ConfigFile config;
    if (_ui.rSyncEverything->isChecked()) {
        // With sync everything, the big-folder choice is stored, with -1 when off. Other
        // strategies turn off both the limit and the external-storage confirmation.
        config.setNewBigFolderSizeLimit(_ui.confCheckBoxSize->isChecked(),
            _ui.confCheckBoxSize->isChecked() ? _ui.confSpinBox->value() : -1);
    } else {
        config.setNewBigFolderSizeLimit(false, -1);
        config.setConfirmExternalStorage(false);
    }
    emit createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    // The page stays put; validation passes only once foldersCreated has set _created.
    return false;
}

void TallowinAdvancedSetupPage::foldersCreated()
{
    _busy = false;
    // From here on, validatePage returns true without creating the folders again.
    _created = true;
    hideProgress();
    emit completeChanged();
}

void TallowinAdvancedSetupPage::showProgress()
{
    _ui.resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void TallowinAdvancedSetupPage::hideProgress()
{
    _ui.resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

void TallowinAdvancedSetupPage::slotStyleChanged()
{
    applyStyle();
}

void TallowinAdvancedSetupPage::applyStyle()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    // Applying the style also sets the wizard's size range.
    _wizard->setMinimumSize(680, 515);
    _wizard->setMaximumSize(680, 600);

    for (auto *layout : std::initializer_list<QLayout *> { _ui.mainLayout, _ui.strategyLayout, _ui.syncEverythingRow,
             _ui.virtualFilesRow, _ui.serverColumn, _ui.arrowColumn, _ui.localColumn, _ui.resolutionWidgetLayout }) {
        layout->setContentsMargins(0, 0, 0, 0);
    }
    _ui.selectiveSyncRow->setContentsMargins(0, 8, 0, 0);
    _ui.headerLayout->setContentsMargins(65, 0, 65, 0);
    _ui.strategyLayout->setSpacing(16);
    _ui.mainLayout->setSpacing(0);
    _ui.serverColumn->setSpacing(5);
    _ui.localColumn->setSpacing(5);
    _ui.arrowColumn->setSpacing(0);
    for (auto *column : { _ui.serverColumn, _ui.arrowColumn, _ui.localColumn }) {
        column->setAlignment(Qt::AlignTop);
    }
    _ui.pbSelectLocalFolder->setMinimumHeight(40);

    const OstrivaTheme theme;
    const QColor iconColour(theme.iconDarkColor());
    // The server and folder icons are rendered at 64 and shown at 32; the arrows are rendered at
    // 32.
    _ui.lServerIcon->setPixmap(colouredIcon(theme.settingsAvatarRoundIcon(), iconColour, { 64, 64 }).pixmap(32));
    _ui.lLocal->setPixmap(colouredIcon(theme.folderIcon(QStringLiteral("widget")), iconColour, { 64, 64 }).pixmap(32));
    _ui.syncLogoLabel->setPixmap(colouredIcon(theme.syncArrowsIcon(), iconColour, { 32, 32 }).pixmap(32));
    _ui.syncLogoLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    const QString normal = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    const QString description = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
        theme.descriptionFontColor());
    const QString semibold = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightSemiBold(), theme.fontColor());
    // One sheet on the page styles every radio button and check box with the normal font.
    setStyleSheet(QStringLiteral("QRadioButton {") + normal + QStringLiteral("} QCheckBox {") + normal + QStringLiteral("}"));
    _ui.userNameLabel->setStyleSheet(normal);
    _ui.localFolderDescriptionLabel->setStyleSheet(normal);
    _ui.serverAddressLabel->setStyleSheet(description);
    _filePathLabel->setStyleSheet(description);
    _ui.lFreeSpace->setStyleSheet(description);
    _ui.syncModeLabel->setStyleSheet(semibold);
}

} // namespace TWC

#include "moc_tallowinadvancedsetuppage.cpp"
