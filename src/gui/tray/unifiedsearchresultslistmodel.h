/*
 * Declares the list model that the tray's QML binds for unified search. The QML reads its five
 * properties, the role names from roleNames, and the two invokable click methods. Four of the
 * properties return fixed values from inline getters. searchTerm is the only stored state and the
 * only one with a setter, and it is the only property whose change signal is emitted.
 */
#pragma once

#include <QAbstractListModel>
#include <QString>

namespace TWC {

class AccountState;

// The unified search of one account. This form searches nothing: it carries the properties,
// roles and methods the tray window binds to.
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
    // Values start at Qt::UserRole + 1 and count up in declaration order. Inserting a role in the
    // middle renumbers every role after it, and roleNames keeps the names in step by value.
    enum DataRole {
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
    Q_ENUM(DataRole)

    explicit UnifiedSearchResultsListModel(AccountState *accountState = nullptr, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Fixed values: no fetch is ever in progress and no error is reported.
    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const { return {}; }
    [[nodiscard]] QString errorString() const { return {}; }
    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    void setSearchTerm(const QString &term);
    // Always false, so the QML never waits for the edit to end and never shows a search as
    // running.
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return false; }
    [[nodiscard]] bool isSearchInProgress() const { return false; }

    // Q_INVOKABLE so that QML delegates can call these directly on a click.
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();
    void isSearchInProgressChanged();

private:
    // A raw pointer taken from the caller; nothing in this class deletes it or reads it.
    AccountState *_accountState = nullptr;
    QString _searchTerm;
};

} // namespace TWC
