#include "engine/progressdispatcher.h"

#include "engine/progressinfo.h"

namespace TWC {

ProgressDispatcher *ProgressDispatcher::_instance = nullptr;

ProgressDispatcher *ProgressDispatcher::instance()
{
    if (!_instance) {
        _instance = new ProgressDispatcher();
    }
    return _instance;
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // A folder without an alias has no window to show it in.
    if (folder.isEmpty()) {
        return;
    }
    emit progressInfo(folder, progress);
}

} // namespace TWC

#include "moc_progressdispatcher.cpp"
