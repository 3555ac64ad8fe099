/*
 * A list model for unified search in the tray. setSearchTerm clears the old rows and pending
 * replies and restarts a debounce timer. When the timer fires, slotSearchTermEditingFinished
 * fetches the provider list once, caches it in _providers and calls startSearch. startSearch
 * launches one JsonApiJob per provider. Each reply is parsed into SearchResultEntry rows, which
 * are inserted in provider order, followed by a load-more row for a paginated provider.
 * fetchMoreTriggerClicked asks for that provider's next page from its stored cursor and appends
 * the page after the provider's last result. Signal connections to running jobs are kept per
 * provider id, so a new term can cut off stale replies.
 */
#include "search/unifiedsearchresultslistmodel.h"

#include "search/searchresulticons.h"

#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "ocs/jsonapijob.h"
#include "network/urlorigin.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QUrlQuery>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "vantory.gui.unifiedsearch", QtInfoMsg)

namespace {

    // A relative result link takes the server's scheme, host, port and path; its own query and
    // fragment stay.
    QUrl absoluteResourceUrl(const QString &text, const QUrl &serverUrl)
    {
        const QUrl link(text);
        if (!link.isRelative()) {
            return link;
        }
        QUrl url = serverUrl;
        url.setPath(link.path(QUrl::FullyDecoded), QUrl::DecodedMode);
        url.setQuery(link.query(QUrl::FullyEncoded), QUrl::StrictMode);
        url.setFragment(link.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
        // These resets make the result carry a query or fragment only when the link itself has
        // one, never one copied from the server URL.
        if (!link.hasQuery()) {
            url.setQuery(QString());
        }
        if (!link.hasFragment()) {
            url.setFragment(QString());
        }
        return url;
    }

} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

// Every network step checks both that the state exists and that it holds an account.
bool UnifiedSearchResultsListModel::hasAccount() const
{
    return _accountState && _accountState->account();
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    // This rejects child indexes and rows outside the list, so the at() call below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SearchResultEntry &entry = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return entry.providerName;
    case ProviderIdRole:
        return entry.providerId;
    case DarkImagePlaceholderRole:
        // Placeholders are not stored on the entry; they are computed from the provider id on
        // every call.
        return SearchResultIcons::providerPlaceholderIcon(entry.providerId, true);
    case LightImagePlaceholderRole:
        return SearchResultIcons::providerPlaceholderIcon(entry.providerId, false);
    case DarkIconsRole:
        return entry.darkIcons;
    case LightIconsRole:
        return entry.lightIcons;
    case DarkIconsIsThumbnailRole:
        return entry.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return entry.lightIconsIsThumbnail;
    case TitleRole:
        return entry.title;
    case SublineRole:
        return entry.subline;
    case ResourceUrlRole:
        return entry.resourceUrl;
    case RoundedRole:
        return entry.isRounded;
    case TypeRole:
        // The enum's position is exposed: 0 for Default and 1 for FetchMoreTrigger.
        return static_cast<int>(entry.type);
    case TypeAsStringRole:
        switch (entry.type) {
        case SearchResultEntry::Type::Default:
            return QStringLiteral("Default");
        case SearchResultEntry::Type::FetchMoreTrigger:
            return QStringLiteral("FetchMoreTrigger");
        }
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // Starting from the base roles keeps Qt's standard role names alongside these.
    auto roles = QAbstractListModel::roleNames();
    roles[ProviderNameRole] = "providerName";
    roles[ProviderIdRole] = "providerId";
    roles[DarkImagePlaceholderRole] = "darkImagePlaceholder";
    roles[LightImagePlaceholderRole] = "lightImagePlaceholder";
    roles[DarkIconsRole] = "darkIcons";
    roles[LightIconsRole] = "lightIcons";
    roles[DarkIconsIsThumbnailRole] = "darkIconsIsThumbnail";
    roles[LightIconsIsThumbnailRole] = "lightIconsIsThumbnail";
    // These strings are the names QML delegates bind to, so renaming one breaks every delegate
    // that uses it.
    roles[TitleRole] = "resultTitle";
    roles[SublineRole] = "subline";
    roles[ResourceUrlRole] = "resourceUrlRole";
    roles[RoundedRole] = "isRounded";
    roles[TypeRole] = "type";
    roles[TypeAsStringRole] = "typeAsString";
    return roles;
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    // Setting the same term again does nothing, so an unchanged field does not restart the search.
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    emit searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }

    // Replies still pending for the old term are disconnected, so they cannot add rows for the new
    // term.
    disconnectAndClearSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();

    // The timeout is disconnected before being connected again below, so one timeout cannot call
    // the slot twice.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        _waitingForSearchTermEditEnd = false;
        emit waitingForSearchTermEditEndChanged();
    }

    // An empty term starts no timer; clearing the field only empties the list.
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(searchTermEditingFinishedTimeoutMs);
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _unifiedSearchTextEditingFinishedTimer.start();
        _waitingForSearchTermEditEnd = true;
        emit waitingForSearchTermEditEndChanged();
    }

    clearRows();
}

// Runs once the interval passes with no new edit, because every edit restarts the timer.
void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    emit waitingForSearchTermEditEndChanged();
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    _unifiedSearchTextEditingFinishedTimer.stop();

    if (!hasAccount()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }

    // Providers are fetched only while the cache is empty; later terms reuse the cached list.
    if (_providers.isEmpty()) {
        auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/search/providers"));
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
        job->start();
    } else {
        startSearch();
    }
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // The sender is the finished job; a direct call with no sender counts as a failure.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonArray providers = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const auto &value : providers) {
        const QVariantMap map = value.toObject().toVariantMap();
        SearchProviderInfo provider;
        provider.id = map.value(QStringLiteral("id")).toString();
        provider.name = map.value(QStringLiteral("name")).toString();
        // Providers with no name, and that one id, are left out of the cache.
        if (provider.name.isEmpty() || provider.id == QLatin1String("talk-message-current")) {
            continue;
        }
        // A provider that sends no order sorts as 0. Inserting by id means a repeated id
        // overwrites the earlier entry.
        provider.order = map.value(QStringLiteral("order"), 0).toInt();
        _providers.insert(provider.id, provider);
    }
    // With no usable provider, no search starts.
    if (!_providers.isEmpty()) {
        startSearch();
    }
}

void UnifiedSearchResultsListModel::startSearch()
{
    // Old connections are dropped first, so only replies for this run can change the rows.
    disconnectAndClearSearchJobs();
    if (!hasAccount()) {
        return;
    }
    clearRows();
    for (const auto &provider : std::as_const(_providers)) {
        // A cursor of -1 requests the first page.
        startSearchForProvider(provider.id, -1);
    }
}

void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, int cursor)
{
    if (!hasAccount()) {
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/search/providers/%1/search").arg(providerId));
    // Percent-encoded as a whole, so that "+" and the query's own delimiters reach the server as
    // typed (a bare "+" would arrive as a blank).
    QString query = QStringLiteral("term=") + QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm));
    // Only a positive cursor marks the job as a load-more, so its reply is appended after the
    // provider's rows instead of inserted as a new block.
    if (cursor > 0) {
        query += QStringLiteral("&cursor=") + QString::number(cursor);
        job->setProperty("appendResults", true);
    }
    // The reply finds its provider through this property alone.
    job->setProperty("providerId", providerId);
    job->addQueryParams(QUrlQuery(query));

    // isSearchInProgressChanged is emitted only when the state goes from idle to busy, not for
    // every extra job.
    const bool wasSearchInProgress = isSearchInProgress();
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearchInProgress && isSearchInProgress()) {
        emit isSearchInProgressChanged();
    }
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    // A job without a provider id is ignored.
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty()) {
        return;
    }
    // Once the last running job answers, the in-progress state changes back.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty()) {
            emit isSearchInProgressChanged();
        }
    }
    if (providerId == _currentFetchMoreInProgressProviderId) {
        clearCurrentFetchMoreInProgressProviderId();
    }
    if (statusCode == 200) {
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        // A successful reply without data adds nothing.
        if (!data.isEmpty()) {
            parseResultsForProvider(data, providerId, job->property("appendResults").toBool());
        }
        return;
    }
    qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                       .arg(statusCode)
                                       .arg(_searchTerm, job->errorString());
    appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
}

void UnifiedSearchResultsListModel::parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    const int cursor = data.value(QLatin1String("cursor")).toInt();
    const QVariantList entries = data.value(QLatin1String("entries")).toVariant().toList();

    // operator[] inserts a blank entry for an unknown id; for a load-more reply that blank entry
    // is removed again right away.
    auto &provider = _providers[providerId];
    if (provider.id.isEmpty() && fetchedMore) {
        _providers.remove(providerId);
        return;
    }
    // No entries ends paging; for a load-more, the load-more row goes away.
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (fetchedMore) {
            removeFetchMoreTrigger(providerId);
        }
        return;
    }

    provider.isPaginated = data.value(QLatin1String("isPaginated")).toBool();
    provider.cursor = cursor;
    // The first page's cursor becomes the expected page size. Example: a first answer with cursor
    // 10 and 10 entries stays paginated if the server says so; a later page with only 4 entries is
    // then shorter than 10 and ends paging. Fewer than 5 entries also ends paging.
    if (provider.expectedPageSize == -1) {
        provider.expectedPageSize = cursor;
    }
    if ((provider.expectedPageSize != -1 && entries.size() < provider.expectedPageSize) || entries.size() < 5) {
        provider.isPaginated = false;
    }

    // Without an account the server URL is empty, and the icon helper then joins the raw strings.
    const QUrl serverUrl = hasAccount() ? _accountState->account()->url() : QUrl();
    QList<SearchResultEntry> results;
    for (const auto &value : entries) {
        const QVariantMap map = value.toMap();
        // Entries that are not objects, or are empty, are skipped.
        if (map.isEmpty()) {
            continue;
        }
        SearchResultEntry result;
        result.order = provider.order;
        result.providerName = provider.name;
        result.providerId = provider.id;
        result.isRounded = map.value(QStringLiteral("rounded")).toBool();
        result.title = map.value(QStringLiteral("title")).toString();
        result.subline = map.value(QStringLiteral("subline")).toString();
        result.resourceUrl = absoluteResourceUrl(map.value(QStringLiteral("resourceUrl")).toString(), serverUrl);
        const QString thumbnail = map.value(QStringLiteral("thumbnailUrl")).toString();
        const QString icon = map.value(QStringLiteral("icon")).toString();
        // Both the dark and light sources are computed when parsing, so switching modes needs no
        // new request.
        std::tie(result.darkIcons, result.darkIconsIsThumbnail) =
            SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, true);
        std::tie(result.lightIcons, result.lightIconsIsThumbnail) =
            SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, false);
        results.append(result);
    }

    if (fetchedMore) {
        appendResultsToProvider(results, provider);
    } else {
        appendResults(results, provider);
    }
}

void UnifiedSearchResultsListModel::appendResults(QList<SearchResultEntry> results, const SearchProviderInfo &provider)
{
    // The load-more row goes after the provider's results, and only when the server gave a
    // positive cursor and paging is still on.
    if (provider.cursor > 0 && provider.isPaginated) {
        SearchResultEntry trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = SearchResultEntry::Type::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty()) {
        return;
    }
    // Inserts before the first row with a higher order, or with the same order and a later
    // provider name, so providers stay sorted by order and then by name. Example: with row orders
    // [1,1,3], a provider with order 2 lands at index 2.
    const auto at = std::find_if(_results.cbegin(), _results.cend(), [&provider](const SearchResultEntry &row) {
        return row.order > provider.order || (row.order == provider.order && row.providerName > provider.name);
    });
    const int first = static_cast<int>(at - _results.cbegin());
    beginInsertRows({}, first, first + static_cast<int>(results.size()) - 1);
    for (int i = 0; i < results.size(); ++i) {
        _results.insert(first + i, results.at(i));
    }
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendResultsToProvider(const QList<SearchResultEntry> &results, const SearchProviderInfo &provider)
{
    if (results.isEmpty()) {
        return;
    }
    const auto last = std::find_if(_results.crbegin(), _results.crend(), [&provider](const SearchResultEntry &row) {
        return row.type == SearchResultEntry::Type::Default && row.providerId == provider.id;
    });
    // If the provider has no result rows left, the fetched page is dropped.
    if (last == _results.crend()) {
        return;
    }
    // crend() minus the reverse iterator is the found row's index plus one, so the new rows go
    // right after the provider's last result and before its load-more row. Example: results at 3
    // and 4 and the load-more row at 5 means insertion at 5, which pushes the load-more row down.
    const int first = static_cast<int>(_results.crend() - last);
    beginInsertRows({}, first, first + static_cast<int>(results.size()) - 1);
    for (int i = 0; i < results.size(); ++i) {
        _results.insert(first + i, results.at(i));
    }
    endInsertRows();
    // When the page ended paging, the load-more row is removed after the new rows are inserted.
    if (!provider.isPaginated) {
        removeFetchMoreTrigger(provider.id);
    }
}

void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    const auto last = std::find_if(_results.crbegin(), _results.crend(), [&providerId](const SearchResultEntry &row) {
        return row.type == SearchResultEntry::Type::FetchMoreTrigger && row.providerId == providerId;
    });
    if (last == _results.crend()) {
        return;
    }
    // Subtracting one turns the reverse distance into the row's index; a match at index 4, for
    // example, gives 5 - 1 = 4.
    const int row = static_cast<int>(_results.crend() - last) - 1;
    // A load-more row that ended up first is kept, as the list has always kept it.
    if (row > 0) {
        beginRemoveRows({}, row, row);
        _results.removeAt(row);
        endRemoveRows();
    }
}

void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    // Only the connections are cut here; isSearchInProgressChanged is emitted once, and only if
    // any connections were recorded.
    for (const auto &connection : std::as_const(_searchJobConnections)) {
        if (connection) {
            disconnect(connection);
        }
    }
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.clear();
        emit isSearchInProgressChanged();
    }
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (!_currentFetchMoreInProgressProviderId.isEmpty()) {
        _currentFetchMoreInProgressProviderId.clear();
        emit currentFetchMoreInProgressProviderIdChanged();
    }
}

void UnifiedSearchResultsListModel::clearRows()
{
    // Resetting only when rows exist avoids a view reset for an already empty list.
    if (!_results.isEmpty()) {
        beginResetModel();
        _results.clear();
        endResetModel();
    }
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    // Errors accumulate one per line until setSearchTerm clears them for a new term.
    _errorString += line + QLatin1Char('\n');
    emit errorStringChanged();
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // Ignored while any search is running or another load-more is pending, so only one page
    // request is in flight.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty()) {
        return;
    }
    const SearchProviderInfo provider = _providers.value(providerId);
    // For an unknown id, value() returns a default entry with an empty id, which this check
    // rejects.
    if (provider.id.isEmpty() || provider.id != providerId || !provider.isPaginated) {
        return;
    }
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    // The stored cursor is used, so the request continues from the last page received.
    startSearchForProvider(providerId, provider.cursor);
}

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    // Local opening is tried only for a provider id containing "file" whose link has both query
    // items.
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !fileName.isEmpty()) {
        if (!hasAccount()) {
            return;
        }
        const QString filePath = dir + QLatin1Char('/') + fileName;
        // Only a path that stays inside the folders is opened locally; anything else goes to
        // the browser, which asks the server.
        if (UrlOrigin::isConfinedPath(filePath) && FolderMan::instance()) {
            const QString folderPath = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
            // The folder part is looked up, and the first local path found for it is the one
            // opened.
            const QStringList localFiles = FolderMan::instance()->localFilesForServerPath(folderPath, _accountState->account());
            if (!localFiles.isEmpty()) {
                qCInfo(lcUnifiedSearch) << "Opening file:" << localFiles.constFirst();
                QDesktopServices::openUrl(QUrl::fromLocalFile(localFiles.constFirst()));
                return;
            }
        }
    }
    // Every other result, or a failed local lookup, opens the link in the browser.
    Utility::openBrowser(resourceUrl);
}

} // namespace TWC

#include "moc_unifiedsearchresultslistmodel.cpp"
