/*
 * Declares the tray's search model. QML reads rows through the roles below and state through five
 * notifying properties, and writes only the search term. isSearchInProgress has no flag of its
 * own: it is true exactly while _searchJobConnections holds an entry, so removing entries is what
 * ends the visible search. The pause before a search is measured by the member timer against
 * searchTermEditingFinishedTimeoutMs.
 */
#pragma once

#include "search/searchproviderinfo.h"
#include "search/searchresultentry.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

class AccountState;

// The unified search of one account for the tray: waits until typing pauses, asks every
// search provider of the server and lists their results in provider blocks, ordered by the
// providers' order and name, with a load-more row behind a provider that has further pages.
// Owned by the account's tray object; answers of searches it gave up are cut off, not compared.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)

public:
    enum DataRole {
        // Roles start one above Qt::UserRole so they never collide with Qt's built-in roles; each
        // later role is one higher, e.g. ProviderIdRole is Qt::UserRole + 2.
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };
    // Registers the roles with the meta-object system so their names can be read by name at run
    // time.
    Q_ENUM(DataRole)

    // How long typing must pause before a search starts.
    static constexpr int searchTermEditingFinishedTimeoutMs = 800;

    // Both arguments may be null; hasAccount lets the model check for an account before using one.
    explicit UnifiedSearchResultsListModel(AccountState *accountState = nullptr, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // A role outside DataRole can come in here from a view, so data must cope with roles it does
    // not know.
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }
    // Derived rather than stored: it changes whenever a connection is added to or removed from
    // _searchJobConnections.
    [[nodiscard]] bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }

    // Declared const, so opening a result leaves the rows and the search state untouched.
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public slots:
    void setSearchTerm(const QString &term);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private slots:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    [[nodiscard]] bool hasAccount() const;
    void startSearch();
    void startSearchForProvider(const QString &providerId, int cursor);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QList<SearchResultEntry> results, const SearchProviderInfo &provider);
    void appendResultsToProvider(const QList<SearchResultEntry> &results, const SearchProviderInfo &provider);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void clearRows();
    void appendError(const QString &line);

    // A QMap keeps its keys sorted, so iterating it visits providers in key order, not in the
    // order the server sent them.
    QMap<QString, SearchProviderInfo> _providers;
    QList<SearchResultEntry> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    // Holds at most one connection per key; an entry left behind keeps isSearchInProgress true.
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    AccountState *_accountState = nullptr;
};

} // namespace TWC
