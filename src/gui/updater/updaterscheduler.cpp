#include "updater/updaterscheduler.h"

namespace TWC {

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
}

} // namespace TWC

#include "moc_updaterscheduler.cpp"
