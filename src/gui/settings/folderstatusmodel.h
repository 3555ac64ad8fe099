#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QLoggingCategory>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QVector>

class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

class AccountState;
class Folder;
class LsColJob;
class ProgressInfo;

// The folder list of an account's page: one row per synchronised folder, below it the server's
// sub-folders listed one level at a time with selective-sync check boxes, and a last row that
// invites to add a folder. The account page owns it; it follows the registry and the folders
// through their signals and writes the user's choice into the folders' journals on apply.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class ItemKind { FolderItem = 0, SubFolderItem = 1, AddFolderItem = 2, LoadingItem = 3 };

    // Fixed numbers: the painter and the account page ask for them by value.
    enum FolderRole {
        AliasRole = Qt::UserRole + 100,
        TitleRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        AddFolderRole,
        SyncTextRole,
    };
    static constexpr int FileIdRole = Qt::UserRole + 1;

    struct FolderProgress
    {
        QString _itemText;
        QString _overallText;
        int _warningCount = 0;
        int _overallPercent = 0;
        [[nodiscard]] bool isNull() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0; }
    };

    // One folder row or sub-folder row. Child rows point at their parent node, so a node keeps
    // its address while rows exist below it: _subs changes only inside that node's row brackets.
    struct FolderNode
    {
        Folder *_folder = nullptr;
        QString _name;
        QString _path;
        QString _mangledPath;
        QVector<int> _pathIdx;
        QVector<FolderNode> _subs;
        qint64 _size = 0;
        bool _external = false;
        bool _encrypted = false;
        bool _listed = false;
        QPointer<LsColJob> _fetchingJob;
        bool _listFailed = false;
        QString _listError;
        bool _loadingShown = false;
        bool _undecided = false;
        QByteArray _fileId;
        Qt::CheckState _checkState = Qt::Checked;
        bool _undecryptable = false;
        FolderProgress _progress;

        [[nodiscard]] bool hasLabel() const { return _listFailed || _loadingShown; }
        // Forgets the listing, so that the node is listed again.
        void resetChildren(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    void setAccountState(const AccountState *state);
    [[nodiscard]] bool isDirty() const { return _dirty; }

    [[nodiscard]] ItemKind itemKind(const QModelIndex &index) const;
    [[nodiscard]] FolderNode *nodeForIndex(const QModelIndex &index) const;
    [[nodiscard]] QModelIndex indexForFolderPath(const Folder *folder, const QString &path) const;
    [[nodiscard]] bool hasEncryptedAncestor(const QModelIndex &index) const;
    void refetch(const QModelIndex &index);

    [[nodiscard]] QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(TWC::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const TWC::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(TWC::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    [[nodiscard]] QVariant folderRowData(const FolderNode &node, int role) const;
    [[nodiscard]] QVariant subFolderRowData(const QModelIndex &index, const FolderNode &node, int role) const;
    [[nodiscard]] QStringList buildExcludedList(const FolderNode &node, const QStringList &oldBlackList) const;
    [[nodiscard]] int folderRow(const Folder *folder) const;
    // Stores one listed property per entry on the listing job that sent it.
    void gatherProperty(const QString &href, const QMap<QString, QString> &properties, const QString &name,
        const char *mapProperty);
    // Emits dataChanged for the folder row's texts.
    void announceProgress(int row);
    [[nodiscard]] QModelIndex persistentParent(const LsColJob *job) const;

    QVector<FolderNode> _folders;
    const AccountState *_accountState = nullptr;
    bool _dirty = false;
    bool _etaShown = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _fetchTimers;
    QFileIconProvider _iconProvider;
};

} // namespace TWC
