/*
 * Shows the server's folders below one sync folder as a checkable tree and turns the check marks
 * into a black list of excluded paths. setFolderAndBlackList stores the folder and the old list
 * and starts an LsColJob. Its listings reach slotUpdateDirectories, which builds items through
 * insertPath; expanding an item starts another listing that is merged into the same tree.
 * slotItemChanged keeps parent and child check states consistent when the user clicks.
 * buildBlackList and estimateSelectedSize walk the tree; folders never expanded fall back to the
 * old list or an unknown size.
 */
#include "settings/selectivesyncwidget.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "settings/selectivesynctreeviewitem.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcSelectiveSync, "vantory.gui.selectivesync", QtInfoMsg)

namespace {
    // Font rule from the theme's family and size with the given weight and color, shared by the
    // header label, the tree and the tree's header.
    QString fontStyleSheet(const QString &weight, const QString &color)
    {
        const OstrivaTheme theme;
        return theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), weight, color);
    }
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(QStringLiteral("/"))
{
    // A child of the tree, so it is drawn over the tree's area; reloadTree moves it below the
    // header.
    _loading = new QLabel(tr("Loading …"), _folderTree);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 2, 1, 1);

    const OstrivaTheme theme;
    const QString fontStyle = fontStyleSheet(theme.fontWeightNormal(), theme.fontColor());
    auto *header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setWordWrap(true);
    header->setStyleSheet(fontStyle + QStringLiteral("background-color: %1;").arg(theme.dialogBackgroundColor()));
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));
    _folderTree->header()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; %2 }").arg(theme.dialogBackgroundColor(), fontStyle));
    _folderTree->setStyleSheet(fontStyle);

    // Exclude patterns are loaded once here; slotUpdateDirectories uses them to drop matching
    // folders from every listing.
    ConfigFile::setupDefaultExcludeFilePaths(_excludedFiles);
    _excludedFiles.reloadExcludeFiles();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    // At least 600 by 600.
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

QString SelectiveSyncWidget::listingBase() const
{
    // The prefix that listing paths are stripped by: the account's decoded dav path passed through
    // trailingSlashPath, then the folder path and, when that isn't empty, a slash.
    QString base = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded)) + _folderPath;
    if (!_folderPath.isEmpty()) {
        base += QLatin1Char('/');
    }
    return base;
}

void SelectiveSyncWidget::setFolderAndBlackList(const QString &folderPath, const QString &rootName, const QStringList &blackList)
{
    // A leading slash is dropped, so "/Docs" and "Docs" give the same relative path for the job
    // and for listingBase.
    _folderPath = folderPath.startsWith(QLatin1Char('/')) ? folderPath.mid(1) : folderPath;
    _rootName = rootName;
    _oldBlackList = blackList;
    reloadTree();
}

void SelectiveSyncWidget::reloadTree()
{
    // Encrypted paths from a previous listing are dropped; slotGatherEncryptedPaths collects them
    // again from this one.
    _encryptedPaths.clear();
    auto *job = new LsColJob(_account, _folderPath);
    // Only this listing asks for the encryption flag; listings started by expanding an item don't.
    job->setProperties({ QByteArrayLiteral("resourcetype"), DavNamespaces::tw() + ":size", DavNamespaces::vy() + ":is-encrypted" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    // The same listing also yields the size of the files lying directly in the folder, which
    // estimateSelectedSize uses.
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();
    // Clearing deletes every item, which is why the name index in _childrenByName is never kept
    // between listings.
    _folderTree->clear();
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    // The sender is null when this is called directly; then the root gets no size and every entry
    // gets 0.
    auto *job = qobject_cast<LsColJob *>(sender());
    // While this is set, slotItemChanged ignores the check states set during insertion; the
    // rollback clears it on every return.
    QScopedValueRollback<bool> inserting(_inserting, true);
    const QString base = listingBase();

    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &path) { return _excludedFiles.isExcluded(path, base, FolderMan::instance()->ignoreHiddenFiles()); }),
        list.end());

    // An old list of just "/" means everything is excluded, so it is replaced by each listed
    // subfolder and each one shows unchecked. With base "/r/" and entries "/r/", "/r/A/" and
    // "/r/B/", the list becomes "A/" and "B/"; the entry equal to base is skipped.
    if (_oldBlackList == QStringList { QStringLiteral("/") }) {
        _oldBlackList.clear();
        for (const auto &path : std::as_const(list)) {
            const auto relative = path.mid(base.size());
            if (!relative.isEmpty()) {
                _oldBlackList.append(relative);
            }
        }
    }

    auto *root = _folderTree->topLevelItem(0);
    // With no root yet and at most one entry, there is nothing to pick.
    if (!root && list.size() <= 1) {
        _loading->setText(tr("No subfolders currently on the server."));
        _loading->resize(_loading->sizeHint());
        return;
    }
    _loading->hide();

    // The root is made once; listings from expanded items reuse it and insert below it.
    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // An empty path marks the root, and slotItemExpanded starts no listing for it.
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        // The root's size is the info stored under base itself; without a job or a size, its
        // column stays blank.
        const qint64 size = job ? job->folderInfos.value(base).size : -1;
        if (size >= 0) {
            root->setText(1, Utility::octetsToString(size));
            root->setData(1, Qt::UserRole, size);
        }
    }

    // With sorting on, the tree sorts the siblings again after every item's change; a listing of
    // thousands of folders would freeze the window for minutes. The list is sorted already, and
    // the tree sorts once when sorting is switched back on.
    const bool sorting = _folderTree->isSortingEnabled();
    _folderTree->setSortingEnabled(false);
    _folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    Utility::sortFilenames(list);
    for (QString path : std::as_const(list)) {
        // Sizes are keyed by the full server path, so they are looked up before base is stripped.
        // A folder missing from the infos gets -1 and an empty size column.
        const qint64 size = job ? job->folderInfos.value(path, ExtraFolderInfo { {}, -1 }).size : 0;
        path.remove(0, base.size());
        // Folders strictly below an encrypted one are skipped, but the encrypted folder itself
        // still shows. With "Secret/" collected, "Secret/Sub/" is skipped, while the length check
        // keeps "Secret/".
        const bool belowEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&](const QString &encrypted) { return path.size() > encrypted.size() && path.startsWith(encrypted); });
        if (belowEncrypted) {
            continue;
        }
        auto paths = path.split(QLatin1Char('/'));
        // "A/B/" splits into A, B and an empty name, which is dropped; an empty path, such as the
        // listed folder itself, is skipped below.
        if (!paths.isEmpty() && paths.last().isEmpty()) {
            paths.removeLast();
        }
        if (paths.isEmpty()) {
            continue;
        }
        // The trailing slash gives the form that black-list entries use, such as "A/B/".
        if (!path.endsWith(QLatin1Char('/'))) {
            path.append(QLatin1Char('/'));
        }
        insertPath(root, paths, path, size);
    }
    _childrenByName.clear();
    // Sorting is restored only after the whole batch, so the tree sorts once.
    _folderTree->setSortingEnabled(sorting);

    // Any child not fully checked makes the root partial.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
}

// Walks one level per name in pathTrail, creating missing items. When the trail is used up, parent
// is the deepest item and gets the path without its slash as tooltip and data. For "A/B/" it finds
// or makes A under the root, then B under A, and stores "A/B" on B.
void SelectiveSyncWidget::insertPath(QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        parent->setToolTip(0, path);
        parent->setData(0, Qt::UserRole, path);
        return;
    }
    // A name index per parent: looking each name up among its siblings one by one made a
    // listing quadratic in the number of folders.
    auto children = _childrenByName.find(parent);
    // The index is filled lazily from the existing children, so items made by an earlier listing
    // are found instead of duplicated.
    if (children == _childrenByName.end()) {
        children = _childrenByName.insert(parent, {});
        for (int i = 0; i < parent->childCount(); ++i) {
            children->insert(parent->child(i)->text(0), parent->child(i));
        }
    }
    auto *item = children->value(pathTrail.first());
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        children->insert(pathTrail.first(), item);
        // A new child under a checked or partial parent starts checked. An old entry equal to its
        // path, or "/", unchecks it; an entry that only begins with its path marks it partial.
        // With the old list "A/B/", "A/" becomes partial and "A/B/" unchecked.
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const auto &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path)) {
                    item->setCheckState(0, Qt::PartiallyChecked);
                }
            }
        } else if (parent->checkState(0) == Qt::Unchecked) {
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, _folderIcon);
        item->setText(0, pathTrail.first());
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // The expand arrow shows on every folder, since its subfolders are unknown until it is
        // expanded.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    insertPath(item, pathTrail, path, size);
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    // Sums every entry of the job's infos whose key isn't among the listed subfolders. It is reset
    // on each reload listing, the only listing connected here.
    _rootFilesSize = 0;
    for (auto it = job->folderInfos.cbegin(); it != job->folderInfos.cend(); ++it) {
        if (!subfolders.contains(it.key(), Qt::CaseSensitive)) {
            _rootFilesSize += it->size;
        }
    }
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    // Only the value "1" counts. The path is made relative with a trailing slash, so "/r/Secret"
    // under base "/r/" becomes "Secret/", the form slotUpdateDirectories compares against.
    if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        _encryptedPaths.append(path.mid(listingBase().size()) + QLatin1Char('/'));
    }
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    // The root carries an empty path and starts no listing.
    if (dir.isEmpty()) {
        return;
    }
    const QString prefix = _folderPath.isEmpty() ? QString() : _folderPath + QLatin1Char('/');
    // Item paths are relative to the sync folder, so the folder path is put in front: "Docs" and
    // "A/B" list "Docs/A/B". Each expansion lists again, and items that already exist are found by
    // name rather than added twice.
    auto *job = new LsColJob(_account, prefix + dir);
    job->setProperties({ QByteArrayLiteral("resourcetype"), DavNamespaces::tw() + ":size" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    // Changes made during insertion and changes to the size column are ignored. Each setCheckState
    // below emits itemChanged again, so one click spreads up and down the tree through nested
    // calls of this slot.
    if (column != 0 || _inserting) {
        return;
    }
    // A checked item checks all its children. Its parent becomes checked if every sibling is
    // checked, otherwise partial if it was unchecked.
    if (item->checkState(0) == Qt::Checked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked) {
                parent->setCheckState(0, Qt::Checked);
            } else if (parent->checkState(0) == Qt::Unchecked) {
                parent->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked) {
                item->child(i)->setCheckState(0, Qt::Checked);
            }
        }
    }
    // An unchecked item unchecks its children and makes a checked parent partial.
    if (item->checkState(0) == Qt::Unchecked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked) {
                item->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        // The top item can never be unchecked: nothing selected is every folder unchecked.
        if (!parent) {
            item->setCheckState(0, Qt::PartiallyChecked);
        }
    }
    // Partial spreads upward until it reaches an ancestor that is already partial.
    if (item->checkState(0) == Qt::PartiallyChecked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        _loading->setText(tr("No subfolders currently on the server."));
    } else {
        _loading->setText(tr("An error occurred while loading the list of sub folders."));
    }
    _loading->resize(_loading->sizeHint());
}

QStringList SelectiveSyncWidget::buildBlackList(QTreeWidgetItem *root) const
{
    // Null means start from the top item; an empty tree gives an empty list.
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return {};
    }
    // An unchecked folder is excluded as a whole, as its path plus a slash, and its children are
    // not visited. A checked one excludes nothing, and a partial one takes its children's lists. A
    // partial root with A checked and B unchecked gives "B/".
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return { root->data(0, Qt::UserRole).toString() + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i) {
            result += buildBlackList(root->child(i));
        }
        return result;
    }
    // Never expanded: only the old entries below this folder stay. The folder's own path ends
    // in "/", so a sibling that merely shares the prefix ("Photo" and "Photos/…") is not
    // carried into its list.
    const QString path = root->data(0, Qt::UserRole).toString() + QLatin1Char('/');
    for (const auto &entry : _oldBlackList) {
        if (entry.startsWith(path)) {
            result.append(entry);
        }
    }
    return result;
}

qint64 SelectiveSyncWidget::estimateSelectedSize(QTreeWidgetItem *root) const
{
    // Null means start from the top item; an empty tree gives -1, an unknown size.
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return -1;
    }
    // Unchecked counts 0, and checked counts its stored bytes, which are 0 when none were stored.
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }
    // A partial folder that was never expanded has an unknown part, so the total is -1; any
    // child's -1 also makes the whole result -1.
    if (!root->childCount()) {
        return -1;
    }
    qint64 result = 0;
    // The top item adds the files lying directly in the folder. With those at 100 bytes, child A
    // checked at 500 and B unchecked, the estimate is 600.
    if (root == _folderTree->topLevelItem(0)) {
        result = _rootFilesSize;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        const auto value = estimateSelectedSize(root->child(i));
        if (value < 0) {
            return value;
        }
        result += value;
    }
    return result;
}

} // namespace TWC

#include "moc_selectivesyncwidget.cpp"
