/*
 * Holds the search term and role names of one account's unified search for the tray's QML. Rows,
 * data and click handling return nothing or ignore their arguments, so the list always shows as
 * empty. Only searchTermChanged can fire.
 */
#include "tray/unifiedsearchresultslistmodel.h"

#include <QUrl>

namespace TWC {

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // Always zero rows, so the view never calls data().
    Q_UNUSED(parent)
    return 0;
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // Maps each role value to the name QML delegates bind to. The order here does not need to
    // follow the enum, because entries are keyed by value.
    auto roles = QAbstractListModel::roleNames();
    roles[ProviderNameRole] = "providerName";
    roles[ProviderIdRole] = "providerId";
    roles[DarkIconsRole] = "darkIcons";
    roles[LightIconsRole] = "lightIcons";
    roles[DarkIconsIsThumbnailRole] = "darkIconsIsThumbnail";
    roles[LightIconsIsThumbnailRole] = "lightIconsIsThumbnail";
    roles[DarkImagePlaceholderRole] = "darkImagePlaceholder";
    roles[LightImagePlaceholderRole] = "lightImagePlaceholder";
    roles[TitleRole] = "resultTitle";
    roles[SublineRole] = "subline";
    roles[ResourceUrlRole] = "resourceUrlRole";
    roles[TypeRole] = "type";
    roles[TypeAsStringRole] = "typeAsString";
    roles[RoundedRole] = "isRounded";
    return roles;
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    // Skips equal terms so bindings do not loop through searchTermChanged on every write.
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    emit searchTermChanged();
}

// Both arguments are ignored, so a click on a result has no effect.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    Q_UNUSED(providerId)
    Q_UNUSED(resourceUrl)
}

// Ignores the provider, so currentFetchMoreInProgressProviderId stays empty.
void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    Q_UNUSED(providerId)
}

} // namespace TWC

#include "moc_unifiedsearchresultslistmodel.cpp"
