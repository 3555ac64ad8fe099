#include "updater/updater.h"

namespace TWC {

Updater *Updater::instance()
{
    return nullptr;
}

} // namespace TWC

#include "moc_updater.cpp"
