#include "services/userstatusconnector.h"

namespace TWC {

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace TWC

#include "moc_userstatusconnector.cpp"
