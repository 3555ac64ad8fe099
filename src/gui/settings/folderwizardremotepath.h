#pragma once

#include "account/account.h"
#include "settings/formatwarningswizardpage.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTimer>

class QNetworkReply;
class QTreeWidgetItem;

namespace Ui {
class FolderWizardTargetPage;
}

namespace TWC {

class LsColJob;

// The add-folder wizard's second page: the account's server folders as a tree listed one level
// per expansion, a path typed or picked, new folders created, and a warning when the choice
// overlaps a folder already synced. Writes the wizard's "targetPath". Owned by the wizard.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT

public:
    explicit FolderWizardRemotePath(const AccountPtr &account);
    ~FolderWizardRemotePath() override;

    [[nodiscard]] bool isComplete() const override;
    void initializePage() override;
    void cleanupPage() override;

    // The debounce of a typed path, for tests that should not wait for it.
    [[nodiscard]] QTimer *typedPathTimer() { return &_lscolTimer; }

protected slots:
    void showWarn(const QString &message = QString()) const;
    void showSuccess(const QString &message = QString()) const;
    void showError(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);

private:
    LsColJob *startFolderListing(const QString &path);
    void insertFolderChain(QTreeWidgetItem *parent, QStringList parts);
    [[nodiscard]] static QTreeWidgetItem *childItemByName(QTreeWidgetItem *item, const QString &name);
    bool selectFolderPath(QString path);
    [[nodiscard]] bool isBelowEncryptedPath(const QString &path) const;
    void changeStyle() override;

    ::Ui::FolderWizardTargetPage *_ui;
    AccountPtr _account;
    QTimer _lscolTimer;
    QStringList _encryptedPaths;
    // While a listing is merged into the tree: the children of the items it touched by name,
    // and the new items waiting to be added to an item of the tree in one go.
    QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childrenByName;
    QHash<QTreeWidgetItem *, QList<QTreeWidgetItem *>> _pendingChildren;
};

} // namespace TWC
