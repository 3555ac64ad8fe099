#pragma once

#include <QObject>
#include <QString>

namespace TWC {

class Folder;
class SyncFileStatus;

// The local socket that file-manager extensions talk to. It does not listen yet; the
// registry calls it all the same, so that nothing changes when it starts to.
class SocketApi : public QObject
{
    Q_OBJECT

public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

public slots:
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(TWC::Folder *folder);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace TWC
