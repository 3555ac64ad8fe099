#pragma once

#include "twcsynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <vector>

namespace TWC {

class Account;

// One entry of a user's hovercard menu.
struct TWC_SYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString title;
    QUrl iconUrl;
    QPixmap icon; // null until the icon arrived
    QUrl link;
};

// The actions the server offers for one user, in the server's order; iconLoaded() reports an
// icon by its action's index here.
struct TWC_SYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> actions;
};

// Fetches a user's hovercard and then each action's icon, drawn from its SVG. The GUI's
// profile menu owns it for as long as the menu shows.
class TWC_SYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(QSharedPointer<Account> account, QObject *parent = nullptr);

    // The answer comes as hovercardFetched(), then iconLoaded() per icon; error() when the
    // server has no hovercards or the user id cannot be asked for.
    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

signals:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t hovercardActionIndex, const QPixmap &pixmap);

    QSharedPointer<Account> _account;
    Hovercard _currentHovercard;
    // Counts the hovercards received, so that an icon of an earlier one is not taken for the
    // action of the same index in the current one.
    quint64 _hovercardGeneration = 0;
};

} // namespace TWC
