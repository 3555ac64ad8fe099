/*
 * A context menu of a user's profile actions. The constructor asks the connector for the hovercard
 * of shareWithUserId. onHovercardFetched rebuilds the menu with one entry per action, each opening
 * its link in the browser, and onIconLoaded sets an entry's icon when it arrives. Entries are
 * matched to actions by position.
 */
#include "tray/profilepagemenu.h"

#include "widgets/guiutility.h"

#include <QAction>

namespace TWC {

ProfilePageMenu::ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(new OcsProfileConnector(std::move(account), this))
    , _menu(std::make_unique<QMenu>())
{
    connect(_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector->fetchHovercard(shareWithUserId);
}

ProfilePageMenu::~ProfilePageMenu() = default;

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    _menu->exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    // Clearing first lets a repeated fetch replace the entries instead of appending to them.
    _menu->clear();
    for (const auto &action : _profileConnector->hovercard().actions) {
        const QUrl link = action.link;
        auto *entry = _menu->addAction(QIcon(action.icon), action.title);
        connect(entry, &QAction::triggered, this, [link] { Utility::openBrowser(link); });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto &actions = _profileConnector->hovercard().actions;
    const auto entries = _menu->actions();
    // An index past either list is ignored, for example an icon that arrives after a refetch
    // produced fewer entries.
    if (hovercardActionIndex >= actions.size() || hovercardActionIndex >= std::size_t(entries.size())) {
        return;
    }
    entries.at(qsizetype(hovercardActionIndex))->setIcon(QIcon(actions.at(hovercardActionIndex).icon));
}

} // namespace TWC

#include "moc_profilepagemenu.cpp"
