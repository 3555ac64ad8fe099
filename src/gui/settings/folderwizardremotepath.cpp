/*
 * Runs the wizard's remote folder page: a tree of the account's server folders, filled by WebDAV
 * listings from the root and on each expand, a line edit for typing a path and a button to create
 * a folder. Listings add paths relative to the DAV root and drop what lies inside encrypted
 * folders. Typing selects a known path at once or, 500 ms after the last edit, lists that path and
 * selects it. isComplete stores the chosen path in the wizard's "targetPath" property and warns
 * when it overlaps a folder already synced for this account.
 */
#include "settings/folderwizardremotepath.h"
#include "ui_folderwizardtargetpage.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"
#include "webdav/mkcoljob.h"
#include "wizard/tallowinwizard.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidgetItem>

namespace TWC {

namespace {
    // Listings report full DAV paths; this decoded prefix is cut off to get paths relative to the
    // account.
    QString davRootPath(const AccountPtr &account)
    {
        return account->davUrl().path(QUrl::FullyDecoded);
    }

    // The root item holds "/", every other item a path without a leading slash, such as
    // "Photos/2020".
    QString itemPath(const QTreeWidgetItem *item)
    {
        return item->data(0, Qt::UserRole).toString();
    }

    QString withLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    }
}

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _ui(new Ui::FolderWizardTargetPage)
    , _account(account)
{
    _ui->setupUi(this);
    _ui->wynSnackBar->hide();
    _ui->folderTreeWidget->setSortingEnabled(true);
    _ui->folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(_ui->addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_ui->refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_ui->folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_ui->folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    connect(_ui->folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    for (auto *button : { _ui->refreshButton, _ui->addFolderButton }) {
        button->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    }
    _ui->buttonLayout->setAlignment(Qt::AlignLeft);

    // A typed path that is not yet in the tree is looked up only after 500 ms without further
    // edits.
    _lscolTimer.setInterval(500);
    _lscolTimer.setSingleShot(true);
    connect(&_lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    _ui->folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _ui->folderTreeWidget->header()->setStretchLastSection(false);
    changeStyle();
}

FolderWizardRemotePath::~FolderWizardRemotePath()
{
    delete _ui;
}

// Each entry to the page clears the message and reloads the tree from the root.
void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// An empty message hides the bar, so a call with no argument only clears it.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    _ui->wynSnackBar->setVisible(!message.isEmpty());
    if (!message.isEmpty()) {
        _ui->wynSnackBar->setWarning(message);
    }
}

void FolderWizardRemotePath::showSuccess(const QString &message) const
{
    _ui->wynSnackBar->setVisible(!message.isEmpty());
    if (!message.isEmpty()) {
        _ui->wynSnackBar->setSuccess(message);
    }
}

void FolderWizardRemotePath::showError(const QString &message) const
{
    _ui->wynSnackBar->setVisible(!message.isEmpty());
    if (!message.isEmpty()) {
        _ui->wynSnackBar->setError(message);
    }
}

// The three connections fill the tree, report errors and gather encrypted paths; the job is
// returned so a caller can replace them.
LsColJob *FolderWizardRemotePath::startFolderListing(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype"), DavNamespaces::vy() + ":is-encrypted" });
    // The page reads only the names and the encryption flag of the entries.
    job->setRecordFolderInfos(false);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Clearing the tree and the entry drops the selection, so the page stays incomplete until an item
// is chosen again.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    startFolderListing(QStringLiteral("/"));
    _ui->folderTreeWidget->clear();
    _ui->folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    startFolderListing(itemPath(item));
}

// Example: with a DAV root of "/dav/", the entry "/dav/Secret/" is stored as "Secret", matching
// the form of itemPath.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1")) {
        return;
    }
    QString relative = path.mid(davRootPath(_account).size());
    if (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    _encryptedPaths.append(relative);
}

// Example: with "Secret" encrypted, "Secret/a" is left out, while "Secret" and "Secrets/a" are
// kept.
bool FolderWizardRemotePath::isBelowEncryptedPath(const QString &path) const
{
    // The encrypted folder itself stays listed (so that nothing can be created in it), only
    // what lies inside it is left out; a sibling whose name merely begins alike stays too.
    return std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&path](const QString &encrypted) {
        const QString inside = encrypted + QLatin1Char('/');
        return path.size() > inside.size() && path.startsWith(inside);
    });
}

// The root item is made only once per tree, on the first listing after a clear. Each listed path
// is stripped of the DAV root, split at '/', freed of the empty part a trailing slash leaves, and
// inserted as a chain of items.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString webdavFolder = davRootPath(_account);
    auto *tree = _ui->folderTreeWidget;
    auto *root = tree->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(tree);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    // A listing of thousands of folders must not insert them one by one into a sorted tree:
    // they are collected, added per parent at once and sorted once.
    tree->setSortingEnabled(false);
    for (QString path : std::as_const(sortedList)) {
        path.remove(webdavFolder);
        if (isBelowEncryptedPath(path)) {
            continue;
        }
        QStringList parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        insertFolderChain(root, parts);
    }
    // New children go in with one call per parent, and both caches are cleared so the next listing
    // builds them again from the tree.
    for (auto it = _pendingChildren.cbegin(); it != _pendingChildren.cend(); ++it) {
        it.key()->addChildren(it.value());
    }
    _pendingChildren.clear();
    _childrenByName.clear();
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    root->setExpanded(true);
}

// Walks the parts downward and makes each missing level. The name map of a parent is built once
// from its existing children. A new item under a parent already in the tree waits in
// _pendingChildren; under a parent made in this walk it is added at once. Example: parts ["A",
// "B"] with no "A" under the root put A in waiting under the root and B straight under A, with
// paths "A" and "A/B".
void FolderWizardRemotePath::insertFolderChain(QTreeWidgetItem *parent, QStringList parts)
{
    while (!parts.isEmpty()) {
        const QString name = parts.takeFirst();
        const QString parentPath = itemPath(parent);
        const QString path = parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;
        auto known = _childrenByName.find(parent);
        if (known == _childrenByName.end()) {
            QHash<QString, QTreeWidgetItem *> byName;
            for (int i = parent->childCount() - 1; i >= 0; --i) {
                // Filled from the back, so the first child of a name wins, as childItemByName finds it.
                byName.insert(parent->child(i)->text(0), parent->child(i));
            }
            known = _childrenByName.insert(parent, byName);
        }
        auto *item = known->value(name);
        if (!item) {
            item = new QTreeWidgetItem;
            known->insert(name, item);
            if (parent->treeWidget()) {
                _pendingChildren[parent].append(item);
            } else {
                parent->addChild(item);
            }
            // The folder icon is made once and shared by every item.
            static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
            item->setIcon(0, folderIcon);
            item->setText(0, name);
            item->setData(0, Qt::UserRole, path);
            item->setToolTip(0, Utility::escape(path));
            // Every folder shows an expand arrow before its children are known, since expanding is
            // what starts its listing.
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        parent = item;
    }
}

// Returns the first child with that text, scanning in child order.
QTreeWidgetItem *FolderWizardRemotePath::childItemByName(QTreeWidgetItem *item, const QString &name)
{
    for (int i = 0; i < item->childCount(); ++i) {
        auto *child = item->child(i);
        if (child->text(0) == name) {
            return child;
        }
    }
    return nullptr;
}

// A leading and a trailing slash are dropped, so "" and "/" select the root; any missing step in
// the path returns false and leaves the selection as it was.
bool FolderWizardRemotePath::selectFolderPath(QString path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    auto *item = _ui->folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        const auto parts = path.split(QLatin1Char('/'));
        for (const auto &part : parts) {
            if (!item) {
                return false;
            }
            item = childItemByName(item, part);
        }
    }
    if (!item) {
        return false;
    }
    _ui->folderTreeWidget->setCurrentItem(item);
    _ui->folderTreeWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    return true;
}

// Folders that are themselves encrypted cannot take a new folder. The entry shows the path with a
// leading slash, and completeChanged lets isComplete store it as the target.
void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    if (item) {
        const QString dir = itemPath(item);
        _ui->addFolderButton->setEnabled(!_encryptedPaths.contains(dir));
        _ui->folderEntry->setText(withLeadingSlash(dir));
    }
    emit completeChanged();
}

// A typed path already in the tree is selected at once and any pending lookup is stopped.
// Otherwise the selection is cleared, making the page incomplete, and the timer restarts, so each
// edit delays the lookup by another 500 ms.
void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectFolderPath(text)) {
        _lscolTimer.stop();
        return;
    }
    _ui->folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer.start();
}

// Disconnecting every connection from the job to this page removes all three made by
// startFolderListing, which is why the error slot is connected again.
void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _ui->folderEntry->text();
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    auto *job = startFolderListing(path);
    // A lookup records no encrypted paths and selects what it finds.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

// After the listed folders are inserted, the typed path is tried again against the text as it is
// now.
void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    selectFolderPath(_ui->folderEntry->text());
}

// The parent shown is the current item's path, or "/" with no selection. open() keeps the dialog
// non-modal and connects its text result to slotCreateRemoteFolder(QString), so that slot must
// keep this signature.
void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const auto *current = _ui->folderTreeWidget->currentItem();
    const QString parent = current ? itemPath(current) : QStringLiteral("/");

    auto *dialog = new QInputDialog(this);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    // The input dialog builds its children lazily; setting the label made them.
    if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
        buttons->setLayoutDirection(Qt::RightToLeft);
        if (buttons->layout()) {
            buttons->layout()->setSpacing(16);
        }
        buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        if (auto *ok = buttons->button(QDialogButtonBox::Ok)) {
            ok->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
        }
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const OstrivaTheme theme;
    const QString font = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    dialog->setStyleSheet(QStringLiteral("QDialog { %1; background-color: %2; }").arg(font, theme.dialogBackgroundColor()));
    if (auto *edit = dialog->findChild<QLineEdit *>()) {
        edit->setStyleSheet(
            QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid %6; "
                           "padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; background: %7; ")
                .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.borderRadius(),
                    theme.borderColor(), theme.dialogBackgroundColor()));
    }
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setStyleSheet(font);
    }
    dialog->open(this, SLOT(slotCreateRemoteFolder(QString)));
}

// Example: with "Photos" selected and "New" typed the path is "Photos/New"; with the root or
// nothing selected it is "/New". A leading slash in the typed name is dropped; an empty name
// creates nothing.
void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty()) {
        return;
    }
    const auto *current = _ui->folderTreeWidget->currentItem();
    QString path = current ? itemPath(current) : QString();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    path += folder.startsWith(QLatin1Char('/')) ? folder.mid(1) : folder;

    auto *job = new MkColJob(_account, path, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// The refresh clears the entry, so the created path is written into it afterwards and then looked
// up, which selects the new folder once the listing returns.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showSuccess(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    slotRefreshFolders();
    if (auto *job = qobject_cast<MkColJob *>(sender())) {
        _ui->folderEntry->setText(job->path());
    }
    slotLsColFolderEntry();
}

// A reply the credentials still accept is reported as a failed creation; any other as failed
// authentication.
void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:" << reply->error();
    const QString appName = Theme::instance()->appNameGUI();
    if (_account->credentials() && _account->credentials()->stillValid(reply)) {
        showError(tr("Failed to create the folder on %1. Please check manually.").arg(appName));
    } else {
        showError(tr("Authentication failed accessing %1").arg(appName));
    }
}

// The job's parsed error text is used when the sender is a listing job, the reply's own text
// otherwise.
void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        // A typed path that does not exist is no error worth a message.
        showWarn();
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    // The error text may come from the server's answer; the message bar shows rich text.
    showError(tr("Failed to list a folder. Error: %1").arg(Utility::escape(job ? job->errorStringParsingBody() : reply->errorString())));
}

// Besides answering, this stores the chosen path, with a leading slash, in the wizard's
// "targetPath" property. Only folders of this account are compared, and the first overlap found
// shows its warning and stops the scan. Example: choosing "/Photos/2020" while "/Photos/" is
// synced matches the subfolder case; choosing "/Photos/" while "/Photos/2020/" is synced matches
// the last case.
bool FolderWizardRemotePath::isComplete() const
{
    const auto *item = _ui->folderTreeWidget->currentItem();
    if (!item) {
        return false;
    }
    const QString dir = withLeadingSlash(itemPath(item));
    if (auto *owner = wizard()) {
        owner->setProperty("targetPath", dir);
    }

    for (auto *folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != _account) {
            continue;
        }
        const QString curDir = folder->remotePathTrailingSlash();
        const QString localDir = folder->cleanPath();
        // Both sides are cleaned so that "/Photos" and "/Photos/" count as the same folder.
        if (QDir::cleanPath(dir) == QDir::cleanPath(curDir)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(curDir), Utility::escape(localDir)));
            break;
        }
        if (dir.startsWith(curDir)) {
            showWarn(tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(dir), Utility::escape(localDir)));
            break;
        }
        if (curDir.startsWith(dir)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(curDir), Utility::escape(localDir)));
            break;
        }
    }
    // The warning informs; it never keeps the user from going on.
    return true;
}

// Sets the page's fonts, texts and field styles from the theme, with the product name in the
// subtitle and description.
void FolderWizardRemotePath::changeStyle()
{
    const OstrivaTheme theme;
    applyPageBackground();
    const auto font = [&](const QString &size, const QString &weight, const QString &color) {
        return theme.fontStyleSheet(theme.fontFamily(), size, weight, color);
    };
    const QString appName = Theme::instance()->appNameGUI();
    _ui->title->setStyleSheet(font(theme.titleFontSize(), theme.fontWeightSemiBold(), theme.fontColor()));
    _ui->title->setText(tr("Add Folder Sync"));
    _ui->subTitle->setStyleSheet(font(theme.fontSize(), theme.fontWeightSemiBold(), theme.headingFontColor()));
    _ui->subTitle->setText(tr("Step 2 of 3: Directory in your %1").arg(appName));
    const QString normal = font(theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    _ui->description1->setStyleSheet(normal);
    _ui->description1->setText(
        tr("Please now select or create a target folder in your %1 where the content should be uploaded and synchronized.").arg(appName));
    _ui->description2->setText(tr("Both folders are permanently linked and the respective contents are automatically synchronized and updated."));
    _ui->description2->setStyleSheet(normal);
    _ui->folderEntry->setStyleSheet(
        QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px solid %6; "
                       "padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px;")
            .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.borderRadius(), theme.borderColor()));
    _ui->folderTreeWidget->setStyleSheet(QStringLiteral(" %1; background: %2; ").arg(normal, theme.dialogBackgroundColor())
        + QStringLiteral("QTreeWidget { background: %1; }").arg(theme.dialogBackgroundColor()));
    _ui->refreshButton->setText(tr("Refresh"));
    _ui->addFolderButton->setText(tr("Create folder"));
}

} // namespace TWC

#include "moc_folderwizardremotepath.cpp"
