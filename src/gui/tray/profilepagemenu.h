#pragma once

#include "account/account.h"
#include "services/ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

#include <memory>

namespace TWC {

// The context menu of another user's profile card: the actions the server's hovercard lists,
// each opening its link in the browser. Fetches once, when made.
class ProfilePageMenu : public QWidget
{
    Q_OBJECT

public:
    ProfilePageMenu(AccountPtr account, const QString &shareWithUserId, QWidget *parent = nullptr);
    ~ProfilePageMenu() override;

    void exec(const QPoint &globalPosition);

    // For tests and the gallery: the menu as it is filled.
    [[nodiscard]] QMenu *menu() const { return _menu.get(); }

private:
    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

    // A child, so that it goes with the menu widget.
    OcsProfileConnector *_profileConnector;
    std::unique_ptr<QMenu> _menu;
};

} // namespace TWC
