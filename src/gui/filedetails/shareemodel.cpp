/*
 * Backs a recipient search field. The typed text is debounced and sent to the server's sharee
 * search, and the reply becomes rows, minus blocklisted sharees, followed by a placeholder row
 * that offers or shows a global search. Replies and errors carry the text they were asked for, and
 * anything for an older text is dropped. Each reply returns the model to local search, so a global
 * lookup lasts until the next reply. A theme change recolours the rows' icons.
 */
#include "filedetails/shareemodel.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "filedetails/ocsshareejob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

// Routine steps at debug level stay out of a user's log unless asked for.
Q_LOGGING_CATEGORY(lcShareeModel, "com.doduvozired.shareemodel", QtInfoMsg)

namespace {
    // These categories are read from each part of the reply in this order, and the rows keep it.
    const QStringList categories = { QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"), QStringLiteral("remotes"),
        QStringLiteral("circles"), QStringLiteral("rooms"), QStringLiteral("lookup") };
}

AccountState *ShareeModel::accountState() const
{
    return _accountState.data();
}

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _searchGloballyPlaceholder(ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg")))
{
    _searchGloballyPlaceholder->setUseColouredIcon(true);
    _searchRateLimitingTimer.setSingleShot(true);
    // A fetch waits for 500 ms without typing; each change restarts the count.
    _searchRateLimitingTimer.setInterval(500);
    connect(&_searchRateLimitingTimer, &QTimer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    // Without an account the model shows no rows, whatever it holds.
    if (parent.isValid() || !_accountState) {
        return 0;
    }
    return static_cast<int>(_sharees.size());
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // Rows past the list's end return an empty value rather than reading out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _sharees.size()) {
        return {};
    }
    const auto sharee = _sharees.at(index.row());
    if (!sharee) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Gives "label (id)" text for the completer, from the display name and shareWith.
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return static_cast<int>(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const auto &sharee : _shareeBlocklist) {
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    emit accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder) {
        return;
    }
    _shareItemIsFolder = shareItemIsFolder;
    emit shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode) {
        return;
    }
    _lookupMode = lookupMode;
    emit lookupModeChanged();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString) {
        return;
    }
    // Rows of the old text go at once, before the timer fires.
    beginResetModel();
    _sharees.clear();
    endResetModel();
    emit shareesReady();
    _searchString = searchString;
    emit searchStringChanged();
    _searchRateLimitingTimer.start();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const auto &value : shareeBlocklist) {
        // Entries that are not a ShareePtr become null, which isBlocked passes over.
        _shareeBlocklist.append(value.value<ShareePtr>());
    }
    emit shareeBlocklistChanged();
    // Rows already shown are checked against the new list right away.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    setLookupMode(LookupMode::GlobalSearch);
    beginResetModel();
    _sharees.clear();
    endResetModel();
    emit shareesReady();
    // Fetches at once, skipping the debounce, with lookup on for this one request.
    fetch();
}

void ShareeModel::fetch()
{
    // An empty text never reaches the server; the rows stay empty.
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    // A fetch asked for directly answers the pending text; the debounced one would repeat it.
    _searchRateLimitingTimer.stop();
    _fetchOngoing = true;
    emit fetchOngoingChanged();

    const auto itemType = _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file");
    // The text of this request, compared against the current one when it answers.
    const auto searchString = _searchString;
    // Parentless job; the model waits for its finished or error signal.
    auto job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, searchString](const QJsonDocument &reply) {
        shareesFetched(reply, searchString);
    });
    connect(job, &OcsJob::ocsError, this, [this, searchString](int statusCode, const QString &message) {
        // A failed search for an earlier text says nothing of the one still running.
        if (searchString != _searchString) {
            return;
        }
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        emit displayErrorMessage(statusCode, message);
    });
    // Asks for the first page of at most 50; lookup is true only in global mode.
    job->getSharees(_searchString, itemType, 1, 50, _lookupMode == LookupMode::GlobalSearch);
}

bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    // A match needs the same type and shareWith; display names play no part.
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&sharee](const ShareePtr &blocked) {
        return blocked && blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
    });
}

void ShareeModel::shareesFetched(const QJsonDocument &reply, const QString &searchString)
{
    // The answer to a text the field no longer shows would put rows under the wrong text.
    if (searchString != _searchString) {
        qCDebug(lcShareeModel) << "Dropping sharees of an earlier search text";
        return;
    }
    // Cleared only for the current text, matching the error path.
    _fetchOngoing = false;
    emit fetchOngoingChanged();
    qCInfo(lcShareeModel) << "Reply: " << reply.toJson(QJsonDocument::Compact);

    // Results sit under ocs.data, and exact matches under its "exact" object.
    const auto data = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const auto exact = data.value(QLatin1String("exact")).toObject();

    QList<ShareePtr> fetched;
    // Non-exact entries come first, then exact ones, each in the categories' order.
    for (const auto &group : { data, exact }) {
        for (const auto &category : categories) {
            const auto entries = group.value(category).toArray();
            for (const auto &entry : entries) {
                const auto object = entry.toObject();
                const auto value = object.value(QLatin1String("value")).toObject();
                const auto type = value.value(QLatin1String("shareType")).toInt();
                // The server's own search placeholders would stand beside ours.
                if (type == Sharee::LookupServerSearch || type == Sharee::LookupServerSearchResults) {
                    continue;
                }
                auto displayName = object.value(QLatin1String("label")).toString();
                const auto additionalInfo = value.value(QLatin1String("shareWithAdditionalInfo")).toString();
                if (!additionalInfo.isEmpty()) {
                    displayName = tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additionalInfo);
                }
                auto sharee = ShareePtr::create(value.value(QLatin1String("shareWith")).toString(), displayName, static_cast<Sharee::Type>(type));
                // Blocked sharees never become rows.
                if (!isBlocked(sharee)) {
                    fetched.append(sharee);
                }
            }
        }
    }

    beginResetModel();
    _sharees = fetched;
    // The placeholder is the last row in every reply, even with no results.
    insertSearchGloballyItem(fetched);
    endResetModel();
    emit shareesReady();
    // Runs only after the placeholder took its text from the mode of this reply.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &fetched)
{
    // Appended without removing an earlier copy; the caller has already replaced _sharees.
    _sharees.append(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::GlobalSearch) {
        // In global mode the row reports the outcome, "No results found" when nothing came back.
        _searchGloballyPlaceholder->setDisplayName(fetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

void ShareeModel::filterSharees()
{
    // row only advances when nothing was removed, so the next row, moved into this place, is
    // checked too.
    for (int row = 0; row < _sharees.size();) {
        const auto sharee = _sharees.at(row);
        // The placeholder is kept unless the blocklist has its current type and empty shareWith.
        if (sharee && isBlocked(sharee)) {
            beginRemoveRows({}, row, row);
            _sharees.removeAt(row);
            endRemoveRows();
        } else {
            ++row;
        }
    }
    emit shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        // Only rows whose URL changed are redrawn; fetched rows have no icon URL, so this is just
        // the placeholder.
        if (_sharees.at(row)->refreshColouredIconUrl()) {
            const auto changed = index(row);
            emit dataChanged(changed, changed, { IconRole });
        }
    }
}

} // namespace TWC

#include "moc_shareemodel.cpp"
