/*
 * Declares the Qt list model behind the sharee search field, shown to QML through the properties
 * above, each with a change signal. Search text, lookup mode, folder flag and blocklist come in
 * through the setter slots. Results go through the private slots `shareesFetched`, `filterSharees`
 * and `insertSearchGloballyItem`. `fetchOngoing` tracks a running request, and
 * `displayErrorMessage` carries server failures to the view.
 */
#pragma once

#include "filedetails/sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace TWC {

// Only pointers to it are used here, so a forward declaration is enough.
class AccountState;

// The possible recipients matching the text typed into the sharee search field, without
// those that already have a share on the item, plus one row to search globally. Made by the
// search field; a request goes out 500 ms after the last change of the text.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    // Local looks only at the server's own users; global widens the lookup, which is what the
    // search-globally row asks for.
    enum class LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        // Starts above Qt::UserRole so no custom role collides with a built-in one.
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    explicit ShareeModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] bool shareItemIsFolder() const { return _shareItemIsFolder; }
    [[nodiscard]] QString searchString() const { return _searchString; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] LookupMode lookupMode() const { return _lookupMode; }
    // Kept internally as a list of sharee pointers; converted to a QVariantList for QML.
    [[nodiscard]] QVariantList shareeBlocklist() const;

    // For tests: the pause between the last change of the text and the request.
    [[nodiscard]] QTimer &searchRateLimitingTimer() { return _searchRateLimitingTimer; }

signals:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    // Tells the view that a reply has been turned into rows.
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

public slots:
    void setAccountState(TWC::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(TWC::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    void searchGlobally();
    void fetch();

private slots:
    void shareesFetched(const QJsonDocument &reply, const QString &searchString);
    void insertSearchGloballyItem(const QList<TWC::ShareePtr> &fetched);
    void filterSharees();
    void slotDarkModeChanged();

private:
    // True for a sharee that already appears in the blocklist and so must not be offered again.
    [[nodiscard]] bool isBlocked(const ShareePtr &sharee) const;

    // A QPointer turns null if the account state is destroyed, so every use must check it first.
    QPointer<AccountState> _accountState;
    bool _shareItemIsFolder = false;
    QString _searchString;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    // The recipients that already hold a share on the item.
    QList<ShareePtr> _shareeBlocklist;
    // The single extra row that starts a global search.
    ShareePtr _searchGloballyPlaceholder;
    // Restarted on every text change, so only a pause in typing sends a request.
    QTimer _searchRateLimitingTimer;
};

} // namespace TWC
