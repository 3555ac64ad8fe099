#pragma once

#include "network/abstractnetworkjob.h"
#include "webdav/remoteinfo.h"
#include "remotepermissions.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

#include <memory>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

class LsColXMLParser;

// Per-href extras of a listing.
struct ExtraFolderInfo
{
    QByteArray fileId;
    int64_t size = -1;
};

// Lists one server collection with a depth-1 PROPFIND and reports every entry, one signal
// per entry, with its properties keyed by local name. The body is parsed as it arrives, so a
// large folder costs memory for its entries, not for its body.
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
    ~LsColJob() override;

    void start() override;
    // Names what the listing refused (the entry and why) or where the body broke off.
    QString errorString() const override;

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
    // Whether folderInfos is filled (it is by default). A caller that never reads it spares
    // a large folder one key and record per entry.
    void setRecordFolderInfos(bool record) { _recordFolderInfos = record; }

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool mayRepeatRequest() const override;

private slots:
    bool finished() override;
    void slotMetaDataChanged();
    void slotReadyRead();

private:
    // Hands what arrived of the body to the parser; false once the parser refused it.
    bool readBody();

    QList<QByteArray> _properties;
    QUrl _url;
    std::unique_ptr<LsColXMLParser> _parser;
    bool _replyIsListing = false;
    qint64 _bodyBytesRead = 0;
    bool _recordFolderInfos = true;
    QString _errorString;
};

} // namespace TWC
