// The account page's side of selective sync: the apply/cancel bar, the notice about folders
// left out for their size or as external storages, and letting encrypted folders back into
// the sync once end-to-end encryption is ready here.

#include "settings/accountsettings.h"
#include "ui_accountsettings.h"

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "encryption/clientsideencryption.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "utility.h"

#include <QPropertyAnimation>

namespace TWC {

// Returns the apply/cancel bar to its resting state: Apply is disabled, and the status bar, its
// buttons and the notice label are hidden, so the next check-state change starts from there.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    // Data changes that leave check states alone leave the bar as it is.
    if (!roles.contains(Qt::CheckStateRole)) {
        return;
    }
    // Only the top-left index of the changed range is looked at, and an index without a node
    // changes nothing.
    const auto *info = _model->nodeForIndex(topLeft);
    if (!info) {
        return;
    }
    const bool dirty = _model->isDirty();
    // The label is shown only when the model differs from what is saved, the account is connected
    // and the changed folder is now unchecked; checking the folder again does not hide it here.
    if (dirty && _accountState && _accountState->isConnected() && info->_checkState == Qt::Unchecked) {
        _ui->selectiveSyncLabel->show();
    }
    const bool shouldBeVisible = dirty;
    // Read before the bar is shown below, so that the animation step can tell whether its
    // visibility flips.
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible) {
        _ui->selectiveSyncStatus->setVisible(true);
    }
    // Apply and the buttons come up on every check-state change, even one that makes the model
    // clean again.
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncApply->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    _ui->selectiveSyncButtons->setVisible(true);

    // Animates only a flip. Clean to dirty: the bar is shown, capped at height 0 and grows to its
    // size hint. Dirty to clean: it shrinks from its current height to 0 and is hidden when the
    // animation ends.
    if (shouldBeVisible != wasVisible) {
        auto *bar = _ui->selectiveSyncStatus;
        // Taken before the cap of 0 is set.
        const QSize hint = bar->sizeHint();
        if (shouldBeVisible) {
            bar->setMaximumHeight(0);
        }
        // The animation is a child of the bar and deletes itself when it stops.
        auto *animation = new QPropertyAnimation(bar, "maximumHeight", bar);
        animation->setEndValue(dirty ? hint.height() : 0);
        connect(animation, &QAbstractAnimation::finished, bar, [bar, shouldBeVisible] {
            // The cap is lifted at the end so that the bar can follow its layout again.
            bar->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!shouldBeVisible) {
                bar->hide();
            }
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AccountSettings::refreshSelectiveSyncStatus()
{
    // Hidden first, and shown at the end only if some notice text was built.
    _ui->bigFolderUi->setVisible(false);
    QString msg;
    QString grown;
    static const QString separator = QStringLiteral(", ");

    // Without a folder manager, nothing is collected and the notice stays hidden.
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            if (folder->accountState() != _accountState) {
                continue;
            }
            bool ok = false;
            const auto undecided = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
            auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            // Sorted before it is searched with findPathInSelectiveSyncList.
            blackList.sort();
            for (const auto &path : undecided) {
                // The key goes to the black-list lookup. The name loses one trailing '/' for
                // display and the model lookup, so "Photos/" is shown as "Photos".
                const QString folderKey = Utility::trailingSlashPath(path);
                const QString name = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
                // Names come from the server: they are shown as text, never as markup.
                const QString escapedName = Utility::escape(name);
                // A folder the model knows becomes a link carrying the escaped name and the
                // folder's alias as the query. Any other folder is plain escaped text.
                const auto index = _model->indexForFolderPath(folder, name);
                const QString entry = index.isValid()
                    ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>").arg(escapedName, Utility::escape(folder->alias()))
                    : escapedName;
                // A black-listed folder goes to the list of folders not synchronized, and any
                // other folder goes to the grown list. With "A/" and "B/" both black-listed, msg
                // becomes "A, B".
                QString &target = SyncJournalDb::findPathInSelectiveSyncList(blackList, folderKey) ? msg : grown;
                if (!target.isEmpty()) {
                    target += separator;
                }
                target += entry;
            }
        }
    }

    QString info;
    const ConfigFile cfg;
    // The first member is used as a flag and the second as the limit in MB.
    const auto sizeLimit = cfg.newBigFolderSizeLimit();
    if (!msg.isEmpty()) {
        // With external-storage confirmation off the reason is size alone. With it on and the
        // size-limit flag off, the reason is external storages. With both on, both reasons are
        // given.
        if (!cfg.confirmExternalStorage()) {
            info = tr("There are folders that were not synchronized because they are too big:");
        } else if (!sizeLimit.first) {
            info = tr("There are folders that were not synchronized because they are external storages:");
        } else {
            info = tr("There are folders that were not synchronized because they are too big or external storages:");
        }
        info += QLatin1Char(' ') + msg;
    }
    // The grown folders come after a line break, with the size limit shown in MB.
    if (!grown.isEmpty()) {
        if (!info.isEmpty()) {
            info += QStringLiteral("<br>");
        }
        info += tr("There are folders that have grown in size beyond %1MB: %2").arg(QString::number(sizeLimit.second), grown);
    }
    // Rich text, so that the links and the line break render.
    _ui->selectiveSyncNotification->setTextFormat(Qt::RichText);
    _ui->selectiveSyncNotification->setText(info);
    _ui->bigFolderUi->setVisible(!info.isEmpty());
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    auto *e2e = _accountState->account()->e2e();
    // Until encryption is ready this returns and keeps its connection to initializationFinished,
    // so it runs again when initialization finishes.
    if (!e2e || !e2e->isInitialized()) {
        return;
    }
    // Disconnected before any folder is handled, so that signal no longer reaches this slot unless
    // it is connected again.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    for (auto *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const auto foldersToRemoveFromBlacklist = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeFoldersToUnblacklist, &ok);
        if (foldersToRemoveFromBlacklist.isEmpty()) {
            continue;
        }
        auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        const auto sizeBefore = blackList.size();
        if (sizeBefore == 0) {
            continue;
        }
        for (const auto &path : foldersToRemoveFromBlacklist) {
            // Removal matches whole strings. A black list of ["a/", "b/"] with "b/" to remove
            // shrinks from 2 to 1 and goes on, but "b" matches nothing and the folder is skipped.
            blackList.removeAll(path);
        }
        if (blackList.size() == sizeBefore) {
            continue;
        }
        // A folder that must stop its sync first is repaired from its syncFinished; the folders
        // after it wait for the next time encryption is ready.
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
    }
}

// Hands the reduced black list and the removed paths to the folder's
// takeEncryptedFoldersOffBlackList.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist)
{
    folder->takeEncryptedFoldersOffBlackList(blackList, foldersToRemoveFromBlacklist);
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    // Only one repair waits per alias; a second request meanwhile is dropped along with its lists.
    if (_folderTerminateSyncConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    // The connection is stored under the alias so that the handler disconnects it on the first
    // syncFinished, and later runs of the folder do not repeat the repair. The lists are captured
    // by value.
    _folderTerminateSyncConnections.insert(alias,
        connect(folder, &Folder::syncFinished, this, [this, blackList, folder, foldersToRemoveFromBlacklist, alias] {
            const auto it = _folderTerminateSyncConnections.find(alias);
            if (it != _folderTerminateSyncConnections.end()) {
                disconnect(*it);
                _folderTerminateSyncConnections.erase(it);
            }
            // The removal of a folder whose run is ending waits for that end, which comes here
            // too: a removed folder's journal is not to be opened again in its local folder.
            if (!isRegistered(folder)) {
                qCInfo(lcAccountSettings) << "Folder" << alias << "was removed before its black list was repaired";
                return;
            }
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }));
    // Termination is requested only once the handler is connected, so the end of the run reaches
    // it.
    folder->slotTerminateSync();
}

} // namespace TWC
