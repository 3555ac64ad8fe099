// The account page's folder and subfolder menus, clicks on folder rows, and the dialogs the
// menus open: a directory's ignore patterns and a new local folder.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "dialogs/foldercreationdialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/ignorelisttablewidget.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "vfs.h"
#include "widgets/guiutility.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace TWC {

void AccountSettings::applyMenuStyle(QWidget *menu)
{
    const OstrivaTheme theme;
    // Frameless, shadowless and translucent, so only the style sheet's rounded, bordered
    // background is seen. Each menu and submenu gets this separately.
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    // The arguments fill %1 to %10 by number, not by where the placeholders appear in the text. So
    // the seventh argument, the border radius, goes wherever %7 is.
    menu->setStyleSheet(QStringLiteral("QMenu {background-color: %1; border: 1px solid %2; padding: 15px; border-radius: %7; "
                                       "font-family: %8; font-size: %9; font-weight: %10; }"
                                       "QMenu::item  {background-color: transparent;padding: 16px 18px; color: %3; border-radius: 8px; }"
                                       "QMenu::item:selected  {background-color: %5; color: %3; border-radius: 8px; }"
                                       "QMenu::item:pressed  {background-color: %6; color: %4; border-radius: 8px; }")
                            .arg(theme.trayBackgroundColor(), theme.borderColor(), theme.menuItemFontColor(),
                                theme.menuItemPressedFontColor(), theme.menuItemSelectedColor(), theme.menuItemPressedColor(),
                                theme.menuBorderRadius(), theme.menuFontFamily(), theme.fontSize(), theme.fontWeightNormal()));
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &point)
{
    // A click outside any row does nothing. Subfolder and folder rows get different menus; add and
    // loading rows get none.
    const auto index = _ui->_folderList->indexAt(point);
    if (!index.isValid()) {
        return;
    }
    switch (_model->itemKind(index)) {
    case FolderStatusModel::ItemKind::SubFolderItem:
        slotSubfolderContextMenuRequested(index, point);
        break;
    case FolderStatusModel::ItemKind::FolderItem:
        showFolderMenu(index, point);
        break;
    case FolderStatusModel::ItemKind::AddFolderItem:
    case FolderStatusModel::ItemKind::LoadingItem:
        break;
    }
}

void AccountSettings::showFolderMenu(const QModelIndex &index, const QPoint &point)
{
    auto *list = _ui->_folderList;
    // The entries' slots act on the current row.
    list->setCurrentIndex(index);
    // Alias, paused and connected are read once, so the menu reflects the row as it was when the
    // menu opened.
    const QString alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool paused = _model->data(index, FolderStatusModel::PausedRole).toBool();
    const bool connected = _model->data(index, FolderStatusModel::ConnectedRole).toBool();
    auto *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }

    // This menu lives on the heap and uses popup(), so the call returns at once; it deletes itself
    // on close.
    auto *menu = new QMenu(list);
    // A persistent index keeps pointing at the right row even if rows change while the menu is
    // open.
    const QPersistentModelIndex row(index);
    connect(menu, &QMenu::aboutToHide, this, [list, row] {
        // Without this the options button would stay painted as hovered once the menu is gone.
        auto *delegate = qobject_cast<FolderStatusDelegate *>(row.isValid() ? list->itemDelegateForIndex(row) : list->itemDelegate());
        if (delegate) {
            delegate->setPointerPosition(QPoint(-1, -1));
        }
        list->viewport()->update();
    });
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentIgnoredFiles);
    auto *makeFolder = menu->addAction(tr("Create new folder"));
    // Creating a folder is disabled when the folder's local path is missing on disk.
    makeFolder->setEnabled(QFile::exists(folder->path()));
    connect(makeFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);

    // "Choose what to sync" appears only for a collapsed row and works by expanding it. It is
    // enabled only while connected.
    if (!list->isExpanded(index) && folder->supportsSelectiveSync()) {
        auto *choose = menu->addAction(tr("Choose what to sync"));
        choose->setEnabled(connected);
        connect(choose, &QAction::triggered, this, &AccountSettings::doExpand);
    }
    // A paused folder gets no sync-now entry. The label depends on whether a sync is running.
    if (!paused) {
        auto *syncNow = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        syncNow->setEnabled(connected);
        connect(syncNow, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }
    connect(menu->addAction(paused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        [this] { slotEnableCurrentFolder(false); });
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this, &AccountSettings::slotRemoveCurrentFolder);

    const auto *theme = Theme::instance();
    if (folder->virtualFilesEnabled()) {
        auto *availability = menu->addMenu(tr("Availability"));
        auto *local = availability->addAction(Utility::vfsPinActionText());
        // When the theme enforces virtual files, both "make local" and "disable virtual files" are
        // greyed out.
        local->setDisabled(theme->enforceVirtualFilesSyncFolder());
        connect(local, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });
        auto *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setDisabled(theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
        applyMenuStyle(availability);
    }

    // Checked in this order and only as far as needed: the availability check touches the disk.
    const auto mode = bestAvailableVfsMode();
    // For example, a mode other than WindowsCfApi is offered only when experimental options are
    // shown, and its label then carries "(experimental)".
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        // Field width 0 with a space fill just inserts the text; for WindowsCfApi the placeholder
        // becomes empty.
        auto *enable = menu->addAction(tr("Enable virtual file support %1 …").arg(mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)"), 0, QLatin1Char(' ')));
        // The entry is disabled when the folder is the root of a Windows drive partition.
        enable->setDisabled(Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    applyMenuStyle(menu);
    menu->popup(list->mapToGlobal(point));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &)
{
    // The entries' slots act on the current row, whichever way the menu was asked for.
    _ui->_folderList->setCurrentIndex(index);
    // This menu lives on the stack; exec() blocks until the menu closes.
    QMenu menu;
    const QString localPath = _model->data(index, FolderStatusModel::LocalPathRole).toString();

    auto *open = menu.addAction(tr("Open folder"));
    open->setEnabled(QFile::exists(localPath));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);

    // The menu runs a loop of its own, and a sync that ends meanwhile may reset the model and
    // with it every node: the entries keep copies of what they need, never the row's node.
    const auto *info = _model->nodeForIndex(index);
    const QPointer<Folder> rowFolder = info ? info->_folder : nullptr;
    // "Top" means the parent is a folder row whose own parent is the root. For example,
    // Folder/Photos qualifies, but Folder/Photos/2020 does not.
    const bool topFolder = index.parent().isValid() && !index.parent().parent().isValid();
    if (info && _accountState && _accountState->account()->capabilities().clientSideEncryptionAvailable() && !info->_encrypted
        && !_model->hasEncryptedAncestor(index) && !info->_external && topFolder) {
        // A copy of the node is captured with its children emptied, so the lambda does not carry
        // the subtree.
        FolderStatusModel::FolderNode node = *info;
        node._subs.clear();
        connect(menu.addAction(tr("Encrypt")), &QAction::triggered, this, [this, node, rowFolder]() mutable {
            if (!rowFolder) {
                return;
            }
            // The copy's folder comes back from the guarded pointer; a deleted folder leaves it
            // null, and the lambda returns above.
            node._folder = rowFolder;
            slotMarkSubfolderEncrypted(&node);
        });
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    auto *makeFolder = menu.addAction(tr("Create new folder"));
    makeFolder->setEnabled(QFile::exists(localPath));
    connect(makeFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);

    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        auto *availability = menu.addMenu(tr("Availability"));
        // An encrypted folder is listed under its mangled name; the pin states use the real one.
        const QString mangled = Utility::noTrailingSlashPath(info->_mangledPath.isEmpty() ? info->_path : info->_mangledPath);
        SyncJournalFileRecord record;
        if (!info->_folder->journalDb().getFileRecordByE2eMangledName(mangled, &record)) {
            qCWarning(lcAccountSettings) << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        }
        // When no journal record is found, the listed name is used as the path.
        const QString path = record.isValid() ? record.path() : mangled;
        const auto pin = [this, rowFolder, path](PinState state) {
            if (rowFolder) {
                slotSetSubFolderAvailability(rowFolder, path, state);
            }
        };
        connect(availability->addAction(Utility::vfsPinActionText()), &QAction::triggered, this, [pin] { pin(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [pin] { pin(PinState::OnlineOnly); });
        applyMenuStyle(availability);
    }

    applyMenuStyle(&menu);
    menu.exec(QCursor::pos());
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    // On the add-folder row, an enabled row starts the wizard; a disabled row shows its tooltip at
    // the cursor.
    if (indx.data(FolderStatusModel::AddFolderRole).toBool()) {
        if (indx.flags() & Qt::ItemIsEnabled) {
            slotAddFolder();
        } else {
            QToolTip::showText(QCursor::pos(), indx.data(Qt::ToolTipRole).toString(), this, QRect());
        }
        return;
    }
    if (_model->itemKind(indx) != FolderStatusModel::ItemKind::FolderItem) {
        return;
    }
    auto *list = _ui->_folderList;
    const QPoint pos = list->mapFromGlobal(QCursor::pos());
    const QRect row = list->visualRect(indx);
    // Where the click landed in the row decides the outcome. The options button opens the folder
    // menu, the messages area shows the issues list, and anywhere else toggles expansion, but only
    // while connected.
    if (FolderStatusDelegate::moreButtonRect(row, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
    } else if (FolderStatusDelegate::messagesRect(row).contains(pos)) {
        emit showIssuesList(_accountState);
    } else if (_accountState && _accountState->state() == AccountState::Connected) {
        list->setExpanded(indx, !list->isExpanded(indx));
    }
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (auto *folder = currentFolder()) {
        openIgnoredFilesDialog(folder->path());
    }
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const auto index = _ui->_folderList->currentIndex();
    if (!index.isValid() || _model->itemKind(index) != FolderStatusModel::ItemKind::SubFolderItem) {
        return;
    }
    openIgnoredFilesDialog(_model->data(index, FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    // The file name is appended directly, so the path is expected to end with a separator, e.g.
    // "/home/u/Sync/" gives "/home/u/Sync/.sync-exclude.lst".
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    const OstrivaTheme theme;

    auto *layout = new QVBoxLayout;
    auto *table = new IgnoreListTableWidget(this);
    QFont font = table->font();
    font.setFamily(theme.fontFamily());
    table->setFont(font);
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (buttons->layout()) {
        buttons->layout()->setSpacing(16);
    }
    buttons->setContentsMargins(0, 0, 11, 10);
    auto *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    ok->setMinimumSize(80, 40);
    buttons->button(QDialogButtonBox::Cancel)->setMinimumSize(80, 40);
    layout->addWidget(buttons);

    // The dialog has no parent, so it opens as a separate window.
    auto *dialog = new QDialog;
    dialog->setLayout(layout);
    // The dialog, its table and its buttons go when it closes: each menu use builds a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // Ok writes the table back to the file and then closes; any other button only closes.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [buttons, table, ignoreFile, dialog](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            table->slotWriteIgnoreFile(ignoreFile);
        }
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QWidget::close);

    // The palette's button colour is near-black and its window colour is the theme's dialog
    // background.
    dialog->setPalette(QPalette(QColor(0, 0, 10), QColor(theme.dialogBackgroundColor())));
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->open();
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const auto index = _ui->_folderList->currentIndex();
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->itemKind(index);
    if (kind != FolderStatusModel::ItemKind::FolderItem && kind != FolderStatusModel::ItemKind::SubFolderItem) {
        return;
    }
    const auto *info = _model->nodeForIndex(index);
    if (!info || !info->_folder) {
        return;
    }
    // The destination is the subfolder's local path for a subfolder row, or the folder root
    // otherwise, in both cases without a trailing slash.
    const QString destination = Utility::noTrailingSlashPath(kind == FolderStatusModel::ItemKind::SubFolderItem
            ? _model->data(index, FolderStatusModel::LocalPathRole).toString()
            : info->_folder->path());
    if (destination.isEmpty()) {
        return;
    }
    auto *dialog = new FolderCreationDialog(destination, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void AccountSettings::slotExpandMemoryClicked()
{
    // The address comes with the translations, so that each brand can point to its own page.
    QDesktopServices::openUrl(QUrl(QCoreApplication::translate("TWC::Theme", "ExpandMemory-Link"), QUrl::TolerantMode));
}

} // namespace TWC
