#pragma once

#include "abstractnetworkjob.h"
#include "remoteinfo.h"
#include "remotepermissions.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

// Per-href extras of a listing.
struct ExtraFolderInfo
{
    QByteArray fileId;
    int64_t size = -1;
};

// Lists one server collection with a depth-1 PROPFIND and reports every entry, one signal
// per entry, with its properties keyed by local name.
class TWC_SYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };

    // `path` is relative to the account's WebDAV root.
    explicit LsColJob(AccountPtr account, const QString &path);
    explicit LsColJob(AccountPtr account, const QUrl &url);

    void start() override;

    // Bare local names for "DAV:", otherwise namespace URI + ":" + local name.
    void setProperties(QList<QByteArray> properties);
    QList<QByteArray> properties() const;

    // The property list of discovery.
    static QList<QByteArray> defaultProperties(FolderType type, AccountPtr account);
    // Fills `result` from one entry's map; fields whose property is absent keep their value.
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // Filled while the reply is parsed; keyed by the decoded href, trailing "/" included.
    QHash<QString, ExtraFolderInfo> folderInfos;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private slots:
    bool finished() override;

private:
    QList<QByteArray> _properties;
    QUrl _url;
};

} // namespace TWC
