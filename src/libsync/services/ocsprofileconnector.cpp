/*
 * Fetches the hovercard actions the server offers for a user, then loads an SVG icon for each
 * action. fetchHovercard checks the server version and the user id, then requests the hovercard.
 * onHovercardFetched replaces the current hovercard, bumps a generation counter, starts one icon
 * job per action and emits hovercardFetched. Each icon reply is matched to its action by index and
 * is dropped when a newer hovercard arrived meanwhile. Rendered icons go into QPixmapCache under
 * their URL, so actions built later with the same URL get the icon at once.
 */
#include "services/ocsprofileconnector.h"

#include "account/account.h"
#include "config/theme.h"
#include "network/iconjob.h"
#include "ocs/jsonapijob.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "vantory.gui.ocsprofileconnector", QtInfoMsg)

namespace {

    QPixmap pixmapFromSvgData(const QByteArray &iconData)
    {
        // Only data that starts exactly with "<svg" is tried; a leading XML declaration or
        // whitespace gives a null pixmap.
        if (!iconData.startsWith("<svg")) {
            return {};
        }
        QSvgRenderer svgRenderer;
        if (!svgRenderer.load(iconData)) {
            return {};
        }
        // The whole SVG is scaled into a square on a transparent background: 32 pixels on HiDPI
        // screens and 16 otherwise.
        const int side = Theme::isHidpi() ? 32 : 16;
        QImage scaledSvg(side, side, QImage::Format_ARGB32);
        scaledSvg.fill(Qt::transparent);
        QPainter svgPainter { &scaledSvg };
        svgRenderer.render(&svgPainter);
        svgPainter.end();
        return QPixmap::fromImage(scaledSvg);
    }

    HovercardAction jsonToAction(const QJsonObject &jsonActionObject)
    {
        // Missing fields fall back to "no-icon", "No title" and "no-link", so every action has all
        // three values.
        const auto iconUrl = jsonActionObject.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon"));
        HovercardAction action(jsonActionObject.value(QStringLiteral("title")).toString(QStringLiteral("No title")),
            QUrl(iconUrl), QUrl(jsonActionObject.value(QStringLiteral("hyperlink")).toString(QStringLiteral("no-link"))));
        QPixmap iconPixmap;
        // An icon rendered for an earlier hovercard with the same URL string is reused at once.
        if (QPixmapCache::find(iconUrl, &iconPixmap)) {
            action.icon = iconPixmap;
        }
        return action;
    }

    Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
    {
        Hovercard hovercard;
        hovercard.actions.reserve(jsonDataArray.size());
        for (const auto &jsonEntry : jsonDataArray) {
            // Entries that are not objects are skipped, so action indexes count only the object
            // entries.
            if (jsonEntry.isObject()) {
                hovercard.actions.push_back(jsonToAction(jsonEntry.toObject()));
            }
        }
        return hovercard;
    }

    // The user id travels as one path segment: the path is taken as decoded text and encoded
    // on the way out, which cannot express a "/" inside a segment, and "." or ".." would
    // name another resource once the server normalises the path.
    bool isSingleSegment(const QString &userId)
    {
        return !userId.isEmpty() && !userId.contains(QLatin1Char('/')) && userId != QLatin1String(".")
            && userId != QLatin1String("..");
    }

} // namespace

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : title(std::move(title))
    , iconUrl(std::move(iconUrl))
    , link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(QSharedPointer<Account> account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // Hovercards need server 23.0.0 or later; older servers get error() at once.
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion()
                                      << "does not support profile page";
        emit error();
        return;
    }
    if (!isSingleSegment(userId)) {
        qCWarning(lcOcsProfileConnector) << "Not asking for the hovercard of a user id that is no single path segment:"
                                         << userId;
        emit error();
        return;
    }
    // The id is inserted as it is; the single-segment check above is what keeps it to one path
    // segment.
    const QString url = QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId);
    // Nothing checks for a request already in flight: each call starts a job, and each reply
    // replaces the hovercard, with the generation counter keeping icons apart.
    const auto job = new JsonApiJob(_account, url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;

    // A non-200 reply ends with a log only; neither error() nor hovercardFetched() follows.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // Any missing level gives an empty array and so an empty hovercard, and hovercardFetched is
    // still emitted.
    const auto jsonData = json.object()
                              .value(QStringLiteral("ocs"))
                              .toObject()
                              .value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("actions"))
                              .toArray();
    _currentHovercard = jsonToHovercard(jsonData);
    // Incremented before fetchIcons, so the new icon jobs capture the new generation.
    ++_hovercardGeneration;
    fetchIcons();
    emit hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard.actions.size(); ++i) {
        startFetchIconJob(i);
    }
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const auto iconJob = new IconJob(_account, _currentHovercard.actions[hovercardActionIndex].iconUrl, this);
    connect(iconJob, &IconJob::jobFinished, this,
        [this, hovercardActionIndex, generation = _hovercardGeneration](const QByteArray &iconData) {
            if (generation != _hovercardGeneration) {
                qCDebug(lcOcsProfileConnector) << "Dropping an icon of an earlier hovercard";
                return;
            }
            loadHovercardActionIcon(hovercardActionIndex, iconData);
        });
    // A failed icon only logs, and the action keeps its null icon.
    connect(iconJob, &IconJob::error, this,
        [](QNetworkReply::NetworkError errorType) { qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType; });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // Keeps an index from an earlier, larger hovercard from reaching past the end of the actions.
    if (hovercardActionIndex >= _currentHovercard.actions.size()) {
        return;
    }
    const auto icon = pixmapFromSvgData(iconData);
    if (icon.isNull()) {
        // Only the first bytes: an icon is whatever a server sent.
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData.left(64);
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, icon);
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t hovercardActionIndex, const QPixmap &pixmap)
{
    auto &hovercardAction = _currentHovercard.actions[hovercardActionIndex];
    // The cache key is the URL string, the same key that jsonToAction looks up.
    QPixmapCache::insert(hovercardAction.iconUrl.toString(), pixmap);
    hovercardAction.icon = pixmap;
    emit iconLoaded(hovercardActionIndex);
}

const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

} // namespace TWC

#include "moc_ocsprofileconnector.cpp"
