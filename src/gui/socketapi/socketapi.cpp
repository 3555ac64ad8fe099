#include "socketapi/socketapi.h"

namespace TWC {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
}

SocketApi::~SocketApi() = default;

void SocketApi::slotRegisterPath(const QString &alias)
{
    Q_UNUSED(alias)
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    Q_UNUSED(alias)
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    Q_UNUSED(folder)
}

} // namespace TWC

#include "moc_socketapi.cpp"
