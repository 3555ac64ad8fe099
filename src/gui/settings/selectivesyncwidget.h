#pragma once

#include "account/account.h"
#include "excludedfiles.h"

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QWidget>

class QLabel;
class QNetworkReply;
class QTreeWidget;
class QTreeWidgetItem;

namespace TWC {

// The server's folder tree below one folder, with a check box and size per folder, listed one
// level per expansion. Its check boxes become a selective-sync black list and a size estimate.
// Owned by its dialog or wizard page.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);

    void setFolderAndBlackList(const QString &folderPath, const QString &rootName, const QStringList &blackList);
    [[nodiscard]] QStringList buildBlackList(QTreeWidgetItem *root = nullptr) const;
    [[nodiscard]] QStringList previousBlackList() const { return _oldBlackList; }
    [[nodiscard]] qint64 estimateSelectedSize(QTreeWidgetItem *root = nullptr) const;
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QTreeWidget *tree() const { return _folderTree; }
    [[nodiscard]] QLabel *loadingLabel() const { return _loading; }

private slots:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void reloadTree();
    void insertPath(QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size);
    [[nodiscard]] QString listingBase() const;

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    // Valid while one listing is merged into the tree.
    QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childrenByName;
    QIcon _folderIcon;
    QLabel *_loading;
    QTreeWidget *_folderTree;
    ExcludedFiles _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
};

} // namespace TWC
