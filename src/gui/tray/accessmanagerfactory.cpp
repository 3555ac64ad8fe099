#include "tray/accessmanagerfactory.h"

#include "network/accessmanager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace TWC {

AccessManagerFactory::AccessManagerFactory() = default;

AccessManagerFactory::~AccessManagerFactory() = default;

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    // The engine may call this from its loader threads: everything made here belongs to the
    // manager, which the engine hands to the caller's thread.
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    // The disk cache creates the folder when it first writes.
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

} // namespace TWC
