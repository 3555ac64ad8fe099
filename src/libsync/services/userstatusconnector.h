#pragma once

#include "twcsynclib.h"

#include <QObject>

namespace TWC {

// Reads and sets the user's status on the server; shared between the account and the GUI
// objects that show it.
class TWC_SYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    // The answer comes as userStatusFetched() or error().
    virtual void fetchUserStatus() = 0;

signals:
    void userStatusFetched();
    void serverUserStatusChanged();
    void messageCleared();
    void error(TWC::UserStatusConnector::Error error);
};

} // namespace TWC
