/*
 * Declares the list model behind a file's share view. QML reads one row per share through the
 * roles below, and reads the account, sharing and owner state through read-only properties, each
 * with a change signal. QQmlParserStatus lets the model wait until the view has set both the
 * account state and the local path. Writes come in through public slots; most have a typed form
 * and a QVariant form for QML. The model finds rows by share id through persistent indexes, and
 * keeps its shares, sharees and those indexes between loads.
 */
#pragma once

#include "filedetails/sharemanager.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLoggingCategory>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>

#include <functional>

// The forward declarations are enough because this header names these types only as pointers.
class QNetworkReply;

namespace TWC {

class AccountState;
class Folder;

// Declares the category only; Qt needs it defined once with Q_LOGGING_CATEGORY in a source file.
Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

// The shares of one local file or folder of one account, for the share view: a row per share
// the user owns on the server plus the client-made rows (the placeholder for the first link,
// the internal link, the secure-file-drop placeholder). The view sets the account state and
// the local path; each write reloads everything. Changes go through the share objects and
// the manager; a row changes only when the server accepted. Lives as long as its view.
class ShareModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    // A view reads a row's values under these role numbers, through the names that roleNames()
    // gives them.
    enum Roles {
        // Starting above Qt::UserRole keeps clear of Qt's own roles. Each later role adds one:
        // ShareTypeRole is UserRole + 2 (258), and ResharingAllowedRole, the 24th, is 280. Adding
        // a role at the end leaves the earlier numbers as they are, while inserting one shifts
        // every role after it.
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        // This and the next two values belong to rows the client makes itself, not to shares read
        // from the server.
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum SharedItemType {
        // Marks the type as unknown. _sharedItemType holds this until a load sets it, and the
        // later values count up from 0 (File) to 4 (EncryptedTopLevelFolder).
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum SharePermissionsMode {
        // The choices that changePermissionModeFromQml accepts and that CurrentPermissionModeRole
        // reports for a row.
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    explicit ShareModel(QObject *parent = nullptr);

    // The parent is unused in a flat list; each share is one row.
    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // A view sets both properties while it is built: one load once it is complete.
    void classBegin() override;
    // QML calls classBegin() right after it creates the object and componentComplete() once it has
    // set the initial properties, so loading waits for the second call.
    void componentComplete() override;

    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] bool accountConnected() const;
    [[nodiscard]] bool sharingEnabled() const;
    [[nodiscard]] bool publicLinkSharesEnabled() const;
    [[nodiscard]] bool userGroupSharingEnabled() const;
    // True only while the share flag is among the maximum permissions the last load recorded; the
    // signal for changes to it is sharePermissionsChanged.
    [[nodiscard]] bool canShare() const { return _maxSharingPermissions.testFlag(SharePermissionShare); }
    [[nodiscard]] bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    [[nodiscard]] bool serverAllowsResharing() const;
    [[nodiscard]] QVariantList sharees() const;
    [[nodiscard]] bool displayShareOwner() const { return _displayShareOwner; }
    [[nodiscard]] QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    [[nodiscard]] QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    [[nodiscard]] bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    [[nodiscard]] QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    // A new random password of 24 to 28 characters with a digit, an upper- and a lower-case
    // letter and a special character; empty when the system gave no random bytes.
    Q_INVOKABLE static QString generatePassword();

    // Seams for tests: the random-byte source (OpenSSL's by default) and today's date.
    using RandomBytes = int (*)(unsigned char *buffer, int size);
    // Static, so the source is not tied to one model; a source must fill the whole buffer of the
    // given size.
    static void setRandomBytesSource(RandomBytes source);
    static void setTodayForTesting(const QDate &date); // a null date: the real one

signals:
    void localPathChanged();
    void accountStateChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    // A counterpart of setupInternalLinkShare, which builds the internal-link row.
    void internalLinkReady();
    void serverAllowsResharingChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();
    // Carries the server's code and message so the view can show them.
    void serverError(int code, const QString &message);
    // Carries the share id so the view can tell which row's password write failed.
    void passwordSetError(const QString &shareId, int code, const QString &message);
    // A view can answer this with createNewLinkShareWithPassword, and answer the next signal with
    // createNewUserGroupShareWithPassword.
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const TWC::ShareePtr &sharee);
    void sharesChanged();

public slots:
    // A write here or in setLocalPath goes through loadAfterWrite.
    void setAccountState(TWC::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const TWC::ShareePtr &sharee);
    // Each FromQml slot takes a QVariant, the form in which QML passes a share or sharee, in place
    // of the typed argument of its neighbour.
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const TWC::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);
    void deleteShare(const TWC::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);
    void toggleShareAllowEditing(const TWC::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const TWC::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    // Hide-download and the permission mode below have only the QVariant form.
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const TWC::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const TWC::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, TWC::ShareModel::SharePermissionsMode permissionMode);
    void setLinkShareLabel(const QSharedPointer<TWC::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    // The date arrives as milliseconds since the epoch; setExpireDateOf takes the resulting QDate.
    void setShareExpireDate(const TWC::SharePtr &share, qint64 milliseconds);
    // The milliseconds also come as a QVariant here, since QML numbers reach C++ that way.
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const TWC::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const TWC::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

private slots:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    // Takes a share id so that only the row of that share needs announcing, under the matching
    // in-progress role.
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);
    // Takes the PROPFIND result as a map; _loadGeneration decides whether a late answer still
    // counts.
    void slotPropfindReceived(const QVariantMap &result);
    void slotAddShare(const TWC::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<TWC::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<TWC::SharePtr> &shares);
    void slotAddSharee(const TWC::ShareePtr &sharee);
    void slotRemoveSharee(const TWC::ShareePtr &sharee);
    // These answer slots receive only a share id, so each one finds its row through indexOfShare.
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    void slotDeleteE2EeShare(const TWC::SharePtr &share);

private:
    [[nodiscard]] bool hasValidCapabilities() const;
    [[nodiscard]] bool isEncryptedSharedItem() const;
    [[nodiscard]] bool supportsSecureFileDrop() const;
    // With verbose set, the text can tell apart shares whose plain display strings match, which
    // are the rows kept in _duplicateDisplayNameShareIndices.
    [[nodiscard]] QString displayStringForShare(const SharePtr &share, bool verbose) const;
    [[nodiscard]] QString shareTypeIconUrl(const SharePtr &share) const;
    [[nodiscard]] QString shareeAvatarUrl(const ShareePtr &sharee) const;
    [[nodiscard]] bool isExpireDateEnforcedForShare(const SharePtr &share) const;
    // Milliseconds, the same unit that setShareExpireDate takes.
    [[nodiscard]] qint64 maximumExpireDateMsecsForShare(const SharePtr &share) const;
    [[nodiscard]] QModelIndex indexOfShare(const QString &shareId) const;
    void announceShareChanged(const QString &shareId, const QList<int> &roles);
    void connectShare(const SharePtr &share);
    // Records a row in the set it shares with the other rows of the same display name; the set is
    // shared so that every member sees each addition.
    void markDuplicate(unsigned row, const QSharedPointer<QSet<unsigned>> &rows);
    // Const, because it only builds a share for a client-made row and does not add it.
    [[nodiscard]] SharePtr makeClientShare(const QString &id, Share::ShareType type) const;
    void setExpireDateOf(const SharePtr &share, const QDate &date);
    // The enable flag decides whether the one permission is added or removed; the rest are kept.
    void togglePermission(const SharePtr &share, SharePermission permission, bool enable);
    // Whether rows of both share types are listed; which of them are, in the out-parameters.
    bool listsBothTypes(int first, int second, bool *firstListed, bool *secondListed) const;
    // Returns the date set through setTodayForTesting, or the real date when that date is null.
    static QDate today();
    // The load a write of the account state or the path asks for.
    void loadAfterWrite();

    bool _building = false;
    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    // Each of these three holds one client-made row, ready to reuse.
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;
    // Each QPointer turns null once its object is destroyed, so the model sees null instead of a
    // dangling pointer if the account state or folder goes first.
    QPointer<AccountState> _accountState;
    QPointer<Folder> _folder;
    QString _localPath;
    // Kept apart from _localPath, which is the path as the view set it.
    QString _sharePath;
    // These are the most permissions the user may pass on; canShare tests this field.
    SharePermissions _maxSharingPermissions;
    // An int so that it can hold the SharedItemType values, starting at Undefined.
    int _sharedItemType = SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _fileRemoteId;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
    // Shared ownership, because the manager answers through signals after the calls that started
    // its requests have returned.
    QSharedPointer<ShareManager> _manager;
    QList<SharePtr> _shares;
    // Persistent indexes follow their rows when rows are inserted or removed before them, so a
    // share id keeps pointing to its own row.
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    // Keyed by share id, for passwords written during this session.
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    // Keyed by row. Rows with one display name can hold the same shared set, for example rows 2
    // and 5 both pointing at {2, 5}.
    QHash<unsigned, QSharedPointer<QSet<unsigned>>> _duplicateDisplayNameShareIndices;
    // Only the answer of the latest load counts: an earlier item's PROPFIND may arrive late.
    quint64 _loadGeneration = 0;
};

} // namespace TWC
