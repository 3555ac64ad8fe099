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
    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;
};

} // namespace TWC
