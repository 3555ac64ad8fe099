#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace TWC {

// Gives the tray's QML engine network access managers that send the program's request headers
// and keep a disk cache in the per-application cache location. A member of the tray.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory();
    ~AccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace TWC
