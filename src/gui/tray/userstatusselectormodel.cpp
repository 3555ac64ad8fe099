/*
 * Only hands the parent to QObject; the model keeps no state.
 */
#include "tray/userstatusselectormodel.h"

namespace TWC {

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
{
}

} // namespace TWC

#include "moc_userstatusselectormodel.cpp"
